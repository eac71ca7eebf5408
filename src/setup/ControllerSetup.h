#pragma once
// Giving a classroom controller its network settings over the console's own socket: the
// query of the target, the change, and the follow-up queries of the new address until the
// controller answers there (or the tool gives up). Replies are taken through a tap on the
// link, only from the address they are awaited from; everything else goes to the console's
// dispatcher as usual, so the console keeps supervising the other classrooms.

#include "setup/SetupDatagrams.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>

namespace torvel {
class ControllerLink;
}

namespace torvel::setup {

enum class ControllerKind { T410, T730 };

struct SetupRequest {
    QString target, server, controller, netmask, gateway;
    std::array<QString, 6> mac{{"00", "00", "00", "00", "00", "00"}};
    bool pcAutoOn = false, projectorAutoOn = false;
    ControllerKind kind = ControllerKind::T730;
};

class ControllerSetup : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollTimerId = 3;
    static constexpr int kPollMs = 3000;
    static constexpr int kMaxPolls = 10;     // the follow-up gives up after this many queries
    // The opening query is sent again once after this long; without an answer by the
    // second time-out nothing has been read.
    static constexpr int kQueryWaitMs = 3000;
    static constexpr int kQueryAttempts = 2;

    // How a change ended.
    enum class Outcome {
        Confirmed,        // answered at the new address, and recorded
        NoAnswer,         // nothing answered at the new address
        OtherAddress,     // the controller answered with another address
        NotRecorded,      // it answered at the new address, but the records could not be saved
    };
    Q_ENUM(Outcome)

    explicit ControllerSetup(ControllerLink& link, QObject* parent = nullptr);
    ~ControllerSetup() override;

    // The opening query of the target; false (with "目标IP不能为空！") for an empty text or
    // 0.0.0.0, and with the reason for one that is no address.
    bool Query(const QString& target);
    // The opening query's timer: sends it again, or gives up (queryUnanswered).
    void OnQueryTick();
    // Validates the request, sends the change to the target and starts the follow-up. False
    // (with the reason shown) when something is refused; nothing is sent then.
    bool Change(const SetupRequest& request);
    // Timer 3: queries the new address; after kMaxPolls queries without an answer the
    // change is reported as failed.
    void OnPollTick();
    // The link's tap: true for a datagram the tool has taken.
    bool OnDatagram(const QByteArray& data, const QString& sender, quint16 port);

    bool verificationPending() const { return m_pending; }
    bool polling() const { return m_poll.isActive(); }
    bool querying() const { return m_queryTimer.isActive(); }
    int polls() const { return m_polls; }

signals:
    // The answer to the opening query.
    void settingsRead(const torvel::setup::SetupReply& reply);
    // "电脑自动开" and "投影机自动开" as a reply reports them (bytes 36 and 37).
    void autoOnRead(bool pc, bool projector);
    // The opening query went unanswered: nothing has been read from the controller.
    void queryUnanswered();
    // The follow-up has ended: the controller answered at its new address and that was
    // recorded (true), or not; outcome says which.
    void changeFinished(bool ok);
    void changeOutcome(torvel::setup::ControllerSetup::Outcome outcome);

private:
    void finishChange(Outcome outcome, const SetupReply* reply);
    bool recordNewAddress(QString* error);

    QTimer m_queryTimer;
    int m_queryAttempts = 0;
    ControllerLink& m_link;
    int m_tap = 0;
    QTimer m_poll;
    QString m_queried;           // the address whose answer is awaited while not pending
    QString m_oldAddress;        // the target of the change
    quint32 m_newAddress = 0;
    ControllerKind m_kind = ControllerKind::T730;
    bool m_changeRunning = false;
    bool m_pending = false;
    int m_polls = 0;
};

} // namespace torvel::setup
