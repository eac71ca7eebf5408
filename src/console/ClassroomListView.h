#pragma once
// The classroom list's view: the arrow keys select as a click does, a click beside every
// row is a click on no classroom, and the leading columns (link and classroom name) stay
// in view while the list scrolls sideways, so that every row still says which classroom
// it is.

#include <QTableView>
#include <functional>

namespace torvel::console {

class ClassroomListView : public QTableView {
    Q_OBJECT
public:
    explicit ClassroomListView(QWidget* parent = nullptr);

    std::function<void(int row)> onKeySelect;
    std::function<void()> onEmptyClick;

    // Keeps the first `count` columns in view, drawn by a view laid over the list's left
    // edge that shares its model, selection and rows. Call once the model, the delegate
    // and the column widths are set.
    void freezeLeadingColumns(int count);
    QTableView* frozenView() const { return m_frozen; }
    // The sort mark of both headers (column -1: none).
    void showSortIndicator(int column, Qt::SortOrder order);

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void updateGeometries() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void placeFrozen();
    int frozenWidth() const;

    QTableView* m_frozen = nullptr;
    int m_frozenCount = 0;
};

} // namespace torvel::console
