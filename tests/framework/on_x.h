#pragma once

// Tests on Qt's X platform rather than the offscreen one of the other framework tests.

#include <QApplication>
#include <QGuiApplication>
#include <QString>

#include <cstdlib>

#include "tfw/testing/harness.h"

namespace tfw::testing {

// Makes the application on the X server when a display is there: before any other test of the
// program makes it offscreen.
inline void open_on_x() {
    if (!std::getenv("DISPLAY")) return;
    if (!QApplication::instance()) qputenv("QT_QPA_PLATFORM", "xcb");
    ensure_app();
}

inline bool on_x() {
    return std::getenv("DISPLAY") && QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace tfw::testing
