/*
 * Installs Qt's Simplified Chinese catalogue, from the given folder or Qt's translations path, on
 * the application; a catalogue not found is reported on stderr.
 */
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

namespace torvel {

bool installQtTranslations(QCoreApplication& app, const QString& folder)
{
    const QString dir = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // "qt_zh_CN" gathers the catalogues of every Qt module installed (qtbase, qtmultimedia, ...).
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"), dir)) {
        // Parented to app, a translator that failed to load would otherwise stay until the
        // application ends.
        delete translator;
        std::fprintf(stderr, "torvel: Qt's Chinese texts not found in %s (package qt6-translations-l10n)\n",
                     qPrintable(dir));
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace torvel
