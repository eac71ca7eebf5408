/*
 * Collapses a stream of failures into one replaceable notice. The state lives in a shared object,
 * so the close callback handed to Notices can reach it through a weak pointer. A generation number
 * lets that callback ignore closes that belong to an earlier notice. databaseErrorNotice is one
 * process-wide instance, and reportDatabaseErrorsAsNotice makes it a database's error reporter.
 */
#include "data/CoalescedNotice.h"

#include "data/Database.h"

namespace torvel {

struct CoalescedNotice::State {
    Notices::Kind kind;
    QString caption;
    bool open = false;
    int key = 0;
    int generation = 0;     // which notice a `closed` callback belongs to
    int count = 0;
    QString text;
};

CoalescedNotice::CoalescedNotice(Notices::Kind kind, QString caption) : m_state(std::make_shared<State>())
{
    m_state->kind = kind;
    m_state->caption = std::move(caption);
}

CoalescedNotice::~CoalescedNotice() = default;

QString CoalescedNotice::compose(const QString& text, int count)
{
    // One failure shows the text unchanged; a count of 3 appends a line giving 3 as the number of
    // failures.
    if (count <= 1)
        return text;
    return text + QStringLiteral("\n\n自此提示出现以来共有 %1 条语句失败。").arg(count);
}

void CoalescedNotice::post(const QString& text)
{
    State& s = *m_state;
    if (s.open) {
        ++s.count;
        s.text = compose(text, s.count);
        // The open notice's text is replaced in place under the key showReplaceable returned; no
        // new box is shown.
        notices().replaceText(s.key, s.text);
        return;
    }
    s.open = true;
    s.count = 1;
    s.text = compose(text, 1);
    const int generation = ++s.generation;
    // The notice may be dismissed before showReplaceable returns (notices that cannot wait
    // for anyone close at once), so the state is set first and the callback finds it.
    std::weak_ptr<State> weak = m_state;
    const int key = notices().showReplaceable(s.kind, s.text, s.caption, [weak, generation] {
        // The lock fails once the CoalescedNotice is gone, and a generation mismatch means the
        // close belongs to an earlier notice; both leave the state alone.
        if (auto st = weak.lock(); st && st->generation == generation) {
            st->open = false;
            st->count = 0;
        }
    });
    // If the notice was already closed during showReplaceable, its key is not stored, and the next
    // post opens a fresh notice.
    if (s.open && s.generation == generation)
        s.key = key;
}

bool CoalescedNotice::isOpen() const { return m_state->open; }
// A closed notice reports 0 and empty text, even though the stored fields may still hold values.
int CoalescedNotice::count() const { return m_state->open ? m_state->count : 0; }
QString CoalescedNotice::text() const { return m_state->open ? m_state->text : QString(); }

CoalescedNotice& databaseErrorNotice()
{
    static CoalescedNotice notice(Notices::Kind::Critical);
    return notice;
}

void reportDatabaseErrorsAsNotice(Database& db)
{
    db.setErrorReporter([](const QString& text) { databaseErrorNotice().post(text); });
}

} // namespace torvel
