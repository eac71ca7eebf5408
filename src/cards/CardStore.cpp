/*
 * Database access for the card dialogs: the card register ka_tab, the card-to-classroom
 * assignments in ka_manage, and the views VIEW_CARDINFO and V_SHUAKA, some of them read by column
 * position. Each method opens its own query or statement on m_db. A failed query or statement
 * comes back as nullopt, false or SaveResult::Failed, while an empty result is a valid answer.
 * Reading cards from a reader registers them and assigns them to the classroom, imports set owners
 * and add assignments, and the teacher editor renumbers, saves and deletes register rows.
 */
#include "cards/CardStore.h"

namespace torvel::cards {

namespace {
// VIEW_CARDINFO by position.
enum ViewCol { vRoomIp = 2, vCard = 5, vTeacher = 6 };
} // namespace

// An empty string means no classroom has that name, and nullopt means the query failed; with
// several matches the first row wins.
std::optional<QString> CardStore::controllerIpOf(const QString& name)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select ctl_ip from KONGZHI where name=?"), {name});
    if (!c.ok())
        return std::nullopt;
    QString ip = c.IsEnd() ? QString() : c.GetText(0);
    c.Close();
    return ip;
}

std::optional<QString> CardStore::recordReadCard(const QString& card, const Classroom& room, bool inList)
{
    bool exists = false;
    if (!cardExists(card, &exists))
        return std::nullopt;
    // An unknown card is registered without an owner before its assignment is handled.
    if (!exists && !m_db.ExecuteStatement(QStringLiteral("insert into ka_tab (kahao) values (?)"), {card}))
        return std::nullopt;
    // The update touches every assignment row of the card, in every classroom, not only the
    // current one.
    auto markLoaded = [&] {
        return m_db.ExecuteStatement(QStringLiteral("update ka_manage set MState=? where cardid=?"),
                                     {kAssignmentState, card});
    };
    if (inList) {
        if (!markLoaded())
            return std::nullopt;
        // A card already listed returns an empty teacher; the session only re-ticks such a card
        // and does not use it.
        return QString();
    }
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from VIEW_CARDINFO where kahao=?"), {card});
    if (!c.ok())
        return std::nullopt;
    QString teacher;
    bool here = false;
    // With several view rows the owner comes from the last one; here is set if any row belongs to
    // this classroom's IP.
    for (; !c.IsEnd(); c.MoveNext()) {
        teacher = c.GetText(vTeacher);
        if (c.GetText(vRoomIp) == room.ip)
            here = true;
    }
    c.Close();
    if (teacher.isEmpty()) {
        // A card without assignments still has its owner in the register.
        Cursor t = m_db.OpenQuery(QStringLiteral("select name from ka_tab where kahao=?"), {card});
        if (!t.ok())
            return std::nullopt;
        if (!t.IsEnd())
            teacher = t.GetText(0);
        t.Close();
    }
    // A card already assigned here only has its state updated; otherwise a new assignment row for
    // this classroom is added. For example, a card assigned to rooms A and B and read in C gets a
    // third row.
    const bool ok = here ? markLoaded()
                         : m_db.ExecuteStatement(QStringLiteral("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) "
                                                                "values (?, ?, ?, ?, ?)"),
                                                 {card, room.name, room.ip, kAssignmentMemo, kAssignmentState});
    if (!ok)
        return std::nullopt;
    return teacher;
}

bool CardStore::deleteAssignmentsOf(const QString& roomIp)
{
    return m_db.ExecuteStatement(QStringLiteral("delete from ka_manage where RoomIP=?"), {roomIp});
}

std::optional<QList<CardRow>> CardStore::allCards()
{
    // distinct applies to the whole (card, name) pair, so a card shown with different names in the
    // view appears once per name; the room IP is left empty.
    Cursor c = m_db.OpenQuery(QStringLiteral("select distinct(kahao), name from VIEW_CARDINFO"));
    if (!c.ok())
        return std::nullopt;
    QList<CardRow> rows;
    for (; !c.IsEnd(); c.MoveNext())
        rows.append({c.GetText(0), c.GetText(1), QString()});
    c.Close();
    return rows;
}

std::optional<QList<CardRow>> CardStore::cardsOf(const QString& roomIp)
{
    // One row per view row of that classroom, so a card with several assignment rows there appears
    // several times.
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from VIEW_CARDINFO where RoomIP=?"), {roomIp});
    if (!c.ok())
        return std::nullopt;
    QList<CardRow> rows;
    for (; !c.IsEnd(); c.MoveNext())
        rows.append({c.GetText(vCard), c.GetText(vTeacher), c.GetText(vRoomIp)});
    c.Close();
    return rows;
}

std::optional<CardStore::Known> CardStore::lookup(const QString& card, const QString& roomIp)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from VIEW_CARDINFO where kahao=?"), {card});
    if (!c.ok())
        return std::nullopt;
    // exists means at least one view row; the owner is taken from the last row, and assignedHere
    // is set if any row is for roomIp.
    Known k;
    for (; !c.IsEnd(); c.MoveNext()) {
        k.exists = true;
        k.owner = c.GetText(vTeacher);
        if (c.GetText(vRoomIp) == roomIp)
            k.assignedHere = true;
    }
    c.Close();
    // registered is set only when the view has no row but the register does.
    if (!k.exists) {
        // In the register without an assignment: its owner counts all the same.
        Cursor r = m_db.OpenQuery(QStringLiteral("select name from ka_tab where kahao=?"), {card});
        if (!r.ok())
            return std::nullopt;
        if (!r.IsEnd()) {
            k.registered = true;
            k.owner = r.GetText(0);
        }
        r.Close();
    }
    return k;
}

bool CardStore::importNew(const QString& card, const QString& teacher, const Classroom& room)
{
    // A card in the register without assignments keeps one register row.
    bool exists = false;
    if (!cardExists(card, &exists))
        return false;
    // The owner is set on the existing register row or a new one is inserted; either way a new
    // assignment to the classroom follows.
    const bool registered =
        exists ? m_db.ExecuteStatement(QStringLiteral("update ka_tab set name=? where kahao=?"), {teacher, card})
               : m_db.ExecuteStatement(QStringLiteral("insert into ka_tab (kahao, name) values (?, ?)"), {card, teacher});
    // The assignment is added only after the register write succeeded; the two statements are
    // separate, so a failed insert leaves the register change in place.
    return registered &&
           m_db.ExecuteStatement(QStringLiteral("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values (?, ?, ?, ?, ?)"),
                                 {card, room.name, room.ip, kAssignmentMemo, kAssignmentState});
}

bool CardStore::importOverwrite(const QString& card, const QString& teacher, const Classroom& room, bool assignedHere)
{
    // The owner is replaced first; a new assignment is added only when the card is not already
    // assigned to this classroom.
    if (!m_db.ExecuteStatement(QStringLiteral("update ka_tab set name=? where kahao=?"), {teacher, card}))
        return false;
    if (assignedHere)
        return true;
    return m_db.ExecuteStatement(QStringLiteral("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values (?, ?, ?, ?, ?)"),
                                 {card, room.name, room.ip, kAssignmentMemo, kAssignmentState});
}

std::optional<QList<TeacherRow>> CardStore::teachers()
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from ka_tab order by name"));
    if (!c.ok())
        return std::nullopt;
    QList<TeacherRow> rows;
    // Each TeacherRow is built from register columns 1, 0 and 2 in that order, sorted by name.
    for (; !c.IsEnd(); c.MoveNext())
        rows.append({c.GetText(1), c.GetText(0), c.GetText(2)});
    c.Close();
    return rows;
}

std::optional<TeacherRow> CardStore::teacherByCard(const QString& card)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from ka_tab where kahao=?"), {card});
    if (!c.ok())
        return std::nullopt;
    TeacherRow row;
    // A card not in the register yields a default row rather than nullopt.
    for (; !c.IsEnd(); c.MoveNext())
        row = {c.GetText(1), c.GetText(0), c.GetText(2)};
    c.Close();
    return row;
}

bool CardStore::cardExists(const QString& card, bool* exists)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select kahao from ka_tab where kahao=?"), {card});
    // On a failed query *exists is left untouched and false is returned.
    if (!c.ok())
        return false;
    *exists = !c.IsEnd();
    c.Close();
    return true;
}

CardStore::SaveResult CardStore::saveTeacher(const TeacherRow& row, const QString& originalCard, bool addMode)
{
    bool exists = false;
    if (!cardExists(row.card, &exists))
        return SaveResult::Failed;
    // Renumbering applies only when editing an existing card and the number has changed.
    const bool renumber = !addMode && !originalCard.isEmpty() && originalCard != row.card;
    if (renumber) {
        // A target number already in the register is refused before anything is written.
        if (exists)
            return SaveResult::CardTaken;
        bool originalExists = false;
        if (!cardExists(originalCard, &originalExists))
            return SaveResult::Failed;
        if (originalExists) {
            // The card's classroom assignments move with its number, all or nothing; the
            // swipe history keeps the number it was swiped with.
            Transaction t(m_db);
            const bool moved =
                m_db.ExecuteStatement(QStringLiteral("update ka_tab set kahao=?, name=?, beizhu=? where kahao=?"),
                                      {row.card, row.name, row.note, originalCard})
                && m_db.ExecuteStatement(QStringLiteral("update ka_manage set cardid=? where cardid=?"),
                                         {row.card, originalCard})
                && t.commit();
            return moved ? SaveResult::Saved : SaveResult::Failed;
        }
    }
    // Reached for plain saves, and also for a renumber whose original card is no longer in the
    // register, which then inserts the new number as a fresh card.
    const bool ok = exists ? m_db.ExecuteStatement(QStringLiteral("update ka_tab set name=?, beizhu=? where kahao=?"),
                                                   {row.name, row.note, row.card})
                           : m_db.ExecuteStatement(QStringLiteral("insert into ka_tab (kahao, name, beizhu) values (?, ?, ?)"),
                                                   {row.card, row.name, row.note});
    if (!ok)
        return SaveResult::Failed;
    // Only add mode makes sure the card has an assignment row.
    if (!addMode)
        return SaveResult::Saved;
    Cursor c = m_db.OpenQuery(QStringLiteral("select cardid from ka_manage where cardid=?"), {row.card});
    if (!c.ok())
        return SaveResult::Failed;
    const bool assigned = !c.IsEnd();
    c.Close();
    if (assigned)
        return SaveResult::Saved;
    // A card with no assignment gets one with empty room name and room IP.
    return m_db.ExecuteStatement(QStringLiteral("insert into ka_manage (cardid, RoomName, RoomIP, memo, MState) values (?, ?, ?, ?, ?)"),
                                 {row.card, QStringLiteral(""), QStringLiteral(""), kAssignmentMemo, kAssignmentState})
               ? SaveResult::Saved
               : SaveResult::Failed;
}

bool CardStore::deleteTeacher(const QString& name)
{
    // Assignments of every card owned by that name are deleted first, then the register rows; two
    // teachers sharing a name are both removed.
    return m_db.ExecuteStatement(QStringLiteral("delete from ka_manage where cardid in (select kahao from ka_tab where name=?)"),
                                 {name}) &&
           m_db.ExecuteStatement(QStringLiteral("delete from ka_tab where name=?"), {name});
}

// Only the register is emptied; ka_manage rows stay.
bool CardStore::deleteAllTeachers() { return m_db.ExecuteStatement(QStringLiteral("delete from ka_tab ")); }

std::optional<QList<QStringList>> CardStore::swipesOf(const QString& roomIp, const QDate& from, const QDate& to)
{
    // The swipe time is stored as "yyyy-MM-dd hh:mm:ss", so a day's swipes sort between
    // its date and the next day's.
    const bool days = from.isValid() && to.isValid();
    // If either date is invalid, every swipe of the room is returned; otherwise the upper bound is
    // the day after to, so swipes on the last day are included.
    Cursor c = days ? m_db.OpenQuery(QStringLiteral("select *from V_SHUAKA where room=? and opentime>=? and opentime<?"),
                                     {roomIp, from.toString(Qt::ISODate), to.addDays(1).toString(Qt::ISODate)})
                    : m_db.OpenQuery(QStringLiteral("select *from V_SHUAKA where room=?"), {roomIp});
    if (!c.ok())
        return std::nullopt;
    QList<QStringList> rows;
    for (; !c.IsEnd(); c.MoveNext())
        rows.append({c.GetText(3), c.GetText(1), c.GetText(0), c.GetText(4)});
    c.Close();
    return rows;
}

} // namespace torvel::cards
