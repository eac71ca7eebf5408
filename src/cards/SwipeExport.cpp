/*
 * Reads one classroom's swipes through CardStore and writes them under a four-column header into
 * an xlsx workbook. The steps run in a fixed order: check the classroom, read the swipes, report
 * their count, ask keepGoing, create the folder, write the file. Each outcome maps to one
 * SwipeExportResult.
 */
#include "cards/SwipeExport.h"

#include "cards/CardStore.h"
#include "cards/Workbook.h"
#include "data/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace torvel::cards {

QString swipeExportPath() { return appSettings().filePath(QStringLiteral("Template/ExportRecord.xlsx")); }

SwipeExportResult ExportSwipeRecords(const QString& roomIp, const QString& path, QString* error, Database& db,
                                     int* count, const std::function<bool()>& keepGoing, const SwipeDays& days)
{
    if (roomIp.isEmpty())
        return SwipeExportResult::NoClassroom;
    // When either date is invalid, all() is true and the unfiltered query is used.
    const auto rows = days.all() ? CardStore(db).swipesOf(roomIp) : CardStore(db).swipesOf(roomIp, days.from, days.to);
    if (!rows) {
        if (error)
            *error = db.lastError();
        return SwipeExportResult::Failed;
    }
    // The count is set before the cancel question, so a cancelled caller still knows how many
    // swipes there were.
    if (count)
        *count = int(rows->size());
    if (keepGoing && !keepGoing())
        return SwipeExportResult::Cancelled;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("无法创建文件夹%1").arg(QFileInfo(path).absolutePath());
        return SwipeExportResult::Failed;
    }
    const QStringList header{QStringLiteral("教师"), QStringLiteral("卡号"), QStringLiteral("教室"), QStringLiteral("时间")};
    return writeXlsx(path, QStringLiteral("demo"), header, *rows, error) ? SwipeExportResult::Exported
                                                                        : SwipeExportResult::Failed;
}

} // namespace torvel::cards
