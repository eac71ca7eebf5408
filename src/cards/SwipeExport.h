#pragma once
// The swipe records of one classroom as a workbook (DIR/Template/ExportRecord.xlsx unless
// the operator chooses another file), sheet "demo" with the columns 教师, 卡号, 教室, 时间;
// all of them, or those of a range of days.

#include "data/Database.h"

#include <QDate>
#include <QString>
#include <functional>

namespace torvel::cards {

QString swipeExportPath();   // DIR/Template/ExportRecord.xlsx

// The days whose swipes are exported, both included; invalid dates: every swipe.
struct SwipeDays {
    QDate from, to;
    bool all() const { return !from.isValid() || !to.isValid(); }
};

enum class SwipeExportResult { Exported, NoClassroom, Failed, Cancelled };
// Writes every swipe of the classroom (its controller IP); an older file is replaced only
// when the new one is complete. error gets the reason of a failure.
// rows gets the number of swipes written; keepGoing (when given) is asked once the swipes
// are read, before the file is written: false ends the export there (Cancelled).
SwipeExportResult ExportSwipeRecords(const QString& roomIp, const QString& path, QString* error = nullptr,
                                     Database& db = Database::main(), int* rows = nullptr,
                                     const std::function<bool()>& keepGoing = {}, const SwipeDays& days = {});

// Texts of the console for the export.
inline const QString kSwipesExported = QStringLiteral("数据已经导出!");
inline const QString kSwipeExportNoClassroom = QStringLiteral("请先在列表中选择一个教室！");
inline const QString kSwipeExportFailed = QStringLiteral("刷卡记录导出失败：");
inline const QString kSwipeExportNoRows = QStringLiteral("该教室没有刷卡记录，文件中只有表头。");
inline const QString kSwipeExportNoRowsInDays = QStringLiteral("该教室在所选日期内没有刷卡记录，文件中只有表头。");

} // namespace torvel::cards
