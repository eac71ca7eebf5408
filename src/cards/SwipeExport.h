#pragma once
// The swipe records of one classroom as the workbook DIR/Template/ExportRecord.xlsx,
// sheet "demo" with the columns 教师, 卡号, 教室, 时间.

#include "data/Database.h"

#include <QString>

namespace torvel::cards {

QString swipeExportPath();   // DIR/Template/ExportRecord.xlsx

enum class SwipeExportResult { Exported, NoClassroom, Failed };
// Writes every swipe of the classroom (its controller IP); an older file is replaced only
// when the new one is complete. error gets the reason of a failure.
SwipeExportResult ExportSwipeRecords(const QString& roomIp, const QString& path, QString* error = nullptr,
                                     Database& db = Database::main());

// Texts of the console for the export.
inline const QString kSwipesExported = QStringLiteral("数据已经导出!");
inline const QString kSwipeExportNoClassroom = QStringLiteral("请先在列表中选择一个教室！");
inline const QString kSwipeExportFailed = QStringLiteral("刷卡记录导出失败：");

} // namespace torvel::cards
