#pragma once
// The throw-away PostgreSQL cluster of tools/test-env.sh, stopped and started with pg_ctl as
// the user that owns it, for the tests of a real database outage. Such a test stops the server
// every other server test uses: it runs alone (RUN_SERIAL).

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QtTest>
#include <unistd.h>

namespace torvel::test {

// pg_ctl on the test cluster, as the user that owns it.
class PgServer {
public:
    static bool available(QString* why)
    {
        for (const char* var : {"TORVEL_TEST_PG_BIN", "TORVEL_TEST_PG_DATA"})
            if (qEnvironmentVariableIsEmpty(var)) {
                *why = QStringLiteral("%1 is not set").arg(QLatin1String(var));
                return false;
            }
        return true;
    }
    ~PgServer()
    {
        // A failed check must not leave the server down for the tests that follow.
        if (m_stopped)
            run({"-D", data(), "-l", logFile(), "-w", "start"}, false);
    }
    bool stop()
    {
        m_stopped = run({"-D", data(), "-m", "fast", "-w", "stop"}, true);
        return m_stopped;
    }
    bool start()
    {
        const bool ok = run({"-D", data(), "-l", logFile(), "-w", "start"}, true);
        m_stopped = !ok;
        return ok;
    }

private:
    static QString data() { return qEnvironmentVariable("TORVEL_TEST_PG_DATA"); }
    static QString logFile()
    {
        return qEnvironmentVariable("TORVEL_TEST_PG_LOG", data() + QStringLiteral("/../outage.log"));
    }
    // The console under test shares this thread: its event loop keeps turning meanwhile.
    bool run(const QStringList& args, bool turnEventLoop)
    {
        const QString pgCtl = qEnvironmentVariable("TORVEL_TEST_PG_BIN") + QStringLiteral("/pg_ctl");
        const QString osUser = qEnvironmentVariable("TORVEL_TEST_PG_OS_USER");
        QProcess p;
        if (geteuid() == 0 && !osUser.isEmpty())
            p.start(QStringLiteral("runuser"), QStringList{"-u", osUser, "--", pgCtl} + args);
        else
            p.start(pgCtl, args);
        if (!p.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
            if (turnEventLoop)
                QTest::qWait(50);
            else
                p.waitForFinished(100);
        }
        return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool m_stopped = false;
};

} // namespace torvel::test
