// The console program: torvel [--data-dir DIR] | torvel --init [--data-dir DIR] [database options]

#include "app/CommandLine.h"
#include "app/InitDataDir.h"
#include "app/InstallCheck.h"
#include "app/MainConsoleDlg.h"
#include "app/Translations.h"
#include "ui/MessageBox.h"
#include "ui/UiNotices.h"
#include "data/CoalescedNotice.h"
#include "data/ConsoleLease.h"
#include "data/Database.h"
#include "data/OperationLog.h"
#include "data/Settings.h"
#include "data/Stores.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>

using namespace torvel;

namespace {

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
        if (!QFileInfo::exists(dataDir))
            std::fprintf(stderr, "torvel: %s does not exist; create it with: torvel --init\n", qPrintable(dataDir));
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
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = parseCommandLine(args);
    switch (cl.action) {
    case CommandLine::Action::Error:
        std::fprintf(stderr, "torvel: %s\n%s", cl.error.toLocal8Bit().constData(), shortUsage().toLocal8Bit().constData());
        return 2;
    case CommandLine::Action::Help:
        std::fputs(helpText(AppSettings::defaultDataDir()).toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Init:
    case CommandLine::Action::Check:
    case CommandLine::Action::LeaseStatus:
    case CommandLine::Action::VrrpNotify:
    case CommandLine::Action::Run:
        break;
    }
    const QString dataDir = QDir(cl.dataDir.isEmpty() ? AppSettings::defaultDataDir() : cl.dataDir).absolutePath();

    if (cl.action == CommandLine::Action::Init) {
        // No window: --init runs on machines without a display too.
        QCoreApplication app(argc, argv);
        AppSettings settings;
        QString error;
        if (!initSettings(dataDir, cl.iniFile, cl.database, &settings, &error)) {
            std::fprintf(stderr, "torvel: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
        return initDataDir(dataDir, settings);
    }
    if (cl.action == CommandLine::Action::LeaseStatus) {
        // keepalived's check, once a second: no window, no log, the lease row read once.
        QCoreApplication app(argc, argv);
        const AppSettings settings = AppSettings::load(dataDir);
        QString text;
        const int code = ConsoleLease::status(settings.db, settings.standby.name, &text);
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return code;
    }
    if (cl.action == CommandLine::Action::VrrpNotify) {
        // keepalived moved (or stopped carrying) the server address: on record in the shared log.
        QCoreApplication app(argc, argv);
        setAppSettings(AppSettings::load(dataDir));
        Database db;
        db.setErrorReporter([](const QString& text) { std::fprintf(stderr, "torvel: %s\n", qPrintable(text)); });
        QString why;
        if (!db.OpenMainDatabase(appSettings().db, &why)) {
            std::fprintf(stderr, "torvel: the database cannot be reached: %s\n", qPrintable(why));
            return 2;
        }
        Database::setMain(&db);
        const bool ok = OperationLog::main().WriteLogRecord(
            QStringLiteral("系统"), QStringLiteral("%1的服务器地址状态: %2").arg(appSettings().standby.name, cl.notify[2]),
            QStringLiteral("VRRP %1").arg(cl.notify[1]), QStringLiteral("xitong"));
        Database::setMain(nullptr);
        db.close();
        return ok ? 0 : 1;
    }
    if (cl.action == CommandLine::Action::Check) {
        // Fonts are looked up without a display: --check runs on servers and in bare roots too.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const CheckReport report = checkInstallation(dataDir);
        std::fputs(report.text().toLocal8Bit().constData(), stdout);
        return report.ok() ? 0 : 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("torvel"));
    installQtTranslations(app);
    if (qEnvironmentVariableIntValue("TORVEL_AUTO_ANSWER") == 1)
        MessageBox::setAutoAnswer(true);
    const int code = runConsole(dataDir);
    echoAnsweredBoxes();
    return code;
}
