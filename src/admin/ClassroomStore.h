#pragma once
// Classrooms and groups as the database holds them: KONGZHI rows (name, controller IP,
// module IP, group), the controller generation per controller IP in ZKKIND, the group
// names in zuming, and the one-name hand-over between a list dialog and the edit dialog
// it opens (GaiName). No widgets here; the administration and schedule dialogs use it.
//
// Every operation returns false (or an empty result) after a database failure, which the
// database layer has already reported; the caller then abandons its handler.

#include "data/Database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace torvel {

// One classroom as the lists show it.
struct ClassroomRow {
    QString group;      // KONGZHI.Tree
    QString name;
    QString ctlIp;
    QString moduleIp;   // KONGZHI.computer_ip, may be empty
    bool operator==(const ClassroomRow&) const = default;
};

// A child of the tree root: a group and the names of its classrooms in row order.
struct GroupNode {
    QString name;
    QStringList classrooms;
};

enum class AddGroupResult { Added, Empty, Exists, Failed };

class ClassroomStore {
public:
    explicit ClassroomStore(Database& db = Database::main()) : m_db(db) {}

    static QString rootText();              // "全部多媒体教室"
    static QString versionText(bool t410);  // "09版本" for T410, "10版本" for T730
    // Selected-row sentinel of the administration lists; only rows 0..255 count.
    static constexpr int kNoRow = 600;
    static bool isValidRow(int row) { return row >= 0 && row <= 255; }
    // Length of a text in GBK bytes (ASCII one byte, everything else two).
    static int gbkLength(const QString& text);
    // The canonical dotted form of an address the classic parser accepts ("10.1" gives
    // "10.0.0.1"), or an empty text when it does not parse or is 255.255.255.255.
    static QString canonicalIp(const QString& text);

    // The group tree: classrooms grouped by Tree in "order by Tree" order, then, when
    // withEmptyGroups is set, every zuming name not yet present.
    // byAddress: groups in the order their first classroom's address comes, classrooms by
    // address (ctl_ip); otherwise by group name.
    std::optional<QList<GroupNode>> groupTree(bool withEmptyGroups, bool byAddress = false);
    // Classroom rows in controller-IP order whose group or name equals nodeText; the
    // root text keeps every row.
    std::optional<QList<ClassroomRow>> listRows(const QString& nodeText);
    // The zuming names, sorted as the group drop-down shows them.
    std::optional<QStringList> groupNames();
    bool groupExists(const QString& name, bool* exists);

    // Deletes exactly the listed classroom: rows equal in name, controller IP, module IP
    // and group. Its ZKKIND row stays.
    bool deleteClassroom(const ClassroomRow& row);
    // Deletes the group's classrooms and its zuming rows.
    bool deleteGroup(const QString& group);
    AddGroupResult addGroup(const QString& name);

    // Name hand-over: the writers leave exactly one row.
    bool clearHandover();                       // "delete from GaiName"
    bool handOverForAdd();                      // an empty name: add mode
    bool handOverName(const QString& name);     // modify mode for this classroom
    std::optional<QString> readHandover();      // the name of the last row; "" for none

    // The classroom to modify: the row with this name and controller IP when ctlIpHint is
    // given and such a row exists, otherwise the last row with this name.
    std::optional<ClassroomRow> loadClassroom(const QString& name, const QString& ctlIpHint, bool* ok);
    // The ZKKIND text of the last row for this controller IP; "" when there is none.
    std::optional<QString> loadVersion(const QString& ctlIp);
    bool ctlIpExists(const QString& ctlIp, bool* exists);

    // Writes a classroom as a new row with every state column at 0, and makes ZKKIND hold
    // exactly one row for its controller IP. When replacing is given, that row is removed
    // first, and its ZKKIND row too unless another classroom still uses that controller;
    // the new row keeps its projector lifetime and used minutes. One transaction: a
    // failure leaves every row as it was.
    bool saveClassroom(const ClassroomRow& row, const QString& version, const std::optional<ClassroomRow>& replacing);

private:
    Database& m_db;
};

} // namespace torvel
