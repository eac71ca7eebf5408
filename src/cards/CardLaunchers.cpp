/*
 * Opens the card dialogs the main window launches, and runs a classroom's swipe export on a
 * background thread. The file and the days are asked for on the window's thread. The export itself
 * goes to a BackgroundWork. Its finishing callback, back on the window's thread, closes the
 * progress dialog, frees the work and tells the operator the outcome held in a shared Outcome.
 */
#include "cards/CardLaunchers.h"

#include "ui/MessageBox.h"
#include "cards/CardReaderDlg.h"
#include "cards/SwipeExport.h"
#include "cards/SwipeExportDlg.h"
#include "cards/TeacherDlgs.h"
#include "data/BackgroundWork.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProgressDialog>
#include <memory>

namespace torvel::cards {

void OpenCardReaderDialog(QWidget* parent, ControllerLink& link, const QString& name, const QString& controllerIp)
{
    CCardReaderDlg::run(parent, link, {name, controllerIp});
}

BackgroundWork* ExportSwipeRecordsOf(QWidget* parent, const QString& controllerIp, const QString& classroom)
{
    // With no IP there is no controller to export from, so the operator is warned and no work
    // begins.
    if (controllerIp.isEmpty()) {
        MessageBox::warning(parent, kSwipeExportNoClassroom);
        return nullptr;
    }
    QString path;
    SwipeDays days;
    {
        // The dialog lives only in this block, so it has closed before the overwrite question and
        // the export begin. When there is no classroom name, the IP titles it.
        CSwipeExportDlg dlg(classroom.isEmpty() ? controllerIp : classroom, swipeExportPath(), parent);
        if (CSwipeExportDlg::run(dlg) != QDialog::Accepted)
            return nullptr;
        path = dlg.path();
        days = dlg.days();
    }
    // The workbook of an earlier export is replaced only when the operator says so.
    if (QFile::exists(path)
        && MessageBox::question(parent, QStringLiteral("文件%1已存在，是否覆盖？").arg(QDir::toNativeSeparators(path)),
                                QString(), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return nullptr;
    // Read and written on a thread of its own, so the console keeps listening meanwhile.
    auto* work = new BackgroundWork(parent);
    // A range of 0 to 0 shows a busy indicator. The dialog appears only after 300 ms, and its
    // Cancel only asks the work to stop.
    auto* progress = new QProgressDialog(QStringLiteral("正在导出刷卡记录..."), QStringLiteral("取消"), 0, 0, parent);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    QObject::connect(progress, &QProgressDialog::canceled, work, &BackgroundWork::cancel);
    struct Outcome {
        SwipeExportResult result = SwipeExportResult::Failed;
        QString error;
        int rows = 0;
    };
    // Shared by both callbacks, so what the worker callback writes on the other thread is still
    // there when the finishing callback reads it.
    auto outcome = std::make_shared<Outcome>();
    work->start(
        [work, controllerIp, path, days, outcome](Database* db) {
            // Without a connection nothing runs; the finishing callback then reports openError.
            if (!db)
                return;
            outcome->result = ExportSwipeRecords(controllerIp, path, &outcome->error, *db, &outcome->rows,
                                                 [work] { return !work->cancelled(); }, days);
        },
        [work, parent, path, days, outcome, progress = QPointer<QProgressDialog>(progress)] {
            // The dialog deletes itself on close, so the QPointer is null if it has gone already.
            if (progress)
                progress->close();
            work->deleteLater();
            if (!work->openError().isEmpty()) {
                MessageBox::warning(parent, kSwipeExportFailed + work->openError());
                return;
            }
            switch (outcome->result) {
            case SwipeExportResult::Exported: {
                QString text = kSwipesExported + QLatin1Char('\n') + QDir::toNativeSeparators(path);
                // An export of zero rows still succeeds; the note says whether the chosen days or
                // the whole record held nothing.
                if (outcome->rows == 0)
                    text += QLatin1Char('\n') + (days.all() ? kSwipeExportNoRows : kSwipeExportNoRowsInDays);
                MessageBox::information(parent, text);
                return;
            }
            // The operator cancelled, so nothing is shown.
            case SwipeExportResult::Cancelled:
                return;
            case SwipeExportResult::NoClassroom:
                MessageBox::warning(parent, kSwipeExportNoClassroom);
                return;
            case SwipeExportResult::Failed:
                MessageBox::warning(parent, kSwipeExportFailed + outcome->error);
                return;
            }
        });
    return work;
}

void OpenTeacherRoster(QWidget* parent) { CTeacherListDlg::run(parent); }

} // namespace torvel::cards
