#include "cards/CardImport.h"

#include "cards/CardProtocol.h"

namespace torvel::cards {

ImportResult importCardSheet(CardStore& store, const Sheet& sheet, const Classroom& current, const AskConflict& ask,
                             const ImportStep& step)
{
    ImportResult result;
    const int teacherCol = columnOf(sheet, QStringLiteral("教师"));
    const int cardCol = columnOf(sheet, QStringLiteral("卡号"));
    if (teacherCol < 0 || cardCol < 0) {
        result.error = QStringLiteral("工作表中没有“教师”和“卡号”两列");
        return result;
    }
    auto databaseError = [&] {
        result.error = QStringLiteral("Database error: ") + store.database().lastError();
        return result;
    };
    bool overwriteAll = false;
    const qint64 total = sheet.rows.size() - 1;
    for (qsizetype r = 1; r < sheet.rows.size(); ++r) {
        if (step && !step(r - 1, total)) {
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
            return databaseError();
        bool ok = true;
        // A registered card of another owner is a conflict too, assigned or not.
        const bool otherOwner = known->registered && !known->owner.isEmpty() && known->owner != teacher;
        if (!known->exists && !otherOwner) {
            ok = store.importNew(card, teacher, current);
        } else {
            Conflict choice = Conflict::OverwriteAll;
            if (!overwriteAll) {
                choice = ask ? ask(card, teacher) : Conflict::Skip;
                if (choice == Conflict::OverwriteAll)
                    overwriteAll = true;
            }
            if (choice == Conflict::Skip)
                continue;
            ok = known->exists ? store.importOverwrite(card, teacher, current, known->assignedHere)
                               : store.importNew(card, teacher, current);
        }
        if (!ok)
            return databaseError();
        ++result.imported;
    }
    if (step)
        step(total, total);
    result.ok = true;
    return result;
}

} // namespace torvel::cards
