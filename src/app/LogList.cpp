/*
 * Shows the operation log in a four-column tree and lets the operator filter it by category, load
 * older rows, and save or delete the log. LogList fills itself from OperationLog::rows() and then
 * follows the log's signals: rowAdded appends a row, rowsCleared reloads, and saveFinished reports
 * a save started from the context menu. m_limit caps how many items are kept, so the oldest are
 * dropped as rows arrive, and it grows as older pages are loaded. Each row's category sits in the
 * first column's user data, so filtering hides items instead of reloading them. LogPane puts a
 * category combo box above the list.
 */
#include "app/LogList.h"

#include "admin/Session.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <climits>
#include <QScrollBar>

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace torvel {

LogList::LogList(OperationLog& log, QWidget* parent) : QTreeWidget(parent), m_log(log)
{
    setObjectName(QStringLiteral("1001"));
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setHeaderLabels({QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("名称"), QStringLiteral("操作")});
    // Starting widths; the first three are then fitted to sample texts below, and the last column
    // stretches.
    const int widths[] = {110, 120, 120, 150};
    for (int i = 0; i < 4; ++i)
        setColumnWidth(i, widths[i]);
    // The short columns take what their texts need, so the operation text has the room
    // beside them; what is still too long for it shows whole in its tip.
    const QFontMetrics fm(font());
    // Each width is the sample text plus 16 pixels of padding, never below its floor, e.g. 80 for
    // the date.
    setColumnWidth(0, std::max(fm.horizontalAdvance(QStringLiteral("2015年12月31日")) + 16, 80));
    setColumnWidth(1, std::max(fm.horizontalAdvance(QStringLiteral("23:59:59")) + 16, 60));
    setColumnWidth(2, std::max(fm.horizontalAdvance(QStringLiteral("系统管理员")) + 16, 80));
    header()->setStretchLastSection(true);
    // A long text keeps its beginning, which says what happened; the tip shows it whole.
    setTextElideMode(Qt::ElideRight);
    headerItem()->setTextAlignment(0, Qt::AlignCenter);
    for (const auto& row : m_log.rows())
        addRow(row);
    connect(&m_log, &OperationLog::rowAdded, this, &LogList::addRow);
    connect(&m_log, &OperationLog::rowsCleared, this, [this] {
        // What was removed goes; the rows written since stay.
        clear();
        // The cap returns to the recent-rows size, which drops any older pages loaded earlier.
        m_limit = OperationLog::kRecentRows;
        for (const auto& row : m_log.rows())
            addRow(row);
    });
    connect(&m_log, &OperationLog::saveFinished, this, &LogList::reportOutcome);

    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is built fresh for each request and deleted once exec returns.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = buildMenu();
        menu->exec(viewport()->mapToGlobal(pos));
        delete menu;
    });
}

const QList<LogList::CategoryGroup>& LogList::categoryGroups()
{
    // Built once on first use. An empty column list means no filter, and 中控 takes every category
    // column except xitong, wangye and gaojing.
    static const QList<CategoryGroup> groups = [] {
        // The controllers' records: commands to them and their devices, and their alarms.
        QStringList controller;
        for (const QString& c : OperationLog::categoryColumns())
            if (c != QLatin1String("xitong") && c != QLatin1String("wangye") && c != QLatin1String("gaojing"))
                controller << c;
        return QList<CategoryGroup>{
            {QStringLiteral("全部"), {}},
            {QStringLiteral("中控"), controller},
            {QStringLiteral("系统"), {QStringLiteral("xitong")}},
            {QStringLiteral("网页"), {QStringLiteral("wangye")}},
            {QStringLiteral("告警"), {QStringLiteral("gaojing")}},
        };
    }();
    return groups;
}

void LogList::setCategoryFilter(const QStringList& columns)
{
    m_filter = columns;
    // Items are hidden rather than removed, so choosing another group shows them again without
    // reloading.
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setHidden(filteredOut(topLevelItem(i)));
    // After refiltering, the view jumps to the newest row.
    scrollToBottom();
}

int LogList::shownRowCount() const
{
    int n = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        n += topLevelItem(i)->isHidden() ? 0 : 1;
    return n;
}

QTreeWidgetItem* LogList::makeItem(const OperationLog::Row& row) const
{
    auto* item = new QTreeWidgetItem({row.date, row.time, row.name, row.operation});
    item->setTextAlignment(0, Qt::AlignCenter);
    item->setToolTip(3, row.operation);
    // filteredOut reads the category back from this user role.
    item->setData(0, Qt::UserRole, row.category);
    return item;
}

bool LogList::filteredOut(const QTreeWidgetItem* item) const
{
    // An empty filter shows every row.
    return !m_filter.isEmpty() && !m_filter.contains(item->data(0, Qt::UserRole).toString());
}

QMenu* LogList::buildMenu()
{
    auto* menu = new QMenu(this);
    QAction* del = menu->addAction(QStringLiteral("删除日志"), this, &LogList::OnDeleteLog);
    del->setData(kDeleteLogCommand);
    QAction* save = menu->addAction(QStringLiteral("保存信息"), this, &LogList::OnSaveInformation);
    save->setData(kSaveInformationCommand);
    menu->addAction(QStringLiteral("显示更早的日志"), this, &LogList::OnShowOlder);
    return menu;
}

void LogList::addRow(const OperationLog::Row& row)
{
    // The newest record comes into view, unless the operator has scrolled up to read.
    QScrollBar* bar = verticalScrollBar();
    // Checked before the item is added: a bar at its maximum means the view keeps following new
    // rows.
    const bool follow = bar->value() >= bar->maximum();
    QTreeWidgetItem* item = makeItem(row);
    addTopLevelItem(item);
    item->setHidden(filteredOut(item));   // (an item out of a tree keeps no hidden state)
    // Once the count exceeds m_limit, the oldest items are dropped from the top.
    while (topLevelItemCount() > m_limit)
        delete takeTopLevelItem(0);
    if (follow)
        scrollToItem(item);
}

void LogList::OnShowOlder()
{
    // Asks for the page just before the rows already shown, counting from the current item count.
    // m_limit grows by the number returned, so addRow will not trim the loaded rows.
    const QList<OperationLog::Row> older = m_log.olderRows(topLevelItemCount(), kOlderPage);
    m_limit += int(older.size());
    QList<QTreeWidgetItem*> items;
    for (const auto& row : older)
        items << makeItem(row);
    // The page is inserted above the existing rows and then filtered like any other row.
    insertTopLevelItems(0, items);
    for (QTreeWidgetItem* item : items)
        item->setHidden(filteredOut(item));
}

LogList::~LogList()
{
    // A save still running is cancelled and waited for. Disconnecting first keeps saveFinished
    // from reaching this widget while it is being destroyed.
    if (BackgroundWork* work = m_log.saveWork()) {
        disconnect(&m_log, nullptr, this, nullptr);   // no outcome to show any more
        work->cancel();
        work->waitForFinished();
    }
}

void LogList::watch(BackgroundWork* work, const QString& label)
{
    // A null work gets only a notice instead of a progress dialog.
    if (!work) {
        MessageBox::information(this, QStringLiteral("正在保存日志，请稍候"));
        return;
    }
    // A 0..0 range shows a busy indicator until progress arrives. The dialog deletes itself when
    // closed and appears only if the work lasts 300 ms.
    m_progress = new QProgressDialog(label, QStringLiteral("取消"), 0, 0, this);
    m_progress->setAttribute(Qt::WA_DeleteOnClose);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(300);
    connect(m_progress, &QProgressDialog::canceled, work, &BackgroundWork::cancel);
    connect(work, &BackgroundWork::progressed, m_progress, [dlg = m_progress](qint64 done, qint64 total) {
        // The dialog counts in int.
        const int scale = total > INT_MAX ? int(total / INT_MAX + 1) : 1;
        dlg->setMaximum(int(total / scale));
        dlg->setValue(int(std::min(done, total) / scale));
    });
}

void LogList::reportOutcome(const OperationLog::SaveOutcome& outcome)
{
    // Closing the dialog also deletes it, because of WA_DeleteOnClose set in watch.
    if (m_progress)
        m_progress->close();
    using Result = OperationLog::SaveOutcome::Result;
    const QString path = QDir::toNativeSeparators(outcome.path);
    switch (outcome.result) {
    case Result::Saved:
        // deleted tells a save-and-delete apart from a plain save, so the message says which
        // happened.
        if (outcome.deleted)
            MessageBox::information(this, QStringLiteral("日志已删除，删除前的日志已保存到：\n%1").arg(path));
        else
            MessageBox::information(this, QStringLiteral("日志已保存到：\n%1").arg(path));
        return;
    case Result::Cancelled:
        return;
    case Result::Failed:
        // andDelete makes the warning add that the log was not deleted, since deleting only
        // follows a successful save.
        MessageBox::warning(this, (outcome.andDelete ? QStringLiteral("日志文件保存失败，日志未删除!\n")
                                                     : QStringLiteral("日志文件保存失败!\n"))
                                      + outcome.error);
        return;
    case Result::SavedNotDeleted:
        MessageBox::warning(this, QStringLiteral("日志已保存到：\n%1\n但删除日志失败，日志未删除!\n%2").arg(path, outcome.error));
        return;
    }
}

void LogList::OnDeleteLog()
{
    // Asked first ("否" by default): the records leave the database once they are saved.
    if (MessageBox::question(this, QStringLiteral("删除全部日志？删除前的日志会先保存到日志文件中。"), QString(),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Only a Yes answer starts the save-and-delete; any other answer leaves the log as it is.
    watch(m_log.DeleteLog(UserAccount()), QStringLiteral("正在保存并删除日志..."));
}

void LogList::OnSaveInformation() { watch(m_log.SaveInformation(), QStringLiteral("正在保存日志...")); }

LogPane::LogPane(OperationLog& log, QWidget* parent) : QWidget(parent)
{
    m_list = new LogList(log, this);
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("logCategory"));
    for (const LogList::CategoryGroup& g : LogList::categoryGroups())
        m_category->addItem(g.label);
    // Combo box entries were added in categoryGroups() order, so the index selects the matching
    // group; out-of-range indices such as -1 are ignored.
    connect(m_category, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < LogList::categoryGroups().size())
            m_list->setCategoryFilter(LogList::categoryGroups().at(i).columns);
    });
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(new QLabel(QStringLiteral("日志类别："), this));
    top->addWidget(m_category);
    top->addStretch();
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    lay->addLayout(top);
    // The stretch factor 1 gives the list all the height left below the category row.
    lay->addWidget(m_list, 1);
}

} // namespace torvel
