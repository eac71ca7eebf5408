#pragma once
// A serial line for tests: a socat pseudo-terminal pair. The console opens one end as its
// port; the test writes the device's bytes into the other.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace torvel::test {

class PtyPair {
public:
    PtyPair()
    {
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=%1").arg(m_dir.filePath("console")),
                       QStringLiteral("pty,raw,echo=0,link=%1").arg(m_dir.filePath("device"))});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && !(QFileInfo::exists(m_dir.filePath("console")) && QFileInfo::exists(m_dir.filePath("device"))))
            QTest::qWait(10);
        m_ok = QFileInfo::exists(m_dir.filePath("device"));
        if (m_ok) {
            m_device.setFileName(QFileInfo(m_dir.filePath("device")).symLinkTarget());
            m_ok = m_device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        }
    }
    ~PtyPair()
    {
        m_device.close();
        m_socat.terminate();
        m_socat.waitForFinished(2000);
    }
    bool ok() const { return m_ok; }
    // The console's end, as a port name for QSerialPort.
    QString consolePort() const { return QFileInfo(m_dir.filePath("console")).symLinkTarget(); }
    void write(const QByteArray& bytes)
    {
        m_device.write(bytes);
        m_device.flush();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QFile m_device;
    bool m_ok = false;
};

} // namespace torvel::test
