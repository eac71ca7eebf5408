/*
 * Shows a classroom's card list and drives the reader exchanges, the sheet import and the sheet
 * export behind the card dialog. A CardReaderSession does the exchanges: it sends through the
 * link, receives every datagram the dialog's tap offers it, and reports back through signals that
 * update the list, the status, the progress bar and the swipe label. The left tree picks the
 * current classroom and ticks rooms for writing to several at once. The right list mirrors the
 * session's list, which keeps the ticks. The import runs on m_import's thread and asks about
 * registered cards through askConflict; while it or an exchange runs, the controls that change
 * their target are disabled.
 */
#include "cards/CardReaderDlg.h"

#include "admin/ClassroomStore.h"
#include "admin/GroupTree.h"
#include "ui/EvenRows.h"
#include "ui/MessageBox.h"
#include "link/ControllerLink.h"

#include <QDir>
#include <QProgressDialog>
#include <climits>
#include <memory>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvel::cards {

// The session gets the current classroom before the UI is built, since showCurrent reads it from
// the session.
CCardReaderDlg::CCardReaderDlg(ControllerLink& link, const Classroom& current, QWidget* parent)
    : QDialog(parent), m_link(link),
      m_session([&link](const QByteArray& bytes, const QString& ip) { link.SendRaw(bytes, ip); })
{
    setWindowTitle(QStringLiteral("卡号管理页面"));
    m_session.setCurrentClassroom(current);
    buildUi();
    fillTree();
    showCurrent();
    // renderList is how the list widget follows each change of the session's list.
    connect(&m_session, &CardReaderSession::listChanged, this, &CCardReaderDlg::renderList);
    connect(&m_session, &CardReaderSession::statusChanged, this, [this](const QString& text) {
        m_status->setText(text);
        m_status->setVisible(!text.isEmpty());
    });
    // A maximum below 1 is raised to 1, so an empty job never gets a 0 to 0 range, which a
    // QProgressBar shows as busy.
    connect(&m_session, &CardReaderSession::progressChanged, this, [this](int maximum, int value, bool visible) {
        m_progress->setRange(0, std::max(maximum, 1));
        m_progress->setValue(value);
        m_progress->setVisible(visible);
    });
    connect(&m_session, &CardReaderSession::swipeShown, this,
            [this](const QString& card) { m_swipe->setText(QStringLiteral("刷卡卡号：%1").arg(card)); });
    connect(&m_session, &CardReaderSession::finished, this, &CCardReaderDlg::onFinished);
    connect(&m_session, &CardReaderSession::busyChanged, this, &CCardReaderDlg::onBusy);
    m_progressDue.setSingleShot(true);
    m_progressDue.setInterval(kProgressDelayMs);
    connect(&m_progressDue, &QTimer::timeout, this, &CCardReaderDlg::onProgressDue);
    // Every datagram the link receives is offered to the session. The tap's id is kept so the
    // destructor can remove the tap, which captures this dialog, before the dialog is gone.
    m_tapId = m_link.addTap([this](const QByteArray& data, const QString& sender, quint16) {
        return m_session.offer(data, sender);
    });
}

CCardReaderDlg::~CCardReaderDlg() { m_link.removeTap(m_tapId); }

void CCardReaderDlg::run(QWidget* parent, ControllerLink& link, const Classroom& current)
{
    // Modal and on the stack: the dialog, its tap and its session end when exec returns.
    CCardReaderDlg dlg(link, current, parent);
    dlg.exec();
}

void CCardReaderDlg::buildUi()
{
    resize(1000, 600);
    auto* top = new QHBoxLayout;
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("classroomTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setMaximumWidth(260);
    top->addWidget(m_tree);

    auto* right = new QVBoxLayout;
    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("cardList"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("卡号"), QStringLiteral("教师姓名"), QStringLiteral("教室IP")});
    const int widths[] = {60, 200, 200, 200};
    for (int i = 0; i < 4; ++i) {
        m_list->setColumnWidth(i, widths[i]);
        m_list->headerItem()->setTextAlignment(i, i < 3 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_list->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"));
    keepRowsEven(m_list);   // a card without a teacher's name keeps the height of the others
    right->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    // The button texts double as keys: button() finds a button by its text, so the list in onBusy
    // must spell them exactly the same.
    const std::pair<const char*, std::function<void()>> defs[] = {
        {"显示所有教室卡号", [this] { OnShowAll(); }},
        {"全选", [this] { OnTickAll(true); }},
        {"全不选", [this] { OnTickAll(false); }},
        {"导入数据", [this] {
             const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入数据"), QString(),
                                                               QStringLiteral("Excel (*.xlsx *.xls)"));
             if (!path.isEmpty())
                 importFile(path);
         }},
        {"导出数据", [this] {
             const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出数据"), QStringLiteral("*.xlsx"),
                                                               QStringLiteral("Excel (*.xlsx)"));
             if (!path.isEmpty())
                 exportFile(path);
         }},
        {"设置多个教室用户卡", [this] { OnSeveralClassrooms(); }},
    };
    for (const auto& [text, action] : defs) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
        m_buttons << b;
    }
    right->addLayout(buttons);
    m_currentLabel = new QLabel;
    right->addWidget(m_currentLabel);
    auto* statusRow = new QHBoxLayout;
    m_status = new QLabel;
    m_status->hide();
    m_progress = new QProgressBar;
    m_progress->hide();
    m_swipe = new QLabel;
    statusRow->addWidget(m_status);
    statusRow->addWidget(m_progress, 1);
    statusRow->addWidget(m_swipe);
    right->addLayout(statusRow);
    top->addLayout(right, 1);
    setLayout(top);

    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnTreeClick(item); });
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // A tick box ticks or unticks everything below it.
        const QSignalBlocker quiet(m_tree);
        // Every descendant gets the clicked item's state. Without the blocker, each setCheckState
        // would emit itemChanged and re-enter this handler.
        std::function<void(QTreeWidgetItem*)> apply = [&](QTreeWidgetItem* node) {
            for (int i = 0; i < node->childCount(); ++i) {
                node->child(i)->setCheckState(0, item->checkState(0));
                apply(node->child(i));
            }
        };
        apply(item);
    });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // OnTreeRightClick builds the menu and this handler owns it. The menu is deleted when exec
        // returns, and none appears away from a classroom node.
        std::unique_ptr<QMenu> menu(OnTreeRightClick(m_tree->itemAt(pos)));
        if (menu)
            menu->exec(m_tree->viewport()->mapToGlobal(pos));
    });
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // Only the operator's ticks reach the session. The check states renderList sets, and any
        // change while busy, are ignored. The widget's row index is the session's row because
        // renderList adds rows in order.
        if (!m_rendering && !busy())
            m_session.list().setTicked(m_list->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* item = m_list->itemAt(pos);
        if (!item)
            return;
        const int row = m_list->indexOfTopLevelItem(item);
        QMenu menu;
        QAction* remove = menu.addAction(QStringLiteral("从列表中删除"));
        // Removal is refused while busy, both here and in OnRemoveFromList.
        remove->setEnabled(!busy());
        if (menu.exec(m_list->viewport()->mapToGlobal(pos)) == remove)
            OnRemoveFromList(row);
    });
}

QPushButton* CCardReaderDlg::button(const QString& text) const
{
    for (QPushButton* b : m_buttons)
        if (b->text() == text)
            return b;
    // Null for a text that no button has.
    return nullptr;
}

void CCardReaderDlg::fillTree()
{
    // If the groups cannot be read, the tree is filled from an empty list.
    const auto groups = ClassroomStore().groupTree(false, true);
    QTreeWidgetItem* root = fillGroupTree(m_tree, groups.value_or(QList<GroupNode>()));
    // Without the blocker, setting each node's state would emit itemChanged and cascade through
    // the handler in buildUi.
    const QSignalBlocker quiet(m_tree);
    std::function<void(QTreeWidgetItem*)> tick = [&](QTreeWidgetItem* node) {
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        for (int i = 0; i < node->childCount(); ++i)
            tick(node->child(i));
    };
    // Every node from the root down gets a tick box, starting unticked.
    tick(root);
}

QTreeWidgetItem* CCardReaderDlg::classroomNode(const QString& name) const
{
    // A group may carry a classroom's name, so only a classroom node is returned.
    for (QTreeWidgetItem* item : m_tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive))
        if (nodeKind(item) == NodeKind::Classroom)
            return item;
    return nullptr;
}

void CCardReaderDlg::showCurrent()
{
    const Classroom& c = m_session.current();
    m_currentLabel->setText(QStringLiteral("当前教室为：%1, IP地址为：%2").arg(c.name, c.ip));
}

void CCardReaderDlg::OnTreeClick(QTreeWidgetItem* item)
{
    // The current classroom does not change while busy, so a running exchange keeps its target.
    if (nodeKind(item) != NodeKind::Classroom || busy())
        return;
    const QString name = item->text(0);
    const auto ip = CardStore().controllerIpOf(name);
    // A classroom the store has no IP for is not selected.
    if (!ip)
        return;
    m_session.setCurrentClassroom({name, *ip});
    showCurrent();
}

QMenu* CCardReaderDlg::OnTreeRightClick(QTreeWidgetItem* item)
{
    if (nodeKind(item) != NodeKind::Classroom)
        return nullptr;
    // The clicked classroom becomes current first, so the actions work on it. While busy,
    // OnTreeClick leaves the current one as it is.
    OnTreeClick(item);
    m_tree->setCurrentItem(item);
    auto* menu = new QMenu;
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"获取本教室卡号", [this] { m_session.readCards(); }},
        {"设置管理卡", [this] { m_session.setAdminCard(); }},
        {"设置用户卡", [this] { m_session.writeUserCards(false); }},
        {"删除卡号", [this] { m_session.writeUserCards(true); }},
        {"删除教室所有卡号", [this] { m_session.clearReader(); }},
    };
    for (const auto& [text, action] : entries) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        // Entries are disabled while busy. The link is checked again when one is chosen, not when
        // the menu is built.
        a->setEnabled(!busy());
        connect(a, &QAction::triggered, this, [this, action] {
            if (linkUsable())
                action();
        });
    }
    // The caller owns and deletes the menu.
    return menu;
}

QList<Classroom> CCardReaderDlg::tickedClassrooms() const
{
    QList<Classroom> rooms;
    CardStore store;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* node) {
        if (nodeKind(node) == NodeKind::Classroom && node->checkState(0) == Qt::Checked) {
            // Ticked rooms with no IP in the store, or an empty one, are left out.
            if (const auto ip = store.controllerIpOf(node->text(0)); ip && !ip->isEmpty())
                rooms.append({node->text(0), *ip});
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        walk(m_tree->topLevelItem(i));
    return rooms;
}

void CCardReaderDlg::renderList()
{
    // Tells the itemChanged handler that the check states set here are not the operator's.
    m_rendering = true;
    m_list->clear();
    const auto& rows = m_session.list().rows();
    for (int i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(m_list, {QString::number(i + 1), rows[i].card, rows[i].teacher, rows[i].roomIp});
        item->setCheckState(0, rows[i].ticked ? Qt::Checked : Qt::Unchecked);
        // While busy the tick boxes show their state but cannot be changed.
        if (busy())
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        else
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setTextAlignment(0, Qt::AlignCenter);
        item->setTextAlignment(1, Qt::AlignCenter);
        item->setTextAlignment(2, Qt::AlignCenter);
    }
    m_rendering = false;
}

void CCardReaderDlg::onBusy(bool exchange)
{
    // The import counts as busy too, so an exchange that ends during an import leaves the buttons
    // disabled. "导出数据" is not in the list and stays enabled.
    const bool busy = exchange || m_import.running();
    // What the running exchange works on stays as it is until it ends.
    for (const char* text : {"显示所有教室卡号", "全选", "全不选", "导入数据", "设置多个教室用户卡"})
        if (QPushButton* b = button(QString::fromUtf8(text)))
            b->setEnabled(!busy);
    // Re-rendering applies the new busy state to the tick boxes.
    renderList();
}

void CCardReaderDlg::OnShowAll()
{
    if (!busy())
        m_session.showAllCards();
}

void CCardReaderDlg::OnTickAll(bool on)
{
    if (busy())
        return;
    m_session.list().tickAll(on);
    renderList();
}

void CCardReaderDlg::OnSeveralClassrooms()
{
    if (linkUsable())
        m_session.writeSeveral(tickedClassrooms());
}

bool CCardReaderDlg::linkUsable()
{
    if (m_link.isOpen())
        return true;
    MessageBox::warning(this, QStringLiteral("还未与目标机器建立连接，请检查！"));
    return false;
}

void CCardReaderDlg::OnRemoveFromList(int row)
{
    if (busy())
        return;
    m_session.list().removeAt(row);
    renderList();
}

// The import reads the workbook and writes the register on a thread of its own, with a
// connection of its own, in short transactions (CardImport.h): the console goes on reading
// its socket and writing meanwhile. The operator sees the progress and can cancel; a
// question about a registered card waits for its answer without holding anything open.
void CCardReaderDlg::importFile(const QString& path)
{
    // Only one import or exchange runs at a time.
    if (busy())
        return;
    auto result = std::make_shared<ImportResult>();
    const Classroom current = m_session.current();
    // Runs on the import thread. m_import.ask hands askConflict to the window's thread and waits
    // for its reply, with QMessageBox::Cancel as the default answer. Yes overwrites all, No
    // overwrites this card, and anything else skips it, matching the question's text.
    auto ask = [this](const QString& card, const QString& teacher) {
        const int answer = m_import.ask(
            [this, card, teacher](const BackgroundWork::Reply& reply) { askConflict(card, teacher, reply); },
            QMessageBox::Cancel);
        return answer == QMessageBox::Yes  ? Conflict::OverwriteAll
             : answer == QMessageBox::No ? Conflict::OverwriteOne
                                         : Conflict::Skip;
    };
    m_progressDlg = new QProgressDialog(QStringLiteral("正在导入卡号..."), QStringLiteral("取消"), 0, 0, this);
    m_progressDlg->setAttribute(Qt::WA_DeleteOnClose);
    m_progressDlg->setWindowModality(Qt::WindowModal);
    // It comes up when this dialog says so (onProgressDue), never by its own estimate.
    m_progressDlg->setAutoClose(false);
    m_progressDlg->setAutoReset(false);
    m_progressDlg->setMinimumDuration(INT_MAX);
    m_progressDlg->reset();   // stops its own timer
    // Cancel only flags the work. The import stops at its next step and commits what it wrote.
    connect(m_progressDlg, &QProgressDialog::canceled, this, [this] { m_import.cancel(); });
    m_importDone = m_importTotal = 0;
    // The progress dialog is the connection's context, so progress stops arriving once it is
    // deleted. While it is hidden, the numbers are only kept for applyProgress.
    connect(&m_import, &BackgroundWork::progressed, m_progressDlg, [this](qint64 done, qint64 total) {
        m_importDone = done;
        m_importTotal = total;
        if (m_progressDlg->isVisible())
            applyProgress();
    });
    // After kProgressDelayMs, onProgressDue shows the dialog if the import still runs, so a short
    // import never shows it.
    m_progressDue.start();
    m_status->setText(QStringLiteral("正在导入卡号..."));
    m_status->show();
    // Disables the buttons and tick boxes before the thread starts.
    onBusy(true);
    m_import.start(
        [this, path, current, ask, result](Database* db) {
            // With no connection the result stays not ok; importFinished reports openError
            // instead.
            if (!db)
                return;
            QString error;
            const auto sheet = readWorkbook(path, QStringLiteral("sheet1"), &error);
            // An unreadable workbook gives a result that is not ok and has nothing imported, so
            // importFinished warns with this text and leaves the list as it was.
            if (!sheet) {
                result->error = QStringLiteral("无法读取工作簿：%1").arg(error);
                return;
            }
            CardStore store(*db);
            *result = importCardSheet(store, *sheet, current, ask, [this](qint64 done, qint64 total) {
                // Each step hands done and total to the window's thread and ends the import once
                // Cancel has been pressed.
                m_import.reportProgress(done, total);
                return !m_import.cancelled();
            });
        },
        [this, result] { importFinished(*result); });
}

void CCardReaderDlg::askConflict(const QString& card, const QString& teacher, const BackgroundWork::Reply& reply)
{
    // The question belongs to the progress dialog: that one never blocks it, and it stays
    // above it. It does not wait: the window's thread goes on meanwhile.
    QWidget* owner = m_progressDlg ? static_cast<QWidget*>(m_progressDlg) : this;
    m_question = MessageBox::open(
        QMessageBox::Question, owner,
        QStringLiteral("数据库中已存在编号为'%1'的卡，所有者为'%2'，全部覆盖点是？单条覆盖点否？不覆盖点取消？").arg(card, teacher),
        QStringLiteral("Warning"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton,
        [this, reply](MessageBox::Button answer) {
            // The import thread resumes once reply carries the answer. The progress check is
            // queued, so it runs after this handler returns.
            reply(answer);
            // Once answered, the progress dialog may come up if it is due.
            QTimer::singleShot(0, this, &CCardReaderDlg::showProgressIfDue);
        });
    if (m_question) {
        // Brought to the front so the question is not hidden behind the progress dialog.
        m_question->raise();
        m_question->activateWindow();
    }
}

void CCardReaderDlg::onProgressDue()
{
    // A stopped timer is what showProgressIfDue reads as the delay having passed.
    m_progressDue.stop();
    showProgressIfDue();
}

void CCardReaderDlg::showProgressIfDue()
{
    // The dialog comes up at most once per import, only after the delay, and only while the import
    // still runs.
    if (!m_progressDlg || m_progressDlg->isVisible() || m_progressDue.isActive() || !m_import.running())
        return;
    if (m_question && m_question->isVisible())
        return;   // after the answer
    applyProgress();
    m_progressDlg->show();
}

void CCardReaderDlg::applyProgress()
{
    // The counts are qint64; values above INT_MAX are clamped to the dialog's int range.
    m_progressDlg->setMaximum(int(std::min<qint64>(m_importTotal, INT_MAX)));
    m_progressDlg->setValue(int(std::min<qint64>(m_importDone, INT_MAX)));
}

void CCardReaderDlg::importFinished(const ImportResult& result)
{
    // Stopped first, so a pending onProgressDue cannot show a dialog after the end.
    m_progressDue.stop();
    if (m_question)
        m_question->close();   // cancelled while it asked
    if (m_progressDlg)
        m_progressDlg->close();
    m_status->hide();
    onBusy(false);
    if (!m_import.openError().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Database error: ") + m_import.openError());
        return;
    }
    // The list is reloaded whenever rows may have been saved: a full run, a cancellation that kept
    // earlier rows, or a database failure after some rows.
    if (result.ok || result.cancelled || result.imported > 0)
        m_session.refillForCurrent();
    // A database error or an unreadable sheet gives a warning; success and cancellation give
    // information.
    if (!result.ok && !result.cancelled)
        MessageBox::warning(this, importResultText(result));
    else
        MessageBox::information(this, importResultText(result));
}

void CCardReaderDlg::exportFile(const QString& chosen)
{
    // A name typed without the suffix gets it, so that the file opens as a workbook.
    QString path = chosen;
    // The check ignores case, so "cards.XLSX" stays as it is while "cards" becomes "cards.xlsx".
    if (!path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    m_status->setText(QStringLiteral("正在导出卡号..."));
    m_status->show();
    QString error;
    // Written here on the window's thread, unlike the import. The header row 教师, 卡号 matches the
    // columns the import reads.
    const bool ok = writeXlsx(path, QStringLiteral("sheet1"), {QStringLiteral("教师"), QStringLiteral("卡号")},
                              m_session.exportRows(), &error);
    m_status->hide();
    if (ok)
        MessageBox::information(this, QStringLiteral("卡号数据已经导出!\n%1").arg(QDir::toNativeSeparators(path)));
    else
        MessageBox::warning(this, QStringLiteral("卡号数据导出失败：%1").arg(error));
}

void CCardReaderDlg::onFinished(CardReaderSession::Operation, bool ok, const QString& text)
{
    // An exchange that ends with no text tells the operator nothing.
    if (text.isEmpty())
        return;
    // Never waits: the end of an exchange may come from a datagram or a timer.
    MessageBox::open(ok ? QMessageBox::Information : QMessageBox::Warning, this, text, QString(), QMessageBox::Ok,
                     QMessageBox::NoButton);
}

} // namespace torvel::cards
