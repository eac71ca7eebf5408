#include "app/LogList.h"

#include "ui/MessageBox.h"

#include <QHeaderView>
#include <QMenu>

namespace torvel {

LogList::LogList(OperationLog& log, QWidget* parent) : QTreeWidget(parent), m_log(log)
{
    setObjectName(QStringLiteral("1001"));
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setHeaderLabels({QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("名称"), QStringLiteral("操作")});
    const int widths[] = {110, 120, 120, 150};
    for (int i = 0; i < 4; ++i)
        setColumnWidth(i, widths[i]);
    headerItem()->setTextAlignment(0, Qt::AlignCenter);
    for (const auto& row : m_log.rows())
        addRow(row);
    connect(&m_log, &OperationLog::rowAdded, this, &LogList::addRow);
    connect(&m_log, &OperationLog::rowsCleared, this, [this] {
        clear();
        m_limit = OperationLog::kRecentRows;
    });

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = buildMenu();
        menu->exec(viewport()->mapToGlobal(pos));
        delete menu;
    });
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
    auto* item = new QTreeWidgetItem(this, {row.date, row.time, row.name, row.operation});
    item->setTextAlignment(0, Qt::AlignCenter);
    while (topLevelItemCount() > m_limit)
        delete takeTopLevelItem(0);
}

void LogList::OnShowOlder()
{
    const QList<OperationLog::Row> older = m_log.olderRows(topLevelItemCount(), kOlderPage);
    m_limit += int(older.size());
    QList<QTreeWidgetItem*> items;
    for (const auto& row : older) {
        auto* item = new QTreeWidgetItem({row.date, row.time, row.name, row.operation});
        item->setTextAlignment(0, Qt::AlignCenter);
        items << item;
    }
    insertTopLevelItems(0, items);
}

void LogList::reportFailure(const QString& error)
{
    if (!error.isEmpty())
        MessageBox::warning(this, QStringLiteral("日志文件保存失败，日志未删除!\n") + error);
}

void LogList::OnDeleteLog()
{
    QString error;
    if (!m_log.DeleteLog(nullptr, &error))
        reportFailure(error);
}

void LogList::OnSaveInformation()
{
    QString error;
    if (!m_log.SaveInformation(nullptr, &error) && !error.isEmpty())
        MessageBox::warning(this, QStringLiteral("日志文件保存失败!\n") + error);
}

} // namespace torvel
