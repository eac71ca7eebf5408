#include "cards/CardLaunchers.h"

#include "ui/MessageBox.h"
#include "cards/CardReaderDlg.h"
#include "cards/SwipeExport.h"
#include "cards/TeacherDlgs.h"

namespace torvel::cards {

void OpenCardReaderDialog(QWidget* parent, ControllerLink& link, const QString& name, const QString& controllerIp)
{
    CCardReaderDlg::run(parent, link, {name, controllerIp});
}

void ExportSwipeRecordsOf(QWidget* parent, const QString& controllerIp)
{
    QString error;
    switch (ExportSwipeRecords(controllerIp, swipeExportPath(), &error)) {
    case SwipeExportResult::Exported:
        MessageBox::information(parent, kSwipesExported);
        return;
    case SwipeExportResult::NoClassroom:
        MessageBox::warning(parent, kSwipeExportNoClassroom);
        return;
    case SwipeExportResult::Failed:
        MessageBox::warning(parent, kSwipeExportFailed + error);
        return;
    }
}

void OpenTeacherRoster(QWidget* parent) { CTeacherListDlg::run(parent); }

} // namespace torvel::cards
