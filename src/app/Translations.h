#pragma once
// Qt's own texts (the standard buttons "确定"/"取消", the file dialogs, the warnings of the
// toolkit) in Chinese, like every text of the console, whatever the machine's locale.

#include <QString>

class QCoreApplication;

namespace torvel {

// Installs Qt's Simplified Chinese catalogues from `folder` (empty: Qt's own translations
// folder). False when they are not there (the package qt6-translations-l10n brings them);
// the console then runs with Qt's English texts.
bool installQtTranslations(QCoreApplication& app, const QString& folder = QString());

} // namespace torvel
