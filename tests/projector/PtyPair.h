/*
 * Starts socat to join two raw, non-echoing pseudo-terminals whose links sit in a private
 * temporary directory, then waits for both links to appear. ok() tells a test whether the pair is
 * usable, and the destructor stops socat.
 */
#pragma once
// A socat pseudo-terminal pair for serial tests: two device paths joined back to back.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace torvel::test {

class PtyPair {
public:
    PtyPair()
    {
        m_a = m_dir.filePath(QStringLiteral("controller"));
        m_b = m_dir.filePath(QStringLiteral("console"));
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=") + m_a, QStringLiteral("pty,raw,echo=0,link=") + m_b});
        QElapsedTimer t;
        t.start();
        // Polls every 10 ms. If socat is missing or slow, the constructor gives up after 5000 ms
        // and ok() stays false, instead of failing outright.
        while (!(QFileInfo::exists(m_a) && QFileInfo::exists(m_b)) && t.elapsed() < 5000)
            QTest::qWait(10);
    }
    ~PtyPair()
    {
        m_socat.terminate();
        m_socat.waitForFinished(2000);
    }
    bool ok() const { return QFileInfo::exists(m_a) && QFileInfo::exists(m_b); }
    QString controllerEnd() const { return m_a; }
    QString consoleEnd() const { return m_b; }

private:
    QTemporaryDir m_dir;
    QString m_a, m_b;
    QProcess m_socat;
};

} // namespace torvel::test
