#pragma once
// One notice for a stream of errors: the first error opens it, each later one (while the
// operator has not dismissed it) replaces its text with the latest error and a count of the
// failures since it opened. A stream of errors therefore never stacks up boxes.

#include "data/Notices.h"

#include <QString>
#include <memory>

namespace torvel {

class Database;

class CoalescedNotice {
public:
    explicit CoalescedNotice(Notices::Kind kind = Notices::Kind::Critical, QString caption = QString());
    ~CoalescedNotice();
    CoalescedNotice(const CoalescedNotice&) = delete;
    CoalescedNotice& operator=(const CoalescedNotice&) = delete;

    // One more failure with this text.
    void post(const QString& text);

    bool isOpen() const;
    int count() const;          // failures since the open notice appeared; 0 when none is open
    QString text() const;       // what the open notice shows now

    // The text shown for `count` failures, the latest with the driver's `text`.
    static QString compose(const QString& text, int count);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The notice every error of the main database goes to.
CoalescedNotice& databaseErrorNotice();
// Sends the errors of `db` to databaseErrorNotice().
void reportDatabaseErrorsAsNotice(Database& db);

} // namespace torvel
