/*
 * Turns KONGZHI, zuming, ZKKIND and GaiName rows into the store's results through Database queries
 * and statements, and returns nullopt or false as soon as a query or statement fails. Reads walk a
 * Cursor to its end. rowAt and identity fix how a row's columns map to ClassroomRow and how the
 * same classroom is matched again later. Writes that touch more than one row run inside a
 * Transaction and commit only after every step succeeded. saveClassroom reuses deleteClassroom and
 * ctlIpExists inside its own transaction.
 */
#include "admin/ClassroomStore.h"

#include "data/Ipv4.h"

#include <QHostAddress>
#include <algorithm>

namespace torvel {

namespace {

// Identity of one listed classroom; NULL columns compare as empty texts.
const char* const kSameClassroom =
    " where coalesce(name,'') = ? and coalesce(ctl_ip,'') = ? and coalesce(computer_ip,'') = ?"
    " and coalesce(Tree,'') = ?";

// A null text would bind as NULL; the console's values are texts, empty or not.
QString text(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// The order is name, controller IP, module IP, group. It matches both the placeholders of
// kSameClassroom and the first four value placeholders of the KONGZHI insert in saveClassroom, so
// reordering it breaks both.
QVariantList identity(const ClassroomRow& r) { return {text(r.name), text(r.ctlIp), text(r.moduleIp), text(r.group)}; }

// Reads the cursor's current row. Column 26 goes to group, 1 to name, 2 to ctlIp and 3 to
// moduleIp, in the order of ClassroomRow's members.
ClassroomRow rowAt(const Cursor& c)
{
    return {c.GetText(26), c.GetText(1), c.GetText(2), c.GetText(3)};
}

} // namespace

QString ClassroomStore::rootText() { return QStringLiteral("全部多媒体教室"); }

QString ClassroomStore::versionText(bool t410) { return t410 ? QStringLiteral("09版本") : QStringLiteral("10版本"); }

// Counts per UTF-16 unit: "ab中" gives 1 + 1 + 2 = 4. A character outside the basic plane is two
// units, so it counts 4.
int ClassroomStore::gbkLength(const QString& text)
{
    int n = 0;
    for (const QChar ch : text)
        n += ch.unicode() < 0x80 ? 1 : 2;
    return n;
}

// Checks with isValidIpv4 first, so parseIpv4's result is dereferenced only for text that passed.
// QHostAddress then prints the dotted form.
QString ClassroomStore::canonicalIp(const QString& text)
{
    if (!isValidIpv4(text))
        return {};
    return QHostAddress(*parseIpv4(text)).toString();
}

std::optional<QList<GroupNode>> ClassroomStore::groupTree(bool withEmptyGroups, bool byAddress)
{
    QList<GroupNode> groups;
    // Searches linearly by name. The returned pointer points into groups, so it is used only
    // before the next append, which may move the elements.
    auto find = [&](const QString& name) -> GroupNode* {
        for (GroupNode& g : groups)
            if (g.name == name)
                return &g;
        return nullptr;
    };
    // This order decides the group order, because a group is created at its first row. Example
    // with byAddress: rows A/.3, B/.5, A/.7 give A with two classrooms, then B.
    Cursor c = m_db.OpenQuery(byAddress ? QStringLiteral("select *from KONGZHI order by ctl_ip")
                                        : QStringLiteral("select *from KONGZHI order by Tree"));
    if (!c.ok())
        return std::nullopt;
    for (; !c.IsEnd(); c.MoveNext()) {
        const QString tree = c.GetText(26);
        GroupNode* g = find(tree);
        if (!g) {
            groups.append(GroupNode{tree, {}});
            g = &groups.last();
        }
        g->classrooms.append(c.GetText(1));
    }
    // Closed before the zuming query is opened.
    c.Close();
    // zuming names come after every group that has classrooms, in name order. A name already
    // created from KONGZHI is not added again.
    if (withEmptyGroups) {
        Cursor z = m_db.OpenQuery(QStringLiteral("select *from zuming order by name"));
        if (!z.ok())
            return std::nullopt;
        for (; !z.IsEnd(); z.MoveNext()) {
            const QString name = z.GetText(0);
            if (!find(name))
                groups.append(GroupNode{name, {}});
        }
    }
    return groups;
}

std::optional<QList<ClassroomRow>> ClassroomStore::listRows(const QString& nodeText)
{
    QList<ClassroomRow> rows;
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from KONGZHI order by ctl_ip"));
    if (!c.ok())
        return std::nullopt;
    for (; !c.IsEnd(); c.MoveNext()) {
        const ClassroomRow r = rowAt(c);
        // A node matches by group or by classroom name. A classroom node therefore lists every row
        // with that name, in any group, and the root keeps all rows.
        if (nodeText == rootText() || nodeText == r.group || nodeText == r.name)
            rows.append(r);
    }
    return rows;
}

std::optional<QStringList> ClassroomStore::groupNames()
{
    QStringList names;
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from zuming"));
    if (!c.ok())
        return std::nullopt;
    for (; !c.IsEnd(); c.MoveNext())
        names.append(c.GetText(0));
    // Sorted here with a locale-aware comparison rather than by the query, so the order follows
    // the user's locale.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    return names;
}

bool ClassroomStore::groupExists(const QString& name, bool* exists)
{
    // When the query fails, false is returned and *exists keeps whatever the caller had set.
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from zuming where name = ?"), {text(name)});
    if (!c.ok())
        return false;
    *exists = !c.IsEnd();
    return true;
}

bool ClassroomStore::deleteClassroom(const ClassroomRow& row)
{
    return m_db.ExecuteStatement(QStringLiteral("delete from KONGZHI") + QLatin1String(kSameClassroom), identity(row));
}

bool ClassroomStore::deleteGroup(const QString& group)
{
    // && stops at the first failure, so zuming is only touched after the group's classrooms were
    // deleted.
    return m_db.ExecuteStatement(QStringLiteral("delete from KONGZHI where Tree = ?"), {text(group)})
        && m_db.ExecuteStatement(QStringLiteral("delete from zuming where name = ?"), {text(group)});
}

AddGroupResult ClassroomStore::addGroup(const QString& name)
{
    // An empty name is refused before any database access. An existing name gives Exists without
    // writing anything.
    if (name.isEmpty())
        return AddGroupResult::Empty;
    bool exists = false;
    if (!groupExists(name, &exists))
        return AddGroupResult::Failed;
    if (exists)
        return AddGroupResult::Exists;
    if (!m_db.ExecuteStatement(QStringLiteral("insert into zuming ([name]) values (?)"), {text(name)}))
        return AddGroupResult::Failed;
    return AddGroupResult::Added;
}

bool ClassroomStore::clearHandover() { return m_db.ExecuteStatement(QStringLiteral("delete from GaiName")); }

// The hand-over holds exactly one row: readers take "the last row returned", and row
// order is insertion order on no engine one can rely on.
bool ClassroomStore::handOverForAdd() { return handOverName(QStringLiteral("")); }

bool ClassroomStore::handOverName(const QString& name)
{
    // Both statements run inside tx, and the && chain skips the commit when the delete or the
    // insert failed.
    Transaction tx(m_db);
    return m_db.ExecuteStatement(QStringLiteral("delete from GaiName"))
        && m_db.ExecuteStatement(QStringLiteral("insert into GaiName ([name]) values (?)"), {text(name)})
        && tx.commit();
}

std::optional<QString> ClassroomStore::readHandover()
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from GaiName"));
    if (!c.ok())
        return std::nullopt;
    QString name;
    // Keeps column 0 of the last row. With no rows the name stays empty, which is also what add
    // mode hands over.
    for (; !c.IsEnd(); c.MoveNext())
        name = c.GetText(0);
    return name;
}

std::optional<ClassroomRow> ClassroomStore::loadClassroom(const QString& name, const QString& ctlIpHint, bool* ok)
{
    *ok = false;
    std::optional<ClassroomRow> last, exact;
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from KONGZHI where name = ?"), {text(name)});
    if (!c.ok())
        return std::nullopt;
    for (; !c.IsEnd(); c.MoveNext()) {
        last = rowAt(c);
        if (!ctlIpHint.isEmpty() && last->ctlIp == ctlIpHint)
            exact = last;
    }
    *ok = true;
    return exact ? exact : last;
}

std::optional<QString> ClassroomStore::loadVersion(const QString& ctlIp)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from ZKKIND where IPADDR = ?"), {text(ctlIp)});
    if (!c.ok())
        return std::nullopt;
    QString version;
    // Takes column 1 of the last matching row; with no row the text stays empty.
    for (; !c.IsEnd(); c.MoveNext())
        version = c.GetText(1);
    return version;
}

bool ClassroomStore::ctlIpExists(const QString& ctlIp, bool* exists)
{
    Cursor c = m_db.OpenQuery(QStringLiteral("select *from KONGZHI where ctl_ip = ?"), {text(ctlIp)});
    if (!c.ok())
        return false;
    *exists = !c.IsEnd();
    return true;
}

bool ClassroomStore::saveClassroom(const ClassroomRow& row, const QString& version,
                                   const std::optional<ClassroomRow>& replacing)
{
    // All or nothing: a failed insert leaves the classroom as it was.
    Transaction tx(m_db);
    // The projector's lifetime and used minutes belong to the classroom, not to its row.
    QString lifetime = QStringLiteral("0"), used = QStringLiteral("0");
    // When a row is replaced, its lifetime and minutes are read before it is deleted. If that row
    // is not found, both stay "0".
    if (replacing) {
        Cursor c = m_db.OpenQuery(QStringLiteral("select shouming, shijian from KONGZHI") + QLatin1String(kSameClassroom),
                                  identity(*replacing));
        if (!c.ok())
            return false;
        if (!c.IsEnd()) {
            lifetime = text(c.GetText(0));
            used = text(c.GetText(1));
        }
        // Closed before deleteClassroom runs statements on the same table.
        c.Close();
        if (!deleteClassroom(*replacing))
            return false;
        // The old controller's generation goes with it, unless another classroom still
        // sits on that controller.
        bool shared = false;
        // Checked after the delete, so the replaced row no longer counts itself. Only another
        // classroom on that controller keeps its ZKKIND row.
        if (!ctlIpExists(replacing->ctlIp, &shared))
            return false;
        if (!shared
            && !m_db.ExecuteStatement(QStringLiteral("delete from ZKKIND where IPADDR = ?"), {text(replacing->ctlIp)}))
            return false;
    }
    const bool inserted = m_db.ExecuteStatement(
        QStringLiteral("insert into KONGZHI (lianjie,name,ctl_ip,computer_ip,Tree,kaiji,tou,video,[note],tai,"
                       "chuanglian,dengguang1,dengguang2,luxiang,luyin,meiti,moni,shuzi,yinmu,shouming,shijian) "
                       "values ('0',?,?,?,?,'0','0','0','0','0','0','0','0','0','0','0','0','0','0',?,?)"),
        identity(row) + QVariantList{lifetime, used});
    // One generation per controller: a row left behind by an earlier delete is replaced.
    return inserted
        && m_db.ExecuteStatement(QStringLiteral("delete from ZKKIND where IPADDR = ?"), {text(row.ctlIp)})
        && m_db.ExecuteStatement(QStringLiteral("insert into ZKKIND (IPADDR, ZKKIND) values (?, ?)"),
                                 {text(row.ctlIp), version})
        && tx.commit();
}

} // namespace torvel
