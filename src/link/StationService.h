#pragma once
// Remote operator stations: their logins ("co") and the commands they relay ("zf").
// A station holds one of the slots only after a successful login, so outsiders sending
// wrong passwords cannot take the slots of the real stations; failed logins are slowed down
// by the brake the web page shares (per account and address, admin/LoginBrake.h); an unknown account costs the same time as a wrong password;
// and a slot unused for longer than the setting may go to another station.
// The password check runs on a worker thread; its reply goes out when it is done.

#include "admin/LoginBrake.h"
#include "link/Datagrams.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <array>
#include <functional>

namespace torvel {

// One remote operator station slot.
struct StationSlot {
    QString address;
    uint8_t inUse = 0;           // 0 free, 0xF0 taken
    QString port;                // decimal text of the source port of its last login
    QString user;                // account of the last successful login
    qint64 lastUsedMs = 0;       // monotonic time of the last login or relay
};

class StationService : public QObject {
    Q_OBJECT
public:
    using Send = std::function<void(const QByteArray& bytes, const QString& ip, quint16 port)>;
    using Relay = std::function<void(const QString& target, uint8_t c1, uint8_t c2)>;

    StationService(Send send, Relay relay, QObject* parent = nullptr);
    ~StationService() override;

    // Monotonic milliseconds for back-off and slot ageing (tests inject their clock).
    void setClock(std::function<qint64()> msClock)
    {
        m_now = std::move(msClock);
        m_brake.setClock(m_now);   // the shared brake's clock: a test's own
    }

    void OnRemoteLogin(const QString& sender, quint16 senderPort, const QByteArray& data);
    void OnRelayedCommand(const QString& sender, const QByteArray& data);

    const std::array<StationSlot, link::kStationSlots>& stations() const { return m_stations; }
    int pendingLogins() const { return m_pendingLogins; }
    // Milliseconds before a login of the account from the address is looked at again; 0: now.
    qint64 backoffRemaining(const QString& account, const QString& address) const;

    // Logins whose password check is waiting or running; more are dropped unanswered.
    static constexpr int kMaxPendingLogins = 16;
    // Delay after the n-th failed login in a row of one account from one address: 1 s,
    // doubling, at most 60 s.
    static qint64 backoffAfter(int failures) { return LoginBrake::backoffAfter(failures); }

signals:
    // A remote login's check has finished and its reply has gone out.
    void loginAnswered(const QString& station, bool accepted);

private:
    StationSlot* slotFor(const QString& address);   // own, free or idle slot; null: none
    void finishLogin(const QString& station, quint16 port, const QString& account, const PasswordCheck& result);

    Send m_send;
    Relay m_relay;
    std::function<qint64()> m_now;
    std::array<StationSlot, link::kStationSlots> m_stations;
    int m_pendingLogins = 0;
    QHash<QString, bool> m_loginBusy;      // station address → a check is pending
    LoginBrake& m_brake = LoginBrake::shared();   // failed logins, by account and address
    QThreadPool m_pool;                    // password checks
};

} // namespace torvel
