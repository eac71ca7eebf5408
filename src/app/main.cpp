// The console program: torvel [--data-dir DIR] | torvel --init [--data-dir DIR]

#include "app/InitDataDir.h"
#include "app/MainConsoleDlg.h"
#include "app/MessageBox.h"
#include "app/UiNotices.h"
#include "data/CoalescedNotice.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "data/Stores.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

using namespace torvel;

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: torvel [--data-dir DIR]\n"
                 "       torvel --init [--data-dir DIR]\n"
                 "DIR defaults to %s\n",
                 qPrintable(AppSettings::defaultDataDir()));
}

// Boxes answered without a window (unattended runs and start-up tests) are echoed here.
void echoAnsweredBoxes()
{
    if (!MessageBox::autoAnswer())
        return;
    for (const QString& text : MessageBox::history())
        std::fprintf(stderr, "torvel: message: %s\n", text.toUtf8().constData());
    MessageBox::clearHistory();
}

int runConsole(const QString& dataDir)
{
    setAppSettings(AppSettings::load(dataDir));
    // The main connection lives exactly as long as the run (not in a static, which would
    // outlive Qt's own connection registry).
    Database mainDb;
    Database::setMain(&mainDb);
    UiNotices::install();
    // One box for the database's errors, however many statements fail while it is open.
    reportDatabaseErrorsAsNotice(Database::main());

    QString error;
    if (!openApplicationStore(dataDir, &error)) {
        MessageBox::warning(nullptr, QStringLiteral("TR.db是否在当前路径下!"));
        Database::setMain(nullptr);
        return 1;
    }
    int code = 0;
    {
        CMainConsoleDlg dlg;
        UiNotices::instance().setParent(&dlg);
        if (!dlg.OnInitDialog()) {
            code = dlg.exitCode();
        } else {
            echoAnsweredBoxes();
            dlg.exec();
        }
    }
    Database::main().close();
    Database::setMain(nullptr);
    closeApplicationStore();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QString dataDir;
    bool init = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--init")) {
            init = true;
        } else if (a == QLatin1String("--data-dir") && i + 1 < argc) {
            dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            dataDir = a.mid(11);
        } else {
            usage();
            return 2;
        }
    }
    if (dataDir.isEmpty())
        dataDir = AppSettings::defaultDataDir();

    if (init) {
        // No window: --init runs on machines without a display too.
        QCoreApplication app(argc, argv);
        return initDataDir(QDir(dataDir).absolutePath());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("torvel"));
    if (qEnvironmentVariableIntValue("TORVEL_AUTO_ANSWER") == 1)
        MessageBox::setAutoAnswer(true);
    const int code = runConsole(QDir(dataDir).absolutePath());
    echoAnsweredBoxes();
    return code;
}
