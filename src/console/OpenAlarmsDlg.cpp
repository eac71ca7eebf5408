/*
 * Shows the standing alarms of an OpenAlarms list in a non-modal dialog: a read-only table plus a
 * summary line. The model and the dialog each listen to OpenAlarms::changed; the model resets
 * itself wholesale and the dialog rewrites its summary. Table rows are the stored list in reverse
 * order. Each row carries its controller IP under Qt::UserRole, so a double-click can pass that IP
 * to onActivate.
 */
#include "console/OpenAlarmsDlg.h"

#include "console/ClassroomRender.h"
#include "console/ConsoleIcons.h"
#include "link/OpenAlarms.h"

#include <QBrush>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace torvel::console {

namespace {
// This order indexes both the header titles array and the column widths array, so a new column
// must be added to both at the same position.
enum Column { Name, Group, Ip, Cause, Since, State, ColumnCount };
}

OpenAlarmsModel::OpenAlarmsModel(OpenAlarms& alarms, QObject* parent) : QAbstractTableModel(parent), m_alarms(alarms)
{
    // A full reset rather than row inserts or removals: any change anywhere in the list rebuilds
    // every row, so no index bookkeeping against the reversed order is needed.
    connect(&m_alarms, &OpenAlarms::changed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int OpenAlarmsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: any valid parent has no child rows.
    return parent.isValid() ? 0 : m_alarms.count();
}

int OpenAlarmsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OpenAlarmsModel::data(const QModelIndex& index, int role) const
{
    // Rows past the current count give nothing, in case a view asks between a change and the
    // reset.
    if (!index.isValid() || index.row() >= m_alarms.count())
        return {};
    // Newest first: the alarm just raised is at the top.
    const OpenAlarm& a = m_alarms.alarms().at(m_alarms.count() - 1 - index.row());
    // The tooltip repeats the cell text, so a cell cut short by the column width (word wrap is
    // off) can still be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case Name: return a.name;
        case Group: return a.group;
        case Ip: return a.controllerIp;
        case Cause: return a.cause();
        case Since: return a.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case State: return a.acknowledged() ? QStringLiteral("已确认") : QStringLiteral("未确认");
        }
    }
    if (role == Qt::DecorationRole && index.column() == Name)
        return statusIcon(IconAlarm);
    // Applies to every column, so an unacknowledged alarm's whole row is drawn in dark red.
    if (role == Qt::ForegroundRole && !a.acknowledged())
        return QBrush(QColor(0xb0, 0x00, 0x00));
    // Given for any column, so a double-click anywhere in a row yields that alarm's controller IP.
    if (role == Qt::UserRole)
        return a.controllerIp;
    return {};
}

QVariant OpenAlarmsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[ColumnCount] = {"教室名", "分组", "中控IP", "报警原因", "报警时间", "状态"};
    // Sections outside 0..ColumnCount-1 give an empty variant instead of reading past the array.
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

COpenAlarmsDlg::COpenAlarmsDlg(OpenAlarms& alarms, QWidget* parent) : QDialog(parent), m_alarms(alarms)
{
    setObjectName(QStringLiteral("openAlarms"));
    setWindowTitle(kTitle);
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    lay->addWidget(m_summary);
    m_model = new OpenAlarmsModel(alarms, this);
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->setWordWrap(false);
    m_view->horizontalHeader()->setStretchLastSection(true);
    // The cause column holds the longest cause whole (both causes, in the warning's words).
    const int cause = m_view->fontMetrics().horizontalAdvance(live::alarmCauseText(live::kDoorAndProjector)) + 24;
    const int widths[ColumnCount] = {120, 100, 110, std::max(190, cause), 150, 60};
    int total = 0;
    for (int c = 0; c < ColumnCount; ++c) {
        m_view->setColumnWidth(c, widths[c]);
        total += widths[c];
    }
    lay->addWidget(m_view, 1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    // Without autoDefault, pressing Enter in the dialog does not trigger the close button.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    lay->addWidget(close, 0, Qt::AlignRight);
    connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        // With onActivate unset, a double-click does nothing.
        if (onActivate)
            onActivate(m_model->data(i, Qt::UserRole).toString());
    });
    connect(&m_alarms, &OpenAlarms::changed, this, &COpenAlarmsDlg::refresh);
    // Fills the summary once now, since changed fires only on later changes.
    refresh();
    // At the listed widths the total is 120+100+110+190+150+60 = 730, plus 40 is 770, so the 780
    // floor applies; a wider cause column widens the window.
    resize(std::max(780, total + 40), 320);
}

QString COpenAlarmsDlg::summary() const
{
    return m_summary->text();
}

void COpenAlarmsDlg::refresh()
{
    if (m_alarms.count() == 0)
        m_summary->setText(QStringLiteral("当前没有报警"));
    else
        m_summary->setText(QStringLiteral("共%1个教室报警，其中%2个未确认").arg(m_alarms.count()).arg(m_alarms.unacknowledgedCount()));
}

} // namespace torvel::console
