/*
 * Dialog that collects the target file and the day range for a swipe export. It writes nothing
 * itself: once it is accepted, the caller reads path() and days(). run goes through a runner
 * installed with setRunner, so tests can fill in and close the dialog without exec. The date edits
 * start disabled and follow the "全部日期" box.
 */
#include "cards/SwipeExportDlg.h"

#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace torvel::cards {

namespace {
// Shared by every dialog; while it is empty, run uses exec().
CSwipeExportDlg::Runner g_runner;
// The range offered when the operator narrows the export: the last 30 days.
constexpr int kOfferedDays = 30;
} // namespace

CSwipeExportDlg::CSwipeExportDlg(const QString& classroom, const QString& path, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("导出刷卡记录"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("教室："), this), 0, 0);
    grid->addWidget(new QLabel(classroom, this), 0, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("文件："), this), 1, 0);
    m_path = new QLineEdit(QDir::toNativeSeparators(path), this);
    m_path->setObjectName(QStringLiteral("path"));
    // Wide enough for about 48 average characters of the current font.
    m_path->setMinimumWidth(m_path->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
    grid->addWidget(m_path, 1, 1, 1, 2);
    auto* browse = new QPushButton(QStringLiteral("浏览..."), this);
    // Keeps Enter in the path field from triggering browse instead of the default export button.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &CSwipeExportDlg::OnBrowse);
    grid->addWidget(browse, 1, 3);

    m_allDays = new QCheckBox(QStringLiteral("全部日期"), this);
    // Starts ticked, matching the disabled date edits made below.
    m_allDays->setChecked(true);
    grid->addWidget(m_allDays, 2, 1, 1, 3);
    const QDate today = QDate::currentDate();
    auto dateEdit = [this](const QDate& d) {
        auto* e = new QDateEdit(d, this);
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setEnabled(false);
        return e;
    };
    // From 30 days before today to today, which is 31 days with both ends included.
    m_from = dateEdit(today.addDays(-kOfferedDays));
    m_to = dateEdit(today);
    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("从"), this));
    range->addWidget(m_from);
    range->addWidget(new QLabel(QStringLiteral("到"), this));
    range->addWidget(m_to);
    range->addStretch();
    grid->addWidget(new QLabel(QStringLiteral("日期："), this), 3, 0);
    grid->addLayout(range, 3, 1, 1, 3);
    connect(m_allDays, &QCheckBox::toggled, this, [this](bool all) {
        m_from->setEnabled(!all);
        m_to->setEnabled(!all);
    });

    auto* ok = new QPushButton(QStringLiteral("导出"), this);
    ok->setObjectName(QStringLiteral("export"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CSwipeExportDlg::OnExport);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 4, 0, 1, 4);
}

void CSwipeExportDlg::setRunner(Runner runner) { g_runner = std::move(runner); }

int CSwipeExportDlg::run(CSwipeExportDlg& dlg) { return g_runner ? g_runner(dlg) : dlg.exec(); }

QString CSwipeExportDlg::path() const
{
    // Example: a typed "D:\out\rec" becomes "D:/out/rec.xlsx" and is then made absolute. A
    // relative name resolves against the working directory.
    QString p = QDir::fromNativeSeparators(m_path->text().trimmed());
    if (!p.isEmpty() && QFileInfo(p).suffix().isEmpty())
        p += QStringLiteral(".xlsx");
    return p.isEmpty() ? p : QFileInfo(p).absoluteFilePath();
}

SwipeDays CSwipeExportDlg::days() const
{
    // A default SwipeDays has invalid dates, so all() is true.
    if (m_allDays->isChecked())
        return {};
    return {m_from->date(), m_to->date()};
}

void CSwipeExportDlg::OnBrowse()
{
    // The question about an existing file comes when the export starts.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出刷卡记录"), path(),
                                                        QStringLiteral("Excel 工作簿 (*.xlsx)"), nullptr,
                                                        QFileDialog::DontConfirmOverwrite);
    // A cancelled file dialog leaves the typed path as it was.
    if (!chosen.isEmpty())
        m_path->setText(QDir::toNativeSeparators(chosen));
}

void CSwipeExportDlg::OnExport()
{
    const QString p = path();
    if (p.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("请选择导出的文件"));
        m_path->setFocus();
        return;
    }
    // Without this check an existing folder would be passed on as the workbook file.
    if (QFileInfo(p).isDir()) {
        MessageBox::warning(this, QStringLiteral("%1是一个文件夹，请选择一个文件").arg(QDir::toNativeSeparators(p)));
        m_path->setFocus();
        return;
    }
    // Equal dates pass and select a single day.
    if (!m_allDays->isChecked() && m_from->date() > m_to->date()) {
        MessageBox::warning(this, QStringLiteral("起始日期晚于截止日期"));
        m_from->setFocus();
        return;
    }
    accept();
}

} // namespace torvel::cards
