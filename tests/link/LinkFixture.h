#pragma once
// Shared pieces of the link tests: a recording main window, a real test database with
// ports of the run's own, and simulated peers bound on loopback addresses that record
// every datagram they receive.

#include "ui/MessageBox.h"
#include "link/ControllerLink.h"
#include "support/TestDatabase.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>
#include <QtTest>

namespace torvel::test {

struct FakeHost : ConsoleHost {
    QString ctlIp, moduleIp, name, version = kVersion10;
    int channel = 1;
    QString screenDirection;
    int panelUpdates = 0, panelOff = 0, listRefreshes = 0, dataRefreshes = 0, callHidden = 0;
    QList<int> panelSources;
    QSet<int> runningTimers;
    int soundStarts = 0, soundStops = 0;
    QList<QPair<int, int>> beeps;

    QString selectedControllerIp() const override { return ctlIp; }
    QString selectedModuleIp() const override { return moduleIp; }
    QString selectedName() const override { return name; }
    QString selectedProtocolVersion() const override { return version; }
    void setSelectedControllerIp(const QString& ip) override { ctlIp = ip; }
    void UpdateDevicePanel() override { ++panelUpdates; }
    void ShowPanelPoweredOff() override { ++panelOff; }
    void ShowPanelSource(int code) override { panelSources << code; }
    QString screenButtonDirection() const override { return screenDirection; }
    int selectedChannel() const override { return channel; }
    void RefreshClassroomList() override { ++listRefreshes; }
    void RefreshWindowData() override { ++dataRefreshes; }
    void StartWindowTimer(int id, int) override { runningTimers.insert(id); }
    void StopWindowTimer(int id) override { runningTimers.remove(id); }
    void StartAlarmSound() override { ++soundStarts; }
    void StopAlarmSound() override { ++soundStops; }
    void Beep(int hz, int ms) override { beeps.append({hz, ms}); }
    void HideCallButton() override { ++callHidden; }
    void ShowTalkButtons(bool talking) override { talkButtons << talking; }
    QList<bool> talkButtons;
};

// A talk service with a module for every classroom (the address asking is its controller),
// recording what the link asks of it; talks open at once.
struct RecordingTalk : TalkService {
    bool talking = false;
    QStringList calls;
    int FindTalkSlot(const QString& ip, QString* controllerIp) override
    {
        calls << "find " + ip;
        if (controllerIp)
            *controllerIp = ip;
        return 1;
    }
    void StartTalk(int, Started done) override
    {
        calls << "start";
        talking = true;
        done(true);
    }
    bool StopTalk() override
    {
        calls << "stop";
        talking = false;
        return true;
    }
    bool isTalking() const override { return talking; }
    void setBrokenHandler(Broken handler) override { broken = std::move(handler); }
    Broken broken;
};

// A UDP endpoint standing in for a controller, a PC agent or a remote station.
class Peer {
public:
    Peer(const QString& address, quint16 port)
    {
        m_ok = m_socket.bind(QHostAddress(address), port);
    }
    bool ok() const { return m_ok; }
    quint16 port() const { return m_socket.localPort(); }

    // The next datagram, or a null array after the timeout.
    QNetworkDatagram next(int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        // The console under test runs in this thread: keep its event loop turning.
        while (!m_socket.hasPendingDatagrams() && t.elapsed() < timeoutMs)
            QTest::qWait(2);
        return m_socket.hasPendingDatagrams() ? m_socket.receiveDatagram() : QNetworkDatagram();
    }
    QByteArray nextData(int timeoutMs = 3000) { return next(timeoutMs).data(); }
    // Sends to the console's socket.
    void sendToConsole(const QByteArray& bytes)
    {
        m_socket.writeDatagram(bytes, QHostAddress(QStringLiteral("127.0.0.1")), appSettings().controllerPort);
    }
    void drain()
    {
        while (m_socket.hasPendingDatagrams())
            m_socket.receiveDatagram();
    }
    QUdpSocket& socket() { return m_socket; }

private:
    QUdpSocket m_socket;
    bool m_ok = false;
};

// A test database, this run's own ports, a recording window and an open link.
struct LinkFixture {
    TestDatabase db;
    FakeHost host;
    std::unique_ptr<ControllerLink> link;

    explicit LinkFixture(Target target = Target::Sqlite) : db(target)
    {
        AppSettings s = appSettings();
        s.bindAddress = QStringLiteral("127.0.0.1");
        s.controllerPort = freeUdpPort();
        s.agentPort = freeUdpPort();
        setAppSettings(s);
        LoginBrake::shared().reset();   // each test starts with no failed logins
        LoginBrake::shared().setClock({});
        link = std::make_unique<ControllerLink>(host);
        // The tests read KONGZHI to see what a report wrote: on a busy machine the writing
        // thread may take longer than the console's own short wait.
        link->state().setStatementWaitMs(ClassroomStateWriter::kFlushWaitMs);
        opened = link->open();
    }
    bool opened = false;

    // What a controller peer receives after an action: the datagrams up to a marker the
    // console sends last, so that "nothing sent" is checked without waiting.
    static QList<QByteArray> receivedUntilMarker(ControllerLink& link, Peer& peer, const QString& ip)
    {
        link.SendRaw(QByteArrayLiteral("MARK"), ip);
        QList<QByteArray> out;
        for (;;) {
            const QNetworkDatagram d = peer.next();
            if (d.isNull() || d.data() == "MARK")
                break;
            out << d.data();
        }
        return out;
    }
};

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

} // namespace torvel::test
