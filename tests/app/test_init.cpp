// The command line of the console and the simulator, and --init: owner-only files, the
// password file check, and setting up on a PostgreSQL database or an ODBC data source.

#include "admin/Passwords.h"
#include "app/CommandLine.h"
#include "app/InitDataDir.h"
#include "data/Settings.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace torvel;
using test::Target;

// Qt Test suite covering the console's command line and its --init setup. parseCommandLine is
// checked directly from a table of argument lists. The built torvel, torvel-sim and
// torvel-sim-serial executables are run as child processes through run(), and their exit codes and
// output are checked. Other tests check the permission bits of the data directory, settings file
// and password file through mode() and writeFile(), and check that settings round-trip through the
// ini text. serverDatabase runs --init against a prepared server, then opens that database to
// inspect the rows it wrote; optionsFor and iniFor describe the same target in two forms.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(test::Target)

class TestInit : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any test row, so every password hashed by --init and checked by
    // passwords::verify below uses the cheapest setting.
    void initTestCase() { passwords::useMinimalCostForTests(); }
    void commandLine_data();
    void commandLine();
    void helpVersionAndWrongOptions_data();
    void helpVersionAndWrongOptions();
    void dataDirectoryIsOwnerOnly();
    void settingsFileKeepsEveryValue();
    void webBoundsAreSettings();
    void passwordFileReadableByOthersIsRefused_data();
    void passwordFileReadableByOthersIsRefused();
    void serverDatabase_data();
    void serverDatabase();
};

namespace {

// Outcome of one child process; code stays -1 when the process did not exit normally, for example
// after a crash or after run() kills it.
struct Run {
    int code = -1;
    QString out, err;
};

// The program is looked up next to the test executable, so the console and simulators must be
// built into the same directory. The input is written to standard input and the channel is closed
// at once, so a program reading a password line sees end of input instead of waiting. After 60
// seconds the process is killed and reaped, and the result reports code -1.
Run run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/" + program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Returns the permission bits, including setuid, setgid and sticky (mask 07777), for comparison
// with octal values such as 0700. Returns -1 when stat fails, for example when the path does not
// exist.
int mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString writeFile(const QString& path, const QByteArray& text, int perms)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(perms));
    return path;
}

// The --init options naming a target's database, as an administrator would type them.
QStringList optionsFor(Target target)
{
    // An ODBC target is named by its DSN alone; a PostgreSQL target passes each connection field
    // as a separate option and value pair.
    const DbSettings s = test::TestDatabase::settingsFor(target);
    if (s.engine == DbEngine::Odbc)
        return {"--db-driver", "odbc", "--odbc-dsn", s.odbcDsn};
    return {"--db-driver", "postgres", "--pg-host", s.pgHost, "--pg-port", QString::number(s.pgPort),
            "--pg-database", s.pgDatabase, "--pg-user", s.pgUser, "--pg-password-file", s.pgPasswordFile};
}

// The same as a settings file prepared beforehand.
QByteArray iniFor(Target target)
{
    const DbSettings s = test::TestDatabase::settingsFor(target);
    if (s.engine == DbEngine::Odbc)
        return "[database]\ndriver = odbc\nodbc_dsn = " + s.odbcDsn.toUtf8() + "\n[network]\nagent_port = 3999\n";
    // The three strings go through one multi-argument arg() call, so a value that itself contains
    // %1 is not substituted again.
    return QStringLiteral("[database]\ndriver = postgres\npg_host = %1\npg_port = %2\npg_database = %3\npg_user = %4\n"
                          "pg_password_file = %5\n[network]\nagent_port = 3999\n")
        .arg(s.pgHost).arg(s.pgPort).arg(s.pgDatabase, s.pgUser, s.pgPasswordFile)
        .toUtf8();
}

} // namespace

void TestInit::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QString>("database");   // key=value, ...
    using A = CommandLine::Action;
    QTest::newRow("nothing") << QStringList{} << A::Run << "" << "";
    QTest::newRow("data dir") << QStringList{"--data-dir", "/d"} << A::Run << "/d" << "";
    QTest::newRow("data dir with =") << QStringList{"--data-dir=/d"} << A::Run << "/d" << "";
    // --help decides the action even when it comes after other valid options.
    QTest::newRow("help wins") << QStringList{"--data-dir", "/d", "--help"} << A::Help << "" << "";
    QTest::newRow("version") << QStringList{"--version"} << A::Version << "" << "";
    // Mixes "--opt value" and "--opt=value" forms. The expected string fixes the order in which
    // cl.database yields its keys; this order is not alphabetical, since pg_port comes before
    // pg_password_file.
    QTest::newRow("init on postgres")
        << QStringList{"--init", "--db-driver", "postgres", "--pg-host=db.campus", "--pg-port", "6543",
                       "--pg-password-file", "pw"}
        << A::Init << "" << "driver=postgres,pg_host=db.campus,pg_port=6543,pg_password_file=pw";
    // Here --odbc-dsn comes before --db-driver, yet driver is still listed first. The DSN's own
    // '=' and ';' characters are kept verbatim.
    QTest::newRow("init on odbc") << QStringList{"--init", "--odbc-dsn", "DSN=QMTR;;", "--db-driver", "odbc"} << A::Init
                                  << "" << "driver=odbc,odbc_dsn=DSN=QMTR;;";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << A::Error << "" << "";
    // An option that takes a value but is the last argument is an error.
    QTest::newRow("missing value") << QStringList{"--data-dir"} << A::Error << "" << "";
    QTest::newRow("stray argument") << QStringList{"RegServer"} << A::Error << "" << "";
    // Database options are accepted only together with --init.
    QTest::newRow("database option without --init") << QStringList{"--db-driver", "postgres"} << A::Error << "" << "";
    QTest::newRow("ini without --init") << QStringList{"--ini", "x.ini"} << A::Error << "" << "";
    // A repeated option is an error; the last value does not win.
    QTest::newRow("option twice") << QStringList{"--init", "--pg-host", "a", "--pg-host", "b"} << A::Error << "" << "";
    QTest::newRow("lease status") << QStringList{"--lease-status", "--data-dir", "/d"} << A::LeaseStatus << "/d" << "";
    // --lease-status and --init cannot be combined.
    QTest::newRow("lease status with --init") << QStringList{"--lease-status", "--init"} << A::Error << "" << "";
    // keepalived's notify hook: its three or four words appended to the command.
    QTest::newRow("vrrp notify") << QStringList{"--vrrp-notify", "--data-dir", "/d", "INSTANCE", "torvel", "MASTER", "100"}
                                 << A::VrrpNotify << "/d" << "";
    // The state word must be upper-case.
    QTest::newRow("vrrp notify, lower-case state")
        << QStringList{"--vrrp-notify", "INSTANCE", "torvel", "master"} << A::Error << "" << "";
    // A name containing a space or quotes is rejected.
    QTest::newRow("vrrp notify, odd name")
        << QStringList{"--vrrp-notify", "INSTANCE", "tor vel';--", "FAULT"} << A::Error << "" << "";
    // Fewer than three words after --vrrp-notify is an error.
    QTest::newRow("vrrp notify, too few") << QStringList{"--vrrp-notify", "INSTANCE", "torvel"} << A::Error << "" << "";
}

void TestInit::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, dataDir);
    QFETCH(QString, database);
    const CommandLine cl = parseCommandLine(args);
    QCOMPARE(cl.action, action);
    // Error text is present exactly when the action is Error.
    QCOMPARE(cl.error.isEmpty(), action != CommandLine::Action::Error);
    if (action == CommandLine::Action::Help || action == CommandLine::Action::Error)
        return;
    QCOMPARE(cl.dataDir, dataDir);
    QStringList pairs;
    // Pairs are joined in the iteration order of cl.database, so that order is part of what is
    // compared.
    for (const auto& [k, v] : cl.database)
        pairs << k + "=" + v;
    QCOMPARE(pairs.join(','), database);
}

void TestInit::helpVersionAndWrongOptions_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");   // start of standard output
    QTest::addColumn<QString>("err");   // part of standard error
    QTest::newRow("torvel --help") << "torvel" << QStringList{"--help"} << 0 << "Usage: torvel [--data-dir DIR]\n" << "";
    QTest::newRow("torvel --version") << "torvel" << QStringList{"--version"} << 0 << "torvel (Torvel) 1." << "";
    QTest::newRow("torvel wrong option") << "torvel" << QStringList{"--bogus"} << 2 << ""
                                         << "Try 'torvel --help' for more information.";
    // An unknown driver is reported as a usage error (exit code 2) while the data directory does
    // not exist, so the check comes before anything touches the folder.
    QTest::newRow("torvel wrong driver") << "torvel" << QStringList{"--init", "--db-driver", "mdb", "--data-dir", "/nonexistent/x"}
                                         << 2 << "" << "unknown database driver 'mdb'";
    // For torvel-sim's help only the "Usage: " prefix is fixed.
    QTest::newRow("torvel-sim --help") << "torvel-sim" << QStringList{"--help"} << 0 << "Usage: " << "";
    QTest::newRow("torvel-sim --version") << "torvel-sim" << QStringList{"--version"} << 0 << "torvel-sim (Torvel) 1."
                                          << "";
    QTest::newRow("torvel-sim-serial --version") << "torvel-sim-serial" << QStringList{"--version"} << 0
                                                 << "torvel-sim-serial (Torvel) 1." << "";
    QTest::newRow("torvel-sim-serial wrong option") << "torvel-sim-serial" << QStringList{"--bogus"} << 2 << ""
                                                    << "Try 'torvel-sim-serial --help' for more information.";
    QTest::newRow("torvel-sim wrong option") << "torvel-sim" << QStringList{"--bogus"} << 2 << ""
                                             << "Try 'torvel-sim --help' for more information.";
}

void TestInit::helpVersionAndWrongOptions()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = run(program, args);
    QCOMPARE(r.code, code);
    // An empty expected value places no demand on standard output.
    QVERIFY2(out.isEmpty() || r.out.startsWith(out), qPrintable(r.out));
    // An empty err always matches, because every string contains the empty string.
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
    // A success must print nothing to standard error, and a failure nothing to standard output.
    if (code == 0)
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    else
        QVERIFY(r.out.isEmpty());
    // Each help text must mention both --help and --version.
    if (args == QStringList{"--help"})
        QVERIFY(r.out.contains("--version") && r.out.contains("--help"));
}

void TestInit::dataDirectoryIsOwnerOnly()
{
    QTemporaryDir tmp;
    // Neither parent nor data exists yet, so a successful call has to create both levels.
    const QString dir = tmp.filePath("parent/data");
    // Even with a umask that would let everyone in.
    const mode_t before = ::umask(0);
    QString error;
    // With umask 0 anything created with loose bits would show them, so the modes checked below
    // come from createDataDir itself.
    const bool ok = createDataDir({dir, "trpw", {}}, &error);
    ::umask(before);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(mode(dir), 0700);
    QCOMPARE(mode(dir + "/torvel.ini"), 0600);
    // The settings written by createDataDir load back with modulePassword "80613".
    QCOMPARE(AppSettings::load(dir).modulePassword, QString("80613"));
}

void TestInit::settingsFileKeepsEveryValue()
{
    QTemporaryDir tmp;
    // The values contain commas, semicolons, '#', '=', quotes, backslashes, spaces and non-ASCII
    // text, which an ini format could read as separators, comments or escapes.
    AppSettings s;
    s.dataDir = tmp.path();
    s.db.engine = DbEngine::Odbc;
    s.db.sqlitePath = tmp.filePath("sub/main.db");
    s.db.odbcDsn = "DSN=QMTR;;";
    s.db.pgHost = "db host, campus";
    s.db.pgDatabase = "教学楼";
    s.db.pgUser = "a\"b\\c";
    s.db.pgPasswordFile = "/etc/torvel/pg pass;1";
    s.modulePassword = "p=w;#,1";
    s.controllerPort = 1551;
    s.recordRoot = "/srv/录像, 1号楼";
    s.talkRecord = true;
    s.talkRecordMaxKb = 1024;
    s.captureDevice = "alsa_input.usb-mic";
    s.playbackDevice = "alsa_output.pci;speakers";
    writeFile(tmp.filePath("torvel.ini"), s.iniText().toUtf8(), 0600);
    const AppSettings back = AppSettings::load(tmp.path());
    QCOMPARE(int(back.db.engine), int(DbEngine::Odbc));
    QCOMPARE(back.db.sqlitePath, s.db.sqlitePath);
    QVERIFY(s.iniText().contains("sqlite_path = sub/main.db\n"));
    // Each pair is the loaded value and the value that was written; they must match exactly.
    for (auto [got, want] : {std::pair{back.db.odbcDsn, s.db.odbcDsn}, {back.db.pgHost, s.db.pgHost},
                             {back.db.pgDatabase, s.db.pgDatabase}, {back.db.pgUser, s.db.pgUser},
                             {back.db.pgPasswordFile, s.db.pgPasswordFile}, {back.modulePassword, s.modulePassword}})
        QCOMPARE(got, want);
    QCOMPARE(back.controllerPort, quint16(1551));
    for (auto [got, want] : {std::pair{back.recordRoot, s.recordRoot}, {back.captureDevice, s.captureDevice},
                             {back.playbackDevice, s.playbackDevice}})
        QCOMPARE(got, want);
    QVERIFY(back.talkRecord);
    QCOMPARE(back.talkRecordMaxKb, 1024);
    // A new settings file holds every key, commented, with its default.
    const QString fresh = AppSettings::defaultIniText();
    // Each expected line is wrapped in newlines so it must match a whole line, not the tail of
    // another key.
    for (const char* line : {"\nrecord_root =\n", "\ntalk_record = false\n", "\ntalk_record_max_kb = 65536\n",
                             "\n[audio]\n", "\ncapture_device =\n", "\nplayback_device =\n"})
        QVERIFY2(fresh.contains(QString::fromUtf8(line)), line);
}

// The web side's bounds: written commented with their defaults, read when opened, a value
// out of reason clamped, a value that is no number left at its default.
void TestInit::webBoundsAreSettings()
{
    // Every web bound appears in a fresh settings file, commented out with ';' and holding its
    // WebSettings default.
    const QString fresh = AppSettings::defaultIniText();
    const WebSettings d;
    for (const QString& line : {QStringLiteral(";max_connections = %1\n").arg(d.maxConnections),
                                QStringLiteral(";max_connections_per_address = %1\n").arg(d.maxConnectionsPerAddress),
                                QStringLiteral(";max_header_bytes = %1\n").arg(d.maxHeaderBytes),
                                QStringLiteral(";max_body_bytes = %1\n").arg(d.maxBodyBytes),
                                QStringLiteral(";request_timeout_ms = %1\n").arg(d.requestTimeoutMs),
                                QStringLiteral(";idle_timeout_ms = %1\n").arg(d.idleTimeoutMs),
                                QStringLiteral(";output_soft_bytes = %1\n").arg(d.outputSoftBytes),
                                QStringLiteral(";output_hard_bytes = %1\n").arg(d.outputHardBytes),
                                QStringLiteral(";max_message_bytes = %1\n").arg(d.maxMessageBytes),
                                QStringLiteral(";live_queue_bytes = %1\n").arg(d.liveQueueBytes),
                                QStringLiteral(";max_sessions = %1\n").arg(d.maxSessions),
                                QStringLiteral(";max_sessions_per_account = %1\n").arg(d.maxSessionsPerAccount),
                                QStringLiteral(";session_idle_minutes = %1\n").arg(d.sessionIdleMinutes),
                                QStringLiteral(";max_pending_logins = %1\n").arg(d.maxPendingLogins),
                                QStringLiteral(";webhook_queue = %1\n").arg(d.webhookQueue),
                                QStringLiteral(";webhook_slots = %1\n").arg(d.webhookSlots),
                                QStringLiteral(";webhook_timeout_ms = %1\n").arg(d.webhookTimeoutMs)})
        QVERIFY2(fresh.contains(line), qPrintable(line));
    QTemporaryDir tmp;
    QString text = fresh;
    // These replacements uncomment keys by matching the default values 32, 16384 and 2. If a
    // default changes, the replace finds nothing and the later checks see defaults instead.
    text.replace(QStringLiteral(";max_connections_per_address = 32"), QStringLiteral("max_connections_per_address = 4"));
    text.replace(QStringLiteral(";max_header_bytes = 16384"), QStringLiteral("max_header_bytes = 1"));
    text.replace(QStringLiteral(";webhook_slots = 2"), QStringLiteral("webhook_slots = many"));
    writeFile(tmp.filePath("torvel.ini"), text.toUtf8(), 0600);
    const WebSettings w = AppSettings::load(tmp.path()).web;
    QCOMPARE(w.maxConnectionsPerAddress, 4);
    QCOMPARE(w.maxHeaderBytes, 1024);   // the least a request head may be given
    // The non-numeric webhook_slots value is left at its default.
    QCOMPARE(w.webhookSlots, d.webhookSlots);
    // A key that stays commented keeps its default.
    QCOMPARE(w.maxConnections, d.maxConnections);
}

void TestInit::passwordFileReadableByOthersIsRefused_data()
{
    QTest::addColumn<int>("perms");
    QTest::addColumn<bool>("accepted");
    // Rows that let the group or others read the file are refused; owner-only bits are accepted.
    QTest::newRow("owner only") << 0600 << true;
    QTest::newRow("owner read only") << 0400 << true;
    QTest::newRow("group can read") << 0640 << false;
    QTest::newRow("others can read") << 0604 << false;
    QTest::newRow("everyone can read") << 0644 << false;
}

void TestInit::passwordFileReadableByOthersIsRefused()
{
    QFETCH(int, perms);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    const QString file = writeFile(tmp.filePath("pgpass"), "s3cret\n", perms);
    QString password, error;
    QCOMPARE(readPasswordFile(file, &password, &error), accepted);
    if (accepted) {
        QCOMPARE(password, QString("s3cret"));
        return;
    }
    // The refusal message names the file, the cause and the chmod 600 remedy.
    QVERIFY2(error.contains(file) && error.contains("group or others") && error.contains("chmod 600"), qPrintable(error));

    // The console refuses it before reaching any server...
    DbSettings s;
    s.engine = DbEngine::Postgres;
    s.pgHost = "127.0.0.1";
    s.pgPort = 9;   // nothing listens: a connection attempt would fail differently
    s.pgPasswordFile = file;
    Database db("refuse-test");
    QString why;
    QVERIFY(!db.OpenMainDatabase(s, &why));
    // The console's error text is identical to readPasswordFile's, which shows the refusal came
    // from the file check and not from a connection attempt.
    QCOMPARE(why, error);
    // ... and so does --init, leaving nothing behind.
    const QString dir = tmp.filePath("data");
    // The stdin line answers --init's password input, so the run fails only because of the
    // password file.
    const Run r = run("torvel", {"--init", "--data-dir", dir, "--db-driver", "postgres", "--pg-port", "9",
                                 "--pg-password-file", file},
                      "trpw\n");
    // Exit code 1 marks a runtime failure, as distinct from the usage errors that exit with 2 in
    // helpVersionAndWrongOptions.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("group or others"), qPrintable(r.err));
    // The data directory is not even created when --init is refused.
    QVERIFY(!QFileInfo::exists(dir));
}

void TestInit::serverDatabase_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("preparedIni");
    // Covers PostgreSQL through options and through a prepared ini, plus ODBC over PostgreSQL and
    // over SQLite.
    QTest::newRow("postgres, options") << Target::Postgres << false;
    QTest::newRow("postgres, prepared ini") << Target::Postgres << true;
    QTest::newRow("odbc on postgres") << Target::OdbcPostgres << false;
    QTest::newRow("odbc on sqlite, prepared ini") << Target::OdbcSqlite << true;
}

void TestInit::serverDatabase()
{
    QFETCH(Target, target);
    QFETCH(bool, preparedIni);
    QString why;
    // The row is skipped, not failed, when its database target is not available.
    if (!test::TestDatabase::available(target, &why))
        QSKIP(qPrintable(why));
    QVERIFY2(test::TestDatabase::emptyServer(target, &why), qPrintable(why));

    QTemporaryDir tmp;
    const QString dir = tmp.filePath("data");
    QStringList args{"--init", "--data-dir", dir};
    if (preparedIni)
        args << "--ini" << writeFile(tmp.filePath("prepared.ini"), iniFor(target), 0600);
    else
        args << optionsFor(target);
    Run r = run("torvel", args, "服务器密码\n");
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // The new settings name the server, and nothing of the database lives in the folder.
    const AppSettings written = AppSettings::load(dir);
    const DbSettings want = test::TestDatabase::settingsFor(target);
    QCOMPARE(int(written.db.engine), int(want.engine));
    if (want.engine == DbEngine::Postgres) {
        QCOMPARE(written.db.pgHost, want.pgHost);
        QCOMPARE(written.db.pgPort, want.pgPort);
        QCOMPARE(written.db.pgDatabase, want.pgDatabase);
        QCOMPARE(written.db.pgUser, want.pgUser);
        QCOMPARE(written.db.pgPasswordFile, want.pgPasswordFile);
    } else {
        QCOMPARE(written.db.odbcDsn, want.odbcDsn);
    }
    if (preparedIni)
        QCOMPARE(written.agentPort, quint16(3999));   // the prepared file's other settings are kept
    // No local torvel.db is created, though TR.db and data.db must still exist in the folder.
    QVERIFY(!QFileInfo::exists(dir + "/torvel.db"));
    QCOMPARE(mode(dir + "/torvel.ini"), 0600);
    // Both of these store files must exist after --init.
    for (const char* store : {"TR.db", "data.db"})
        QVERIFY(QFileInfo::exists(QDir(dir).filePath(store)));

    {
        Database db("init-peek");
        QVERIFY2(db.OpenMainDatabase(written.db, &why), qPrintable(why));
        // Exactly one user row must exist, with id "tr" and the expected permission text.
        Cursor c = db.OpenQuery("select id, quanxian, password from user_tab");
        QVERIFY(c.ok() && !c.IsEnd());
        QCOMPARE(c.GetText(0), QString("tr"));
        QCOMPARE(c.GetText(1), QString("管理员"));
        QVERIFY(passwords::verify(c.GetText(2), "服务器密码"));
        c.MoveNext();
        QVERIFY(c.IsEnd());
        c.Close();
        // The KONGZHI table must exist; only the query's success is checked, not its count.
        QVERIFY(db.OpenQuery("select count(*) from KONGZHI").ok());
    }

    // A database that already holds the tables is refused and left alone.
    const QString again = tmp.filePath("again");
    // Only the data directory changes, so the second run targets the same server database that now
    // holds the tables.
    args[2] = again;
    r = run("torvel", args, "other\n");
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("already holds the console's tables"), qPrintable(r.err));
    // The refused run does not create its data directory.
    QVERIFY(!QFileInfo::exists(again));
    Database db("init-peek-again");
    QVERIFY(db.OpenMainDatabase(written.db, &why));
    Cursor c = db.OpenQuery("select password from user_tab where id = 'tr'");
    // The administrator password is still the first one, so the refused run left the existing
    // tables untouched.
    QVERIFY(c.ok() && !c.IsEnd() && passwords::verify(c.GetText(0), "服务器密码"));
}

// Supplies the application object that run() needs for applicationDirPath.
QTEST_MAIN(TestInit)
#include "test_init.moc"
