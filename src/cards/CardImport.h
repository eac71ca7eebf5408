#pragma once
// Importing a card list (sheet "sheet1" with the columns 教师 and 卡号) into the card
// register and the current classroom's assignments. No widgets: the question about a card
// that is registered already is asked through a callback.
//
// The rows are written in short transactions of the store's connection, so that the
// console's own writes (swipes, the live state) never wait long for the import: one begins
// before the first write after a commit and is committed once it is batchMs old, before
// each question (nothing is held open while the operator thinks) and at the end. A batch
// the database refuses, at a statement or at its commit, is undone whole and the import
// stops there, naming what was not saved.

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
    int imported = 0;         // rows saved
    QStringList refused;      // card texts that are not valid cards
    QStringList unsaved;      // cards of the batch the database refused: not saved
    qint64 notReached = 0;    // rows after that failure, not imported
};

// Called before each row and at the end with the rows done and the rows in all; false
// stops the import (cancelled) after committing what was written.
using ImportStep = std::function<bool(qint64 done, qint64 total)>;

constexpr int kImportBatchMs = 20;
ImportResult importCardSheet(CardStore& store, const Sheet& sheet, const Classroom& current, const AskConflict& ask,
                             const ImportStep& step = {}, int batchMs = kImportBatchMs);

// What the operator is told at the end: "卡号数据导入成功!", the cancellation, or the
// database error with what was not saved; the refused card texts follow.
QString importResultText(const ImportResult& result);

} // namespace torvel::cards
