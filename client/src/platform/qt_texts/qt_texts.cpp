#include "platform/qt_texts/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <iostream>

namespace tamvex {

bool install_qt_translations() {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // "qt_ru" gathers the catalogues of every Qt module; owned by the application from here on.
    auto* translator = new QTranslator(app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qt", "_", dir)) {
        std::cerr << "qt texts: no Russian catalogue in " << dir.toStdString() << "\n";
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    // Dates, sizes and the file types' names (the MIME comments) follow the default locale; the
    // process's environment stays as it was, for the programs the client starts.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    return true;
}

}  // namespace tamvex
