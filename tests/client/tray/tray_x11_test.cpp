#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdlib>

namespace tamvex {
namespace {

// On a real X server with no tray owner (Xvfb), the check says so, no icon is installed, and
// closing the window ends the program. A tray host itself cannot run here.
TEST(TrayOnX11, NoTrayOwnerMeansClosingEnds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "tray";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());

    QWidget window;
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    window.setWindowIcon(QIcon(QPixmap::fromImage(img)));
    install_tray_icon(&window);
    EXPECT_FALSE(tray_icon_present());
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace tamvex
