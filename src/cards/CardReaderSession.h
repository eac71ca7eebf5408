#pragma once
// What the card-reader dialog does, without its widgets: the working list of cards, the
// exchanges with the current classroom's reader (read, administrator card, user cards in
// chunks, clearing) with their timers, and the import of card lists. The dialog installs
// offer() as a tap on the console's socket and sends through the link's SendRaw.

#include "cards/CardImport.h"
#include "cards/CardProtocol.h"
#include "cards/CardStore.h"
#include "cards/Workbook.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>

namespace torvel::cards {

struct ListEntry {
    QString card, teacher, roomIp;
    bool ticked = false;
};

// The working list: rows with tick boxes, numbered from 1 in list order.
class CardList {
public:
    const QList<ListEntry>& rows() const { return m_rows; }
    int size() const { return int(m_rows.size()); }
    int indexOf(const QString& card) const;
    void append(const ListEntry& e) { m_rows.append(e); }
    void clear() { m_rows.clear(); }
    void removeAt(int i);
    void setTicked(int i, bool on);
    void tickAll(bool on);
    QList<int> tickedRows() const;
    void removeTicked();
    void removeCards(const QSet<quint32>& cards);

private:
    QList<ListEntry> m_rows;
};

class CardReaderSession : public QObject {
    Q_OBJECT
public:
    enum class Operation { None, Read, SetAdmin, SetUsers, DeleteUsers, SetSeveral, Clear };

    // Periods and pauses in ms (tests shorten them).
    struct Timing {
        int readTick = 2500;      // timer 1
        int clearTick = 500;      // timer 2
        int adminTick = 500;      // timer 3
        int writeTick = 800;      // timers 4 and 6
        int swipeCopy = 500;      // timer 5
        int setPause = 2000;      // before each chunk when setting one classroom
        int deletePause = 500;    // before each chunk when deleting, and for several classrooms
        int ackTimeout = 10000;   // after the last datagram of a write, clear or administrator card
    };

    using Sender = std::function<void(const QByteArray& bytes, const QString& ip)>;
    explicit CardReaderSession(Sender send, Database& db = Database::main(), QObject* parent = nullptr);
    ~CardReaderSession() override;

    void setTiming(const Timing& t);
    const Timing& timing() const { return m_timing; }

    void setCurrentClassroom(const Classroom& room);
    const Classroom& current() const { return m_current; }
    CardList& list() { return m_list; }
    CardStore& store() { return m_store; }

    Operation operation() const { return m_op; }
    bool busy() const { return m_op != Operation::None; }

    // --- operations (false: refused or busy; the reason went out as finished()) ---
    bool readCards();
    bool setAdminCard();
    bool writeUserCards(bool remove);
    // Every classroom of the list, at most kMaxClassrooms.
    bool writeSeveral(const QList<Classroom>& rooms);
    bool clearReader();
    static constexpr int kMaxClassrooms = 1024;

    // --- list fills ---
    bool showAllCards();
    bool refillForCurrent();

    // --- import (CardImport.h; this runs it on the session's own connection) ---
    using Conflict = cards::Conflict;
    using AskConflict = cards::AskConflict;
    using ImportResult = cards::ImportResult;
    ImportResult importSheet(const Sheet& sheet, const AskConflict& ask);
    // The working list as exported rows: teacher, card.
    QList<QStringList> exportRows() const;

    // --- reception: the tap on the console's socket ---
    bool offer(const QByteArray& data, const QString& sender);

    // Timer steps (public so tests can drive them).
    void onReadTick();
    void onAckTick();
    void onSwipeCopy();
    void sendNextChunk();

    int progressValue() const { return m_progress; }
    int progressMax() const { return m_progressMax; }
    int readTotal() const { return m_total; }
    QString lastSwipe() const { return m_swipe; }
    QString shownSwipe() const { return m_shownSwipe; }

signals:
    void statusChanged(const QString& text);          // empty: hidden
    void progressChanged(int maximum, int value, bool visible);
    void listChanged();
    // An exchange with a reader began (true) or ended: the controls that change what it
    // works on are disabled meanwhile.
    void busyChanged(bool busy);
    void swipeShown(const QString& card);
    // An operation ended (or was refused); text is what the operator is told ("" for nothing).
    void finished(torvel::cards::CardReaderSession::Operation op, bool ok, const QString& text);

private:
    void begin(Operation op, const QString& status);
    void end(bool ok, const QString& text);
    void setProgress(int maximum, int value, bool visible);
    bool tickedCards(QList<quint32>* cards, QString* refusal);
    void startWrite(Operation op, const QList<quint32>& cards, const QList<Classroom>& rooms, int pauseMs);
    void handleCardList(const CardReply& reply);
    bool acceptsFrom(const QString& sender, ReplyKind kind) const;
    bool allAcknowledged() const;

    Sender m_send;
    CardStore m_store;
    Timing m_timing;
    Classroom m_current;
    CardList m_list;

    Operation m_op = Operation::None;
    QTimer m_readTimer, m_ackTimer, m_pauseTimer, m_swipeTimer;
    QElapsedTimer m_sinceSend;

    // Read state.
    bool m_answered = false, m_empty = false, m_lastPacket = false;
    int m_total = 0;
    int m_progress = 0, m_progressMax = 100;

    // Write state.
    QList<QList<quint32>> m_chunks;
    int m_nextChunk = 0;
    int m_cardCount = 0;
    QList<Classroom> m_targets;
    QHash<QString, int> m_acks;   // per target IP, at most one per datagram sent to it
    int m_sentChunks = 0;         // datagrams of this operation sent to each target
    QSet<quint32> m_sentCards;    // the cards of a write
    bool m_allSent = false;

    QString m_swipe, m_shownSwipe;
};

} // namespace torvel::cards
