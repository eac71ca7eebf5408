#include "cards/CardImport.h"

#include "cards/CardProtocol.h"

#include <QElapsedTimer>
#include <QSqlDriver>
#include <utility>

namespace torvel::cards {

namespace {

// The transaction a run of rows is written in, and the cards written in it.
class Batch {
public:
    Batch(Database& db, int ms)
        : m_db(db), m_ms(ms), m_transactions(db.connection().driver()->hasFeature(QSqlDriver::Transactions))
    {
    }
    ~Batch()
    {
        if (m_open)
            m_db.rollback();
    }
    // Before a write. False: the transaction could not begin (the database is busy or gone).
    bool begin()
    {
        if (m_open || !m_transactions)
            return true;
        if (!m_db.beginTransaction())
            return false;
        m_open = true;
        m_age.start();
        return true;
    }
    // After a row's writes; a source without transactions has saved them already.
    void written(const QString& card, int* imported)
    {
        if (m_open)
            m_cards << card;
        else
            ++*imported;
    }
    bool due() const { return m_open && m_age.elapsed() >= m_ms; }
    // False: the database refused the commit; the batch is undone (undo() gives its cards).
    bool commit(int* imported)
    {
        if (!m_open)
            return true;
        m_open = false;
        if (!m_db.commit())
            return false;
        *imported += int(m_cards.size());
        m_cards.clear();
        return true;
    }
    // Undoes what the batch wrote and returns its cards.
    QStringList undo()
    {
        if (m_open)
            m_db.rollback();
        m_open = false;
        return std::exchange(m_cards, {});
    }

private:
    Database& m_db;
    const int m_ms;
    const bool m_transactions;
    bool m_open = false;
    QElapsedTimer m_age;
    QStringList m_cards;
};

} // namespace

ImportResult importCardSheet(CardStore& store, const Sheet& sheet, const Classroom& current, const AskConflict& ask,
                             const ImportStep& step, int batchMs)
{
    ImportResult result;
    const int teacherCol = columnOf(sheet, QStringLiteral("教师"));
    const int cardCol = columnOf(sheet, QStringLiteral("卡号"));
    if (teacherCol < 0 || cardCol < 0) {
        result.error = QStringLiteral("工作表中没有“教师”和“卡号”两列");
        return result;
    }
    Database& db = store.database();
    Batch batch(db, batchMs);
    const qint64 total = sheet.rows.size() - 1;
    qint64 done = 0;   // rows dealt with
    // The database refused something: the open batch is undone and the import stops. card:
    // the row being written, if any.
    auto refusedBy = [&](const QString& text, const QString& card = QString()) {
        result.error = QStringLiteral("Database error: ") + text;
        result.unsaved = batch.undo();
        if (!card.isEmpty() && !result.unsaved.contains(card))
            result.unsaved << card;
        result.notReached = total - done - (card.isEmpty() ? 0 : 1);
        return result;
    };

    bool overwriteAll = false;
    for (qsizetype r = 1; r < sheet.rows.size(); ++r) {
        done = r - 1;
        if (step && !step(done, total)) {
            if (!batch.commit(&result.imported))
                return refusedBy(db.lastError());
            result.cancelled = true;
            return result;
        }
        const SheetRow& row = sheet.rows[r];
        const QString teacher = row.value(teacherCol).text;
        const QString card = cardCellText(row.value(cardCol));
        if (teacher.isEmpty() && card.isEmpty())
            continue;
        if (!parseCardText(card)) {
            result.refused << card;
            continue;
        }
        const auto known = store.lookup(card, current.ip);
        if (!known)
            return refusedBy(db.lastError(), card);
        // A registered card of another owner is a conflict too, assigned or not.
        const bool otherOwner = known->registered && !known->owner.isEmpty() && known->owner != teacher;
        if ((known->exists || otherOwner) && !overwriteAll) {
            // What was written so far is saved before the operator is asked.
            if (!batch.commit(&result.imported))
                return refusedBy(db.lastError());
            const Conflict choice = ask ? ask(card, teacher) : Conflict::Skip;
            if (choice == Conflict::Skip)
                continue;
            overwriteAll = choice == Conflict::OverwriteAll;
        }
        if (!batch.begin())
            return refusedBy(QStringLiteral("无法开始写入（数据库正忙或已断开）"), card);
        const bool ok = known->exists ? store.importOverwrite(card, teacher, current, known->assignedHere)
                                      : store.importNew(card, teacher, current);
        if (!ok)
            return refusedBy(db.lastError(), card);
        batch.written(card, &result.imported);
        done = r;
        if (batch.due() && !batch.commit(&result.imported))
            return refusedBy(db.lastError());
    }
    done = total;
    if (!batch.commit(&result.imported))
        return refusedBy(db.lastError());
    if (step)
        step(total, total);
    result.ok = true;
    return result;
}

QString importResultText(const ImportResult& result)
{
    QString text;
    if (!result.error.isEmpty()) {
        text = result.error;
        if (!result.unsaved.isEmpty()) {
            // A batch holds a few hundred rows at most; the box names the first of them.
            constexpr int kNamed = 20;
            text += QStringLiteral("\n以下%1张卡未保存：%2").arg(result.unsaved.size())
                        .arg(result.unsaved.mid(0, kNamed).join(QStringLiteral("、")));
            if (result.unsaved.size() > kNamed)
                text += QStringLiteral("等");
        }
        if (result.notReached > 0)
            text += QStringLiteral("\n工作表中其后的%1行未导入。").arg(result.notReached);
        if (result.imported > 0)
            text += QStringLiteral("\n此前的%1条已保存。").arg(result.imported);
    } else if (result.cancelled) {
        text = QStringLiteral("卡号导入已取消，取消前已导入%1条。").arg(result.imported);
    } else {
        text = QStringLiteral("卡号数据导入成功!");
    }
    if (!result.refused.isEmpty())
        text += QStringLiteral("\n以下卡号无效（须为十位数字，且不大于4294967295），未导入：%1")
                    .arg(result.refused.join(QStringLiteral("、")));
    return text;
}

} // namespace torvel::cards
