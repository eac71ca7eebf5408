/*
 * A QTableView that reports keyboard row changes and clicks on empty space through callbacks, and
 * can pin its leading columns by laying a second QTableView over its left edge. The overlay shares
 * the model and selection model and mirrors the display settings, the widths of the pinned columns
 * and the vertical scroll position. It also forwards its clicks, context menus and header clicks
 * to the list. placeFrozen refits the overlay after each resize and geometry update, and a model
 * reset calls freezeLeadingColumns again to reapply hidden columns and widths.
 */
#include "console/ClassroomListView.h"

#include "console/ClassroomListModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace torvel::console {

ClassroomListView::ClassroomListView(QWidget* parent) : QTableView(parent) {}

// Fires onKeySelect only when the key moved the current index to a valid, different row; moving
// within a row fires nothing.
void ClassroomListView::keyPressEvent(QKeyEvent* e)
{
    const int before = currentIndex().row();
    QTableView::keyPressEvent(e);
    const QModelIndex now = currentIndex();
    if (now.isValid() && now.row() != before && onKeySelect)
        onKeySelect(now.row());
}

void ClassroomListView::mousePressEvent(QMouseEvent* e)
{
    // The hit test uses the press position before the base class handles the press; only a left
    // click counts.
    const bool empty = !indexAt(e->position().toPoint()).isValid();
    QTableView::mousePressEvent(e);
    if (empty && e->button() == Qt::LeftButton && onEmptyClick)
        onEmptyClick();
}

// Later calls reuse the overlay and only reapply settings; the connections below are made once.
void ClassroomListView::freezeLeadingColumns(int count)
{
    m_frozenCount = count;
    if (!m_frozen) {
        // A child of the list, so it is deleted with it.
        m_frozen = new QTableView(this);
        m_frozen->setObjectName(QStringLiteral("frozenColumns"));
        m_frozen->setModel(model());
        m_frozen->setSelectionModel(selectionModel());
        // The overlay needs its own delegate so that selected alarm cells keep their colour there
        // too.
        m_frozen->setItemDelegate(new ClassroomListDelegate(m_frozen));
        // The list keeps the keyboard; the frozen part only shows and takes clicks.
        m_frozen->setFocusPolicy(Qt::NoFocus);
        m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozen->setFrameShape(QFrame::NoFrame);
        m_frozen->verticalHeader()->hide();
        m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_frozen->horizontalHeader()->setHighlightSections(false);
        m_frozen->setContextMenuPolicy(Qt::CustomContextMenu);
        // Keeps the list's viewport below the overlay, so the overlay covers the pinned columns.
        viewport()->stackUnder(m_frozen);

        // The frozen part acts as the list: its clicks, menus and header clicks are the list's.
        connect(m_frozen, &QTableView::clicked, this, &QTableView::clicked);
        connect(m_frozen, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
            // The position is mapped into the list's viewport, so menu handlers get list
            // coordinates from either view.
            emit customContextMenuRequested(m_frozen->viewport()->mapTo(viewport(), pos));
        });
        connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, horizontalHeader(),
                &QHeaderView::sectionClicked);
        m_frozen->viewport()->installEventFilter(this);
        // One vertical position for both.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(), &QScrollBar::setValue);
        connect(m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
        // Only widths of pinned columns are copied, and the overlay is refitted to the new total.
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
            if (column < m_frozenCount) {
                m_frozen->setColumnWidth(column, size);
                placeFrozen();
            }
        });
        connect(model(), &QAbstractItemModel::modelReset, this, [this] { freezeLeadingColumns(m_frozenCount); });
    }
    // What the list shows, the frozen part shows alike.
    m_frozen->setSelectionBehavior(selectionBehavior());
    m_frozen->setSelectionMode(selectionMode());
    m_frozen->setEditTriggers(editTriggers());
    m_frozen->setAlternatingRowColors(alternatingRowColors());
    m_frozen->setShowGrid(showGrid());
    m_frozen->setIconSize(iconSize());
    m_frozen->setWordWrap(wordWrap());
    m_frozen->setTextElideMode(textElideMode());
    m_frozen->setVerticalScrollMode(verticalScrollMode());
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->sizeHint().height());
    // Columns from count on are hidden in the overlay; pinned ones take the list's current width.
    for (int c = 0; c < model()->columnCount(); ++c) {
        m_frozen->setColumnHidden(c, c >= count);
        if (c < count)
            m_frozen->setColumnWidth(c, columnWidth(c));
    }
    m_frozen->show();
    placeFrozen();
}

void ClassroomListView::showSortIndicator(int column, Qt::SortOrder order)
{
    // Both headers get the same mark; the overlay's header is skipped while there is no overlay.
    for (QHeaderView* h : {horizontalHeader(), m_frozen ? m_frozen->horizontalHeader() : nullptr}) {
        if (!h)
            continue;
        h->setSortIndicatorShown(column >= 0);
        if (column >= 0)
            h->setSortIndicator(column, order);
    }
}

int ClassroomListView::frozenWidth() const
{
    int w = 0;
    for (int c = 0; c < m_frozenCount; ++c)
        w += columnWidth(c);
    return w;
}

void ClassroomListView::placeFrozen()
{
    if (!m_frozen)
        return;
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    // Sits right of the vertical header inside the frame and spans the header and the viewport.
    // With a vertical header of 30, a frame of 1 and widths 38 and 100, it lands at x 31 with
    // width 138.
    m_frozen->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), frozenWidth(),
                          viewport()->height() + horizontalHeader()->height());
}

void ClassroomListView::resizeEvent(QResizeEvent* e)
{
    QTableView::resizeEvent(e);
    placeFrozen();
}

void ClassroomListView::updateGeometries()
{
    QTableView::updateGeometries();
    placeFrozen();
}

void ClassroomListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // A frozen column is always in view: only the row is brought into view, and the list
    // stays where it was scrolled sideways.
    if (m_frozen && index.isValid() && index.column() < m_frozenCount) {
        // Scrolls to the same row in the column seen just right of the overlay, so the sideways
        // position stays. If that column is pinned, or columnAt returns -1, the first unpinned
        // column is used instead.
        int column = columnAt(frozenWidth() + 1);
        if (column < m_frozenCount)
            column = m_frozenCount;
        // With no unpinned column to aim at, the normal scroll applies.
        if (column < model()->columnCount()) {
            QTableView::scrollTo(index.sibling(index.row(), column), hint);
            return;
        }
    }
    QTableView::scrollTo(index, hint);
}

bool ClassroomListView::eventFilter(QObject* watched, QEvent* e)
{
    // A click beside every row on the frozen part is a click on no classroom, as on the list.
    if (m_frozen && watched == m_frozen->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton && !m_frozen->indexAt(me->position().toPoint()).isValid() && onEmptyClick)
            onEmptyClick();
    }
    return QTableView::eventFilter(watched, e);
}

} // namespace torvel::console
