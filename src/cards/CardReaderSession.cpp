/*
 * Keeps the card dialog's working list and runs at most one reader exchange at a time. begin()
 * records the operation and signals busy, timers poll for its outcome, and end() stops every
 * timer, clears the write state and emits finished(). A read collects the card lists that reach
 * offer() and ends on the read timer. A write splits the cards into chunks, sends one chunk per
 * pause-timer shot to every target, and ends on the acknowledgement timer once each target has
 * acknowledged every chunk, or after ackTimeout of silence. Database work goes through CardStore,
 * and the swipe timer republishes the last swipe seen.
 */
#include "cards/CardReaderSession.h"

#include <algorithm>

namespace torvel::cards {

namespace {
// Texts of the operations.
const QString kReading = QStringLiteral("正在读取卡号...");
const QString kSettingAdmin = QStringLiteral("正在设置管理卡...");
const QString kSettingUsers = QStringLiteral("正在设置用户卡...");
const QString kDeletingUsers = QStringLiteral("正在删除用户卡...");
const QString kClearing = QStringLiteral("正在删除卡号...");
const QString kImporting = QStringLiteral("正在导入卡号...");

const QString kNotResponding = QStringLiteral("读卡器无响应，请等待10秒之后再重试!");
const QString kReaderEmpty = QStringLiteral("读卡器中没有设置卡号！");
const QString kNoConnection = QStringLiteral("无法连接到读卡器！");
const QString kOneAdminCard = QStringLiteral("管理卡有且只能设置一张，请修改！");
const QString kAdminSet = QStringLiteral("设置管理卡成功！");
const QString kAdminFailed = QStringLiteral("设置管理卡出错！请等待30秒后再执行此任务！");
const QString kSelectUserCard = QStringLiteral("请选择至少一张用户卡！");
const QString kUsersSet = QStringLiteral("设置用户卡成功！");
const QString kUsersSetFailed = QStringLiteral("设置用户卡出错！请等待30秒后再执行此任务！");
const QString kUsersDeleted = QStringLiteral("删除用户卡成功！");
const QString kUsersDeleteFailed = QStringLiteral("删除用户卡出错！请等待30秒后再执行此任务！");
const QString kSelectClassroom = QStringLiteral("请选择至少一个教室");
const QString kTooManyClassrooms = QStringLiteral("最多只能同时设置1024个教室，请减少选择的教室！");
const QString kCleared = QStringLiteral("删除所有卡号成功！");
const QString kClearFailed = QStringLiteral("删除所有卡号出错！请等待30秒后再执行此任务！");
const QString kBusy = QStringLiteral("读卡器正在使用，请稍后读卡!");
const QString kSilentRooms = QStringLiteral("未应答的教室：");

// The read bar runs from 0 to kReadEnd in kReadStep steps, one per read tick; with the default
// 2500 ms tick, a read that never gets its last packet therefore ends after 12 ticks, about 30 s.
constexpr int kReadStep = 9;
constexpr int kReadEnd = 100;
} // namespace

// ---------------------------------------------------------------------------------------
// Working list

int CardList::indexOf(const QString& card) const
{
    // Linear search on the exact card text; with duplicate rows the first one wins, and -1 means
    // absent.
    for (int i = 0; i < size(); ++i)
        if (m_rows[i].card == card)
            return i;
    return -1;
}

void CardList::removeAt(int i)
{
    // An index outside the list is ignored rather than reported.
    if (i >= 0 && i < size())
        m_rows.removeAt(i);
}

void CardList::setTicked(int i, bool on)
{
    if (i >= 0 && i < size())
        m_rows[i].ticked = on;
}

void CardList::tickAll(bool on)
{
    // Only the tick boxes change; row order and contents stay.
    for (ListEntry& e : m_rows)
        e.ticked = on;
}

QList<int> CardList::tickedRows() const
{
    // Indices come out in ascending list order, which is the order the cards are later parsed and
    // sent in.
    QList<int> rows;
    for (int i = 0; i < size(); ++i)
        if (m_rows[i].ticked)
            rows.append(i);
    return rows;
}

void CardList::removeTicked()
{
    // remove_if keeps the surviving rows in their original order.
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [](const ListEntry& e) { return e.ticked; }),
                 m_rows.end());
}

void CardList::removeCards(const QSet<quint32>& cards)
{
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&](const ListEntry& e) {
                                    // A row whose text does not parse as a card number is kept,
                                    // since it cannot match any number that was sent.
                                    const auto value = parseCardText(e.card);
                                    return value && cards.contains(*value);
                                }),
                 m_rows.end());
}

// ---------------------------------------------------------------------------------------
// Session

CardReaderSession::CardReaderSession(Sender send, Database& db, QObject* parent)
    : QObject(parent), m_send(std::move(send)), m_store(db)
{
    connect(&m_readTimer, &QTimer::timeout, this, &CardReaderSession::onReadTick);
    connect(&m_ackTimer, &QTimer::timeout, this, &CardReaderSession::onAckTick);
    // Single-shot: sendNextChunk restarts it after each chunk that is not the last, so the pause
    // comes before every chunk.
    m_pauseTimer.setSingleShot(true);
    m_pauseTimer.setTimerType(Qt::PreciseTimer);   // the pauses on the wire are kept
    connect(&m_pauseTimer, &QTimer::timeout, this, &CardReaderSession::sendNextChunk);
    connect(&m_swipeTimer, &QTimer::timeout, this, &CardReaderSession::onSwipeCopy);
    // Applies the read and swipe intervals now; the acknowledgement timer gets its period from
    // m_timing when each operation starts.
    setTiming(m_timing);
    // The swipe copy runs for the whole life of the session, whether or not an operation is
    // active.
    m_swipeTimer.start();
}

CardReaderSession::~CardReaderSession() = default;

void CardReaderSession::setTiming(const Timing& t)
{
    m_timing = t;
    m_readTimer.setInterval(t.readTick);
    m_swipeTimer.setInterval(t.swipeCopy);
}

void CardReaderSession::setCurrentClassroom(const Classroom& room) { m_current = room; }

// The values are stored because onReadTick and sendNextChunk advance the bar from the last value
// set.
void CardReaderSession::setProgress(int maximum, int value, bool visible)
{
    m_progressMax = maximum;
    m_progress = value;
    emit progressChanged(maximum, value, visible);
}

void CardReaderSession::begin(Operation op, const QString& status)
{
    m_op = op;
    emit statusChanged(status);
    emit busyChanged(true);
}

void CardReaderSession::end(bool ok, const QString& text)
{
    // The operation is captured before the reset so finished() can report which one ended.
    const Operation op = m_op;
    m_op = Operation::None;
    m_readTimer.stop();
    m_ackTimer.stop();
    m_pauseTimer.stop();
    m_chunks.clear();
    m_targets.clear();
    m_acks.clear();
    // All state is cleared before the signals go out, so a slot connected to finished() already
    // sees busy() false and can start another operation.
    emit statusChanged(QString());
    // The maximum is kept; only the value returns to 0 and the bar is hidden.
    setProgress(m_progressMax, 0, false);
    emit busyChanged(false);
    emit finished(op, ok, text);
}

// --- read ---

bool CardReaderSession::readCards()
{
    if (busy()) {
        emit finished(Operation::Read, false, kBusy);
        return false;
    }
    // Read state from a previous read is reset before the command goes out, because replies may
    // arrive as soon as it is sent.
    m_total = 0;
    m_answered = m_empty = m_lastPacket = false;
    begin(Operation::Read, kReading);
    // The command is sent once; the outcome is decided only on read ticks, from what offer() has
    // recorded in the meantime.
    m_send(buildCommand(CardCommand::Read), m_current.ip);
    m_readTimer.start(m_timing.readTick);
    setProgress(kReadEnd, 0, true);
    return true;
}

void CardReaderSession::onReadTick()
{
    // A tick that fires after the read ended, or during another operation, does nothing.
    if (m_op != Operation::Read)
        return;
    // The position is kept within the bar's range, so the twelfth tick reaches its end.
    int pos = std::min(m_progress + kReadStep, kReadEnd);
    // Once the reader marks a packet as its last, the bar jumps to the end so the read finishes on
    // this tick rather than after all twelve.
    if (m_lastPacket)
        pos = kReadEnd;
    setProgress(kReadEnd, pos, true);
    // An empty-reader reply ends the read as a success with its own message, and it is checked
    // before the end-of-bar test.
    if (m_empty) {
        m_empty = false;
        end(true, kReaderEmpty);
        return;
    }
    // Success needs at least one reply, an acknowledgement or a listing; for example, packets of
    // 30 and 12 cards end with the count 42 in the message.
    if (pos == kReadEnd)
        end(m_answered, m_answered ? QStringLiteral("成功获取%1张卡!").arg(m_total) : kNoConnection);
}

void CardReaderSession::handleCardList(const CardReply& reply)
{
    m_answered = true;
    m_lastPacket = reply.lastPacket;
    // The total counts every card received, including cards already in the list, so it can exceed
    // the number of rows added.
    m_total += int(reply.cards.size());
    for (quint32 value : reply.cards) {
        const QString card = cardText(value);
        const int at = m_list.indexOf(card);
        // The store records every card read, and it is told whether the card is already listed so
        // it only marks the existing assignment then.
        const auto teacher = m_store.recordReadCard(card, m_current, at >= 0);
        // A card already in the list is ticked again, not duplicated.
        if (at >= 0) {
            m_list.setTicked(at, true);
            continue;
        }
        // A new card is appended ticked; if the store failed, the teacher column is left empty.
        m_list.append({card, teacher.value_or(QString()), QString(), true});
    }
    emit listChanged();
}

// --- administrator card ---

bool CardReaderSession::setAdminCard()
{
    if (busy())
        return false;
    const QList<int> ticked = m_list.tickedRows();
    // Exactly one ticked row is required; any other count, including an empty list, gets the
    // one-administrator-card message.
    if (m_list.size() == 0 || ticked.size() != 1) {
        emit finished(Operation::SetAdmin, false, kOneAdminCard);
        return false;
    }
    const QString text = m_list.rows()[ticked.first()].card;
    const auto card = parseCardText(text);
    if (!card) {
        emit finished(Operation::SetAdmin, false, invalidCardMessage(text));
        return false;
    }
    begin(Operation::SetAdmin, kSettingAdmin);
    // The administrator card is set up as one chunk that is already fully sent, so onAckTick needs
    // a single acknowledgement from the current classroom.
    m_targets = {m_current};
    m_acks.clear();
    m_chunks = {{*card}};
    m_allSent = true;
    const quint32 one[] = {*card};
    m_send(buildCommand(CardCommand::SetAdmin, one), m_current.ip);
    // With one datagram counted as sent, offer() can count the reader's one acknowledgement
    // against it.
    m_sentChunks = 1;
    m_sinceSend.start();
    m_ackTimer.start(m_timing.adminTick);
    return true;
}

// --- user cards ---

bool CardReaderSession::tickedCards(QList<quint32>* cards, QString* refusal)
{
    // The first ticked row that does not parse stops the scan; cards may then hold a partial list,
    // which callers drop.
    for (int i : m_list.tickedRows()) {
        const QString& text = m_list.rows()[i].card;
        const auto card = parseCardText(text);
        if (!card) {
            *refusal = invalidCardMessage(text);
            return false;
        }
        cards->append(*card);
    }
    if (cards->isEmpty()) {
        *refusal = kSelectUserCard;
        return false;
    }
    return true;
}

bool CardReaderSession::writeUserCards(bool remove)
{
    const Operation op = remove ? Operation::DeleteUsers : Operation::SetUsers;
    if (busy())
        return false;
    QList<quint32> cards;
    QString refusal;
    if (!tickedCards(&cards, &refusal)) {
        // The status line is cleared even though nothing was started, so no stale status is left
        // showing.
        emit statusChanged(QString());
        emit finished(op, false, refusal);
        return false;
    }
    // Setting one classroom waits setPause before each chunk, and deleting waits deletePause.
    startWrite(op, cards, {m_current}, remove ? m_timing.deletePause : m_timing.setPause);
    return true;
}

// Checks run in order: busy, no classroom, more than kMaxClassrooms, then the ticked cards; only
// the first failure is reported.
bool CardReaderSession::writeSeveral(const QList<Classroom>& rooms)
{
    if (busy())
        return false;
    if (rooms.isEmpty()) {
        emit finished(Operation::SetSeveral, false, kSelectClassroom);
        return false;
    }
    if (rooms.size() > kMaxClassrooms) {
        emit finished(Operation::SetSeveral, false, kTooManyClassrooms);
        return false;
    }
    QList<quint32> cards;
    QString refusal;
    if (!tickedCards(&cards, &refusal)) {
        emit statusChanged(QString());
        emit finished(Operation::SetSeveral, false, refusal);
        return false;
    }
    // The several-classroom write sends the set-users command (sendNextChunk picks the delete
    // command only for DeleteUsers) with the shorter delete pause.
    startWrite(Operation::SetSeveral, cards, rooms, m_timing.deletePause);
    return true;
}

void CardReaderSession::startWrite(Operation op, const QList<quint32>& cards, const QList<Classroom>& rooms, int pauseMs)
{
    // No chunk goes out here: the first one is sent by the pause timer after pauseMs; for example,
    // three chunks at 2000 ms go out at 2 s, 4 s and 6 s.
    begin(op, op == Operation::DeleteUsers ? kDeletingUsers : kSettingUsers);
    m_acks.clear();
    m_targets = rooms;
    m_chunks = chunkCards(cards);
    m_nextChunk = 0;
    m_sentChunks = 0;
    // The sent cards are kept as a set so a successful delete removes exactly these from the list
    // later.
    m_sentCards = QSet<quint32>(cards.begin(), cards.end());
    m_cardCount = int(cards.size());
    m_allSent = false;
    // The bar counts cards rather than chunks, and sendNextChunk advances it by each chunk's size.
    setProgress(m_cardCount, 0, true);
    // The acknowledgement timer starts now, but onAckTick waits for m_allSent before it judges
    // anything.
    m_ackTimer.start(m_timing.writeTick);
    // Each chunk goes after its pause; the window keeps running meanwhile.
    m_pauseTimer.setInterval(pauseMs);
    m_pauseTimer.start();
}

void CardReaderSession::sendNextChunk()
{
    // A stray shot after end(), which empties m_chunks, does nothing.
    if (m_nextChunk >= m_chunks.size())
        return;
    const QList<quint32>& chunk = m_chunks[m_nextChunk++];
    setProgress(m_cardCount, m_progress + int(chunk.size()), true);
    const CardCommand code = m_op == Operation::DeleteUsers ? CardCommand::DeleteUsers : CardCommand::SetUsers;
    const QByteArray datagram = buildCommand(code, chunk);
    // The same datagram goes to every target, so each target is expected to acknowledge each chunk
    // once.
    for (const Classroom& room : m_targets)
        m_send(datagram, room.ip);
    ++m_sentChunks;
    // The acknowledgement timeout is measured from the latest datagram, not from the start of the
    // operation.
    m_sinceSend.start();
    if (m_nextChunk < m_chunks.size())
        m_pauseTimer.start();
    else
        m_allSent = true;
}

bool CardReaderSession::allAcknowledged() const
{
    // A target with no acknowledgements counts as 0; for a clear, m_chunks holds one empty chunk,
    // so one acknowledgement suffices.
    for (const Classroom& room : m_targets)
        if (m_acks.value(room.ip) < m_chunks.size())
            return false;
    return true;
}

void CardReaderSession::onAckTick()
{
    // Nothing is judged until the last datagram is out, so a slow multi-chunk write cannot time
    // out between chunks.
    if (m_op == Operation::None || m_op == Operation::Read || !m_allSent)
        return;
    const bool done = allAcknowledged();
    if (done) {
        switch (m_op) {
        case Operation::SetAdmin:
            end(true, kAdminSet);
            return;
        case Operation::Clear:
            // The list is emptied only once the reader has acknowledged the clear.
            m_list.clear();
            emit listChanged();
            end(true, kCleared);
            return;
        case Operation::DeleteUsers:
            // Exactly the cards that were deleted, whatever is ticked by now.
            m_list.removeCards(m_sentCards);
            emit listChanged();
            end(true, kUsersDeleted);
            return;
        // SetUsers and SetSeveral both end here with the same success message.
        default:
            end(true, kUsersSet);
            return;
        }
    }
    // Failure is reported at the first tick once ackTimeout (10000 ms by default) has passed since
    // the last datagram; until then the operation keeps waiting.
    if (m_sinceSend.elapsed() < m_timing.ackTimeout)
        return;
    QString text;
    switch (m_op) {
    case Operation::SetAdmin: text = kAdminFailed; break;
    case Operation::Clear: text = kClearFailed; break;
    case Operation::DeleteUsers: text = kUsersDeleteFailed; break;
    default: text = kUsersSetFailed; break;
    }
    // For several classrooms, the message lists each target still short of acknowledgements as
    // name(ip), joined after the failure text.
    if (m_op == Operation::SetSeveral) {
        QStringList silent;
        for (const Classroom& room : m_targets)
            if (m_acks.value(room.ip) < m_chunks.size())
                silent << QStringLiteral("%1(%2)").arg(room.name, room.ip);
        text += QLatin1Char('\n') + kSilentRooms + silent.join(QStringLiteral("、"));
    }
    end(false, text);
}

// --- clear ---

bool CardReaderSession::clearReader()
{
    if (busy())
        return false;
    // The classroom's assignments are deleted from the store before the command goes out, whatever
    // the reader later answers.
    m_store.deleteAssignmentsOf(m_current.ip);
    m_acks.clear();
    m_targets = {m_current};
    // One empty chunk already counted as sent, so the clear needs one acknowledgement from the
    // current classroom.
    m_chunks = {{}};
    m_allSent = true;
    m_send(buildCommand(CardCommand::DeleteAll), m_current.ip);
    m_sentChunks = 1;
    m_sinceSend.start();
    begin(Operation::Clear, kClearing);
    m_ackTimer.start(m_timing.clearTick);
    return true;
}

// --- list fills ---

bool CardReaderSession::showAllCards()
{
    // Rows from the store are shown unticked and without a room IP; if the query fails the list is
    // left empty, listChanged() still goes out, and false is returned.
    const auto rows = m_store.allCards();
    m_list.clear();
    if (rows)
        for (const CardRow& r : *rows)
            m_list.append({r.card, r.teacher, QString(), false});
    emit listChanged();
    return rows.has_value();
}

bool CardReaderSession::refillForCurrent()
{
    // Unlike showAllCards, each row keeps the classroom IP from the view.
    const auto rows = m_store.cardsOf(m_current.ip);
    m_list.clear();
    if (rows)
        for (const CardRow& r : *rows)
            m_list.append({r.card, r.teacher, r.roomIp, false});
    emit listChanged();
    return rows.has_value();
}

// --- import and export ---

CardReaderSession::ImportResult CardReaderSession::importSheet(const Sheet& sheet, const AskConflict& ask)
{
    // The importing status is shown only for a sheet of more than one row, and it is cleared
    // whatever the result.
    if (sheet.rows.size() > 1)
        emit statusChanged(kImporting);
    ImportResult result = importCardSheet(m_store, sheet, m_current, ask);
    // A partial import also refills the list, so the cards that did go in are shown.
    if (result.ok || result.imported > 0)
        refillForCurrent();
    emit statusChanged(QString());
    return result;
}

QList<QStringList> CardReaderSession::exportRows() const
{
    QList<QStringList> rows;
    // Every row is exported whether ticked or not, teacher first, in list order.
    for (const ListEntry& e : m_list.rows())
        rows.append({e.teacher, e.card});
    return rows;
}

// --- reception ---

bool CardReaderSession::acceptsFrom(const QString& sender, ReplyKind kind) const
{
    // The current classroom is accepted for every kind of reply; other senders only for
    // acknowledgements during a several-classroom write, and only when they are among its targets.
    if (sender == m_current.ip)
        return true;
    // Acknowledgements of a write to several classrooms come from each of them.
    if (kind == ReplyKind::Ack && m_op == Operation::SetSeveral)
        return std::any_of(m_targets.begin(), m_targets.end(), [&](const Classroom& r) { return r.ip == sender; });
    return false;
}

bool CardReaderSession::offer(const QByteArray& data, const QString& sender)
{
    // True means the dialog took the datagram; false leaves it to the console.
    const CardReply reply = parseReply(data);
    if (reply.kind == ReplyKind::None)
        return false;
    if (!acceptsFrom(sender, reply.kind))
        return false;
    switch (reply.kind) {
    case ReplyKind::Ack:
        // One acknowledgement per datagram sent to this reader: a repeated or late one
        // cannot stand for a chunk that has not gone out yet.
        if (m_op != Operation::None && m_op != Operation::Read) {
            int& acks = m_acks[sender];
            if (acks < m_sentChunks)
                ++acks;
        }
        else if (m_op == Operation::Read)
            m_answered = true;
        return true;
    case ReplyKind::NotResponding:
        // Any running operation ends as a failure; while idle the reply is simply taken.
        if (m_op != Operation::None)
            end(false, kNotResponding);
        return true;
    case ReplyKind::Recognised:
        return true;
    case ReplyKind::Empty:
        // Empty and listing replies outside a read are taken but ignored.
        if (m_op == Operation::Read)
            m_empty = true;
        return true;
    case ReplyKind::CardList:
        if (m_op == Operation::Read)
            handleCardList(reply);
        return true;
    case ReplyKind::Swipe:
        // Shown here, and handled by the console as every swipe is (recorded, the
        // classroom powered on).
        m_swipe = reply.swipe;
        return false;
    case ReplyKind::Malformed:
        // A broken listing from the reader is dropped; a broken swipe goes on as usual.
        return data.startsWith(QByteArray::fromHex("06CC"));
    case ReplyKind::None:
        break;
    }
    return false;
}

void CardReaderSession::onSwipeCopy()
{
    // Only a change is published, so the same card swiped twice in a row is shown once.
    if (m_swipe == m_shownSwipe)
        return;
    m_shownSwipe = m_swipe;
    emit swipeShown(m_shownSwipe);
}

} // namespace torvel::cards
