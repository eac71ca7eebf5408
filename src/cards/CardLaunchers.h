#pragma once
// What the main window opens from its list menu and its launchers.

#include <QString>

class QWidget;

namespace torvel {
class BackgroundWork;
class ControllerLink;
}

namespace torvel::cards {

// "卡号管理" for the selected classroom (name and controller IP).
void OpenCardReaderDialog(QWidget* parent, ControllerLink& link, const QString& name, const QString& controllerIp);
// "导出刷卡记录" of the selected classroom (its controller IP and name): the operator chooses
// the file and the days, and is told the outcome. The export runs in the background; its
// work (deleted when it has ended), null when none began.
BackgroundWork* ExportSwipeRecordsOf(QWidget* parent, const QString& controllerIp, const QString& classroom = QString());
// "教师管理".
void OpenTeacherRoster(QWidget* parent);

} // namespace torvel::cards
