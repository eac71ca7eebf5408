#pragma once
// The card register and its classroom assignments as the database holds them: ka_tab
// (card, teacher, note), ka_manage (which card is stored in which classroom's reader),
// the view VIEW_CARDINFO joining both, and the swipe records of V_SHUAKA. No widgets.
//
// Every operation returns false (or nothing) after a database failure, which the
// database layer has already reported; the caller abandons its handler.

#include "data/Database.h"

#include <QDate>
#include <QList>
#include <QString>
#include <optional>

namespace torvel::cards {

// One row of the card working list or of an exported card list.
struct CardRow {
    QString card;       // ten digits
    QString teacher;
    QString roomIp;     // not always filled
    bool operator==(const CardRow&) const = default;
};

// One row of the teacher roster.
struct TeacherRow {
    QString name, card, note;
    bool operator==(const TeacherRow&) const = default;
};

// Where a classroom's reader is.
struct Classroom {
    QString name, ip;
};

class CardStore {
public:
    explicit CardStore(Database& db = Database::main()) : m_db(db) {}
    Database& database() const { return m_db; }

    // Controller IP of the classroom of this name; "" when there is none.
    std::optional<QString> controllerIpOf(const QString& name);

    // A card read out of the current classroom's reader: adds it to ka_tab when missing,
    // and records it in the classroom (sets MState of its rows, or inserts the assignment).
    // inList: the card is already in the working list (only MState is set). Returns the
    // teacher's name ("" for none).
    std::optional<QString> recordReadCard(const QString& card, const Classroom& room, bool inList);

    // Removes every assignment of the classroom.
    bool deleteAssignmentsOf(const QString& roomIp);
    // Every card with its teacher (distinct pairs).
    std::optional<QList<CardRow>> allCards();
    // The cards assigned to a classroom, with their teacher and the classroom's IP.
    std::optional<QList<CardRow>> cardsOf(const QString& roomIp);

    // --- import ---
    struct Known {
        bool exists = false;         // the card has an assignment row
        bool assignedHere = false;   // one of them is the current classroom
        bool registered = false;     // no assignment, but a register row (owner: its name)
        QString owner;               // its teacher
    };
    std::optional<Known> lookup(const QString& card, const QString& roomIp);
    // A new card: ka_tab row and the assignment to the classroom.
    bool importNew(const QString& card, const QString& teacher, const Classroom& room);
    // A known card taken over from the file: its teacher renamed, assigned here if not yet.
    bool importOverwrite(const QString& card, const QString& teacher, const Classroom& room, bool assignedHere);

    // --- teacher roster ---
    std::optional<QList<TeacherRow>> teachers();          // ordered by name
    std::optional<TeacherRow> teacherByCard(const QString& card);
    bool cardExists(const QString& card, bool* exists);
    enum class SaveResult { Saved, CardTaken, Failed };
    // Saves one entry. originalCard: the card of the row being modified ("" in add mode);
    // when the card was changed that row is updated in place. In add mode a card without
    // any assignment also gets one unassigned ka_manage row.
    SaveResult saveTeacher(const TeacherRow& row, const QString& originalCard, bool addMode);
    // Every card of the teacher, with their assignments.
    bool deleteTeacher(const QString& name);
    bool deleteAllTeachers();

    // --- swipe records ---
    // Swipes of one classroom as exported: teacher, card, classroom, time; with two valid
    // dates, only those of the days from `from` to `to`, both included.
    std::optional<QList<QStringList>> swipesOf(const QString& roomIp, const QDate& from = {}, const QDate& to = {});

private:
    Database& m_db;
};

// Values every assignment written here carries.
inline const QString kAssignmentMemo = QStringLiteral("3");
inline const QString kAssignmentState = QStringLiteral("1");

} // namespace torvel::cards
