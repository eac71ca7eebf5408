#pragma once
// The classroom list: one row per listed KONGZHI record, seventeen columns. A refresh
// hands over the new records; rows that stay are updated in place, so the view keeps
// its scroll position, and only changed rows are repainted.

#include "console/ClassroomRender.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <vector>

namespace torvel::console {

struct ListRow {
    KongzhiRecord record;
    std::array<Cell, kListColumns> cells;
    QString effectiveKaiji;
    bool lampDue = false;     // the projector cell is marked, with this tooltip
    QString lampToolTip;
    const QString& ctlIp() const { return record[kz::ctl_ip]; }
};

class ClassroomListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ClassroomListModel(QObject* parent = nullptr);

    // Column titles, widths and alignment of the list.
    static QString columnTitle(int column);
    static int columnWidth(int column);
    static Qt::Alignment columnAlignment(int column);
    // Width a column needs for its longest alarm text (bold, with its icon) in this font.
    static int alarmTextWidth(int column, const QFont& font);

    // The colour of an alarm cell (a QColor), also while its row is selected.
    static constexpr int AlarmColorRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces the rows with the records that passed the filter, in list order.
    void setRecords(const std::vector<KongzhiRecord>& records);
    // New records for some rows (row, record), the classrooms and their order unchanged;
    // only rows whose cells change are repainted.
    void updateRecords(const std::vector<std::pair<int, KongzhiRecord>>& changes);
    void clear();

    const ListRow& row(int r) const { return m_rows[size_t(r)]; }
    int rowOf(const QString& ctlIp) const;   // -1 when the classroom is not listed
    QString cellText(int r, int column) const;

private:
    std::vector<ListRow> m_rows;
};

// Paints a selected alarm cell in its alarm colour, so the alarm stays visible on the
// selected row.
class ClassroomListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace torvel::console
