/*
 * Holds one ListRow per listed classroom and serves the rows to Qt views as a fixed-column table
 * whose titles, widths and alignments come from one table. setRecords and updateRecords turn each
 * KongzhiRecord into a row through buildRow. buildRow reuses the previous row when nothing shown
 * has changed, and otherwise calls renderRow, keeping the old cell wherever rendering yields none.
 * data derives colours, fonts and tooltips from each cell's icon and the row's lamp flag, and
 * ClassroomListDelegate reads AlarmColorRole so alarm cells keep their colour while selected. A
 * changed set or order of classrooms resets the model; otherwise only rows whose cells or tooltip
 * differ emit dataChanged.
 */
#include "console/ClassroomListModel.h"

#include "console/ConsoleIcons.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <algorithm>

namespace torvel::console {

namespace {
// One list column: its header text, its width and the alignment used for both the header and the
// cells.
struct ColumnDef {
    const char* title;
    int width;
    Qt::Alignment align;
};
constexpr Qt::Alignment C = Qt::AlignCenter;
constexpr Qt::Alignment L = Qt::AlignLeft | Qt::AlignVCenter;
// Indexed directly by list column; columnTitle, columnWidth and columnAlignment do no bounds
// check, so callers must pass 0 to kListColumns - 1.
const ColumnDef kColumns[kListColumns] = {
    {"连接", 38, C},           {"教室名", 100, C},        {"中控IP", 117, L},  {"视频语音模块IP", 117, L},
    {"教室状态", 75, C},       {"投影仪", 52, C},         {"银幕", 52, C},     {"笔记本", 52, C},
    {"台式机", 52, C},         {"影碟机", 52, C},         {"媒体", 52, C},     {"模拟展台", 65, C},
    {"数字展台", 65, C},       {"投影机使用寿命", 120, C}, {"投影机使用时间", 120, C},
    {"录像机", 52, C},         {"录音机", 52, C},
};
} // namespace

ClassroomListModel::ClassroomListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString ClassroomListModel::columnTitle(int column) { return QString::fromUtf8(kColumns[column].title); }
int ClassroomListModel::columnWidth(int column) { return kColumns[column].width; }
Qt::Alignment ClassroomListModel::columnAlignment(int column) { return kColumns[column].align; }

namespace {
// An alarm counts as cleared when its text ends in the suffix that renderRow appends for an
// acknowledged alarm.
bool isCleared(const Cell& cell) { return cell.text.endsWith(QStringLiteral("已解除")); }
// Cleared alarms get a darker orange-brown and active ones red; data and the delegate both take
// the colour from here.
QColor alarmColor(const Cell& cell) { return isCleared(cell) ? QColor(0xb4, 0x5f, 0x06) : QColor(0xd0, 0x10, 0x18); }
} // namespace

// Renders two throwaway records, one per alarm code, and measures the bold text of this column
// when it holds an alarm. A column no alarm reaches yields 0. If the widest text advances 80, the
// result is 80 + 24 + 4 + 16 = 124.
int ClassroomListModel::alarmTextWidth(int column, const QFont& font)
{
    QFont bold(font);
    bold.setBold(true);
    const QFontMetrics fm(bold);
    int text = 0;
    for (const char* alarm : {"3", "6"}) {   // both alarms, then both cleared
        KongzhiRecord r;
        // Link and power are fixed so that only the alarm field differs between the two renders.
        r.v[kz::lianjie] = QStringLiteral("90");
        r.v[kz::kaiji] = QStringLiteral("1");
        r.v[kz::Yichang] = QString::fromLatin1(alarm);
        const RenderedRow rendered = renderRow(r);
        const auto& cell = rendered.cells[size_t(column)];
        if (cell && cell->icon == IconAlarm)
            text = std::max(text, fm.horizontalAdvance(cell->text));
    }
    return text == 0 ? 0 : text + 24 + 4 + 2 * 8;   // icon, its gap, the cell's margins
}

// Unselected cells, and cells without an alarm colour, paint as usual. A selected alarm cell gets
// its alarm colour as the highlight and white text in both the active and inactive palette groups,
// so it looks the same whether or not the view has focus.
void ClassroomListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const QVariant alarm = index.data(ClassroomListModel::AlarmColorRole);
    if (!(option.state & QStyle::State_Selected) || !alarm.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem o(option);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        o.palette.setColor(group, QPalette::Highlight, alarm.value<QColor>());
        o.palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    QStyledItemDelegate::paint(painter, o, index);
}

int ClassroomListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ClassroomListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kListColumns;
}

QVariant ClassroomListModel::data(const QModelIndex& index, int role) const
{
    // Only the row is checked; indexes made by this model always have a column below kListColumns.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const ListRow& row = m_rows[size_t(index.row())];
    const Cell& cell = row.cells[size_t(index.column())];
    // The lamp flag marks only the projector column, never the rest of the row.
    const bool lampDue = row.lampDue && index.column() == kProjectorColumn;
    switch (role) {
    case Qt::DisplayRole:
        return cell.text;
    case Qt::DecorationRole:
        // A negative icon means no icon; renderRow gives the text columns -1.
        return cell.icon >= 0 ? QVariant(statusIcon(cell.icon)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(columnAlignment(index.column()));
    case Qt::ToolTipRole:
        return lampDue ? QVariant(row.lampToolTip) : QVariant();
    case AlarmColorRole:
        return cell.icon == IconAlarm ? QVariant(alarmColor(cell)) : QVariant();
    case Qt::ForegroundRole:
        // Checked in order: a lamp-due projector cell without an alarm gets brown text, an alarm
        // gets its alarm colour, on is green, and none or unlinked is grey. Other icons keep the
        // default text colour.
        if (lampDue && cell.icon != IconAlarm)
            return QBrush(QColor(0x8a, 0x4b, 0x00));
        if (cell.icon == IconAlarm)
            return QBrush(alarmColor(cell));
        if (cell.icon == IconOn)
            return QBrush(QColor(0x12, 0x7a, 0x3a));
        if (cell.icon == IconNone || cell.icon == IconUnlinked)
            return QBrush(QColor(0x7a, 0x80, 0x88));
        return {};
    case Qt::BackgroundRole:
        // Only an active alarm gets the pink fill, so on a lamp-due projector cell an active
        // alarm's fill wins over the amber one.
        if (cell.icon == IconAlarm && !isCleared(cell))
            return QBrush(QColor(0xfd, 0xe2, 0xe2));
        if (lampDue)
            return QBrush(QColor(0xff, 0xd9, 0x80));   // lamp due: amber
        return {};
    case Qt::FontRole:
        // Column 1 is the classroom name, always bold.
        if (cell.icon == IconAlarm || lampDue || index.column() == 1) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

QVariant ClassroomListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= kListColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return columnTitle(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columnAlignment(section));
    return {};
}

namespace {
// The watchdog count changes in every row at every tick, but no cell shows it.
bool sameForDisplay(const KongzhiRecord& a, const KongzhiRecord& b)
{
    // Every field except jiankong is compared, so a record that differs only there keeps its
    // rendered cells.
    for (int i = 0; i < kz::count; ++i)
        if (i != kz::jiankong && a.v[size_t(i)] != b.v[size_t(i)])
            return false;
    return true;
}
} // namespace

namespace {
// The row of a record; `before` is what the same classroom showed, if it was listed.
ListRow buildRow(const KongzhiRecord& record, const ListRow* before)
{
    // The whole previous row is copied, including effectiveKaiji and the lamp state, so nothing is
    // re-rendered.
    if (before && sameForDisplay(before->record, record)) {
        // Nothing the row shows has changed: keep its cells, take the new record.
        ListRow r = *before;
        r.record = record;
        return r;
    }
    ListRow r;
    r.record = record;
    const RenderedRow rendered = renderRow(r.record);
    r.effectiveKaiji = rendered.effectiveKaiji;
    // A stored value outside the known texts keeps what the cell showed for this classroom.
    for (int c = 0; c < kListColumns; ++c) {
        // renderRow leaves a cell empty for an unknown stored state. With a previous row the old
        // cell stays; without one the cell stays default.
        if (rendered.cells[size_t(c)])
            r.cells[size_t(c)] = *rendered.cells[size_t(c)];
        else if (before)
            r.cells[size_t(c)] = before->cells[size_t(c)];
    }
    r.lampDue = rendered.lampDue;
    r.lampToolTip = rendered.lampToolTip;
    return r;
}
} // namespace

void ClassroomListModel::setRecords(const std::vector<KongzhiRecord>& records)
{
    std::vector<ListRow> rows;
    rows.reserve(records.size());
    // Stays true only if the counts match and every position keeps the same control IP.
    bool sameKeys = records.size() == m_rows.size();
    for (size_t i = 0; i < records.size(); ++i) {
        const ListRow* before =
            i < m_rows.size() && m_rows[i].ctlIp() == records[i][kz::ctl_ip] ? &m_rows[i] : nullptr;
        if (!before)
            sameKeys = false;
        rows.push_back(buildRow(records[i], before));
    }

    if (!sameKeys) {
        // A reset makes every attached view rebuild from scratch; the in-place path below avoids
        // that.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // Same classrooms in the same order: repaint only the rows that changed.
    for (size_t i = 0; i < rows.size(); ++i) {
        // The stored record is always replaced, but a change seen only in the record, such as the
        // watchdog count, emits nothing.
        const bool changed = rows[i].cells != m_rows[i].cells || rows[i].lampToolTip != m_rows[i].lampToolTip;
        m_rows[i] = std::move(rows[i]);
        if (changed)
            emit dataChanged(index(int(i), 0), index(int(i), kListColumns - 1));
    }
}

void ClassroomListModel::updateRecords(const std::vector<std::pair<int, KongzhiRecord>>& changes)
{
    for (const auto& [row, record] : changes) {
        // Rows outside the list are ignored silently.
        if (row < 0 || size_t(row) >= m_rows.size())
            continue;
        // The existing row serves as the previous state without checking its control IP; the
        // caller guarantees the order is unchanged.
        ListRow r = buildRow(record, &m_rows[size_t(row)]);
        const bool changed = r.cells != m_rows[size_t(row)].cells || r.lampToolTip != m_rows[size_t(row)].lampToolTip;
        m_rows[size_t(row)] = std::move(r);
        if (changed)
            emit dataChanged(index(row, 0), index(row, kListColumns - 1));
    }
}

void ClassroomListModel::clear()
{
    // An already empty list skips the reset signals.
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int ClassroomListModel::rowOf(const QString& ctlIp) const
{
    // An empty IP never matches, even a row whose control IP is empty; otherwise the first
    // matching row wins.
    if (ctlIp.isEmpty())
        return -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].ctlIp() == ctlIp)
            return int(i);
    return -1;
}

QString ClassroomListModel::cellText(int r, int column) const
{
    // Out-of-range input gives an empty string, whereas row() does no check.
    if (r < 0 || r >= int(m_rows.size()) || column < 0 || column >= kListColumns)
        return {};
    return m_rows[size_t(r)].cells[size_t(column)].text;
}

} // namespace torvel::console
