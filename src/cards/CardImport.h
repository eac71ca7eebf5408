#pragma once
// Importing a card list (sheet "sheet1" with the columns 教师 and 卡号) into the card
// register and the current classroom's assignments. No widgets: the question about a card
// that is registered already is asked through a callback.

#include "cards/CardStore.h"
#include "cards/Workbook.h"

#include <QStringList>
#include <functional>

namespace torvel::cards {

enum class Conflict { OverwriteAll, OverwriteOne, Skip };
using AskConflict = std::function<Conflict(const QString& card, const QString& teacher)>;

struct ImportResult {
    bool ok = false;          // false: stopped by a database error or an unreadable sheet
    bool cancelled = false;   // stopped by the operator; what was imported before stays
    QString error;            // its text
    int imported = 0;
    QStringList refused;      // card texts that are not valid cards
};

// Called after each row with the rows done and the rows in all; false stops the import
// (cancelled). Also the moment to commit a batch.
using ImportStep = std::function<bool(qint64 done, qint64 total)>;

ImportResult importCardSheet(CardStore& store, const Sheet& sheet, const Classroom& current, const AskConflict& ask,
                             const ImportStep& step = {});

} // namespace torvel::cards
