#include "console/ClassroomConsole.h"
#include "video/AddHwDlg.h"
#include "video/ModuleNetDlg.h"
#include "video/VideoWallDlg.h"

#include "admin/Session.h"
#include "app/MessageBox.h"
#include "console/ConsoleIcons.h"
#include "console/DeviceCommands.h"
#include "console/LifetimeDlg.h"
#include "console/Tones.h"
#include "data/Database.h"
#include "data/OperationLog.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSoundEffect>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvel::console {

namespace {
const QByteArray kAgentOpen = QByteArrayLiteral("rudok order open computer");
const QByteArray kAgentClose = QByteArrayLiteral("rudok order close computer");
const QString kNoTarget = QStringLiteral("未选择目标机或目标机未连接");
const QString kDrawer = QStringLiteral("请确认讲台抽屉已关闭!");
const QString kSelectKongzhi = QStringLiteral("select * from KONGZHI order by ctl_ip");

// Periods of the timers the window runs from its opening.
constexpr std::pair<int, int> kOpeningTimers[] = {
    {kTimerSelectedQuery, 1000}, {kTimerTalkReallow, 5000}, {kTimerMinutes, 60000},
    {kTimerLinks, 2000},         {kTimerIdle, 10000},       {kTimerRotating, 5000},
};

// 10-report source codes → panel source buttons.
int sourceButton(int code)
{
    switch (code) {
    case 0: return ctl::Desktop;
    case 1: return ctl::Notebook;
    case 2: return ctl::DigitalVisualiser;
    case 3: return ctl::VgaMedia;
    case 8: return ctl::Dvd;
    case 9: return ctl::VideoRecorder;
    case 10: return ctl::AudioRecorder;
    case 11: return ctl::Media;
    case 12: return ctl::AnalogueVisualiser;
    case 13: return ctl::Video1;
    case 14: return ctl::Video2;
    case 15: return ctl::Video3;
    default: return 0;
    }
}
} // namespace

ClassroomConsole::ClassroomConsole(QWidget* parent) : QWidget(parent)
{
    m_treeNode = QString::fromUtf8(kRootNodeText);
    m_link = std::make_unique<ControllerLink>(*this);
    buildUi();
    m_secondOffTimer = new QTimer(this);
    m_secondOffTimer->setSingleShot(true);
    m_secondOffTimer->setInterval(1000);
    connect(m_secondOffTimer, &QTimer::timeout, this, &ClassroomConsole::OnSecondPowerOff);
}

ClassroomConsole::~ClassroomConsole() = default;

void ClassroomConsole::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    m_link->setClock(m_clock);
}

QDateTime ClassroomConsole::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// ---------------------------------------------------------------------------------------
// Layout

QPushButton* ClassroomConsole::addSystemButton(QLayout* row, const QString& text)
{
    auto* b = new QPushButton(text, this);
    b->setMinimumHeight(30);
    row->addWidget(b);
    m_systemButtons.insert(text, b);
    return b;
}

void ClassroomConsole::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    auto* system = new QGroupBox(QStringLiteral("系统管理"), this);
    auto* sysRow = m_systemRow = new QHBoxLayout(system);
    sysRow->setSpacing(6);
    for (const char* text : {"集成写码", "监控", "呼叫", "停止对讲"})
        addSystemButton(sysRow, QString::fromUtf8(text));
    m_channel = new QComboBox(this);
    m_channel->addItems({QStringLiteral("通道1"), QStringLiteral("通道2")});
    m_channel->setCurrentIndex(0);
    m_channel->setMinimumHeight(30);
    sysRow->addWidget(m_channel);
    for (const char* text : {"教师管理", "课表管理", "用户管理", "教室管理", "全关", "全开", "退出系统"})
        addSystemButton(sysRow, QString::fromUtf8(text));
    sysRow->addStretch();
    outer->addWidget(system);
    // Launchers without a dialog yet stay hidden; so do the voice buttons until a click.
    for (auto it = m_systemButtons.cbegin(); it != m_systemButtons.cend(); ++it)
        if (!QStringList{QStringLiteral("全关"), QStringLiteral("全开")}.contains(it.key()))
            it.value()->hide();
    connect(m_systemButtons.value(QStringLiteral("全开")), &QPushButton::clicked, this, [this] { OnAllOnOff(true); });
    connect(m_systemButtons.value(QStringLiteral("全关")), &QPushButton::clicked, this, [this] { OnAllOnOff(false); });
    for (auto it = m_systemButtons.cbegin(); it != m_systemButtons.cend(); ++it) {
        const QString text = it.key();
        if (text != QStringLiteral("全开") && text != QStringLiteral("全关"))
            connect(it.value(), &QPushButton::clicked, this, [this, text] {
                if (auto l = m_launchers.value(text))
                    l();
            });
    }

    auto* control = new QGroupBox(QStringLiteral("中控控制"), this);
    auto* controlRow = new QHBoxLayout(control);
    auto* vsplit = new QSplitter(Qt::Vertical, control);
    vsplit->setChildrenCollapsible(false);
    vsplit->setHandleWidth(6);

    m_model = new ClassroomListModel(this);
    m_list = new QTableView(vsplit);
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAlternatingRowColors(true);
    m_list->setShowGrid(false);
    m_list->setIconSize(QSize(24, 16));
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(24);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int c = 0; c < kListColumns; ++c)
        m_list->setColumnWidth(c, ClassroomListModel::columnWidth(c) + (c >= 4 ? 14 : 0));
    // The selected row stays marked when the list lacks the focus.
    QPalette pal = m_list->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    m_list->setPalette(pal);
    connect(m_list, &QTableView::clicked, this, [this](const QModelIndex& i) { OnListClick(i.row()); });
    connect(m_list, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = m_list->indexAt(pos);
        if (!i.isValid())
            return;
        std::unique_ptr<QMenu> menu(OnListRightClick(i.row()));
        if (QAction* a = menu->exec(m_list->viewport()->mapToGlobal(pos)))
            OnListMenuCommand(a->data().toInt());
    });

    m_lowerSplit = new QSplitter(Qt::Horizontal, vsplit);
    m_tree = new QTreeWidget(m_lowerSplit);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnTreeClick(item); });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        auto launch = m_launchers.value(QStringLiteral("教室管理"));
        if (!m_treeMenuAllowed || !launch)
            return;
        QMenu menu;
        QAction* a = menu.addAction(QStringLiteral("教室管理"));
        if (menu.exec(m_tree->viewport()->mapToGlobal(pos)) == a)
            launch();
    });
    vsplit->addWidget(m_list);
    vsplit->addWidget(m_lowerSplit);
    vsplit->setStretchFactor(0, 3);
    vsplit->setStretchFactor(1, 1);
    controlRow->addWidget(vsplit, 1);

    m_panel = new DevicePanel(control);
    m_panel->adoptControl(ctl::Channel, m_channel);
    m_panel->hideAll();
    connect(m_panel, &DevicePanel::controlClicked, this, &ClassroomConsole::OnControl);
    controlRow->addWidget(m_panel, 0);
    outer->addWidget(control, 1);

    for (auto [id, period] : kOpeningTimers) {
        auto* t = new QTimer(this);
        m_timers.insert(id, t);
        connect(t, &QTimer::timeout, this, [this, id] { OnTimerTick(id); });
    }
    for (int id : {int(kTimerSchedule), int(kTimerAlarmBeep), int(kTimerIndicator)}) {
        auto* t = new QTimer(this);
        m_timers.insert(id, t);
        connect(t, &QTimer::timeout, this, [this, id] { OnTimerTick(id); });
    }
}

void ClassroomConsole::setLowerRightWidget(QWidget* w)
{
    m_lowerSplit->addWidget(w);
    m_lowerSplit->setStretchFactor(0, 1);
    m_lowerSplit->setStretchFactor(1, 2);
}

void ClassroomConsole::addSystemWidget(QWidget* w)
{
    m_systemRow->addWidget(w);
}

QPushButton* ClassroomConsole::systemButton(const QString& text) const
{
    return m_systemButtons.value(text);
}

QLabel* ClassroomConsole::indicatorLabel() const
{
    return qobject_cast<QLabel*>(m_panel->control(ctl::ProjectorIndicator));
}

void ClassroomConsole::setLauncher(const QString& buttonText, Launcher launcher)
{
    m_launchers.insert(buttonText, launcher);
    if (QPushButton* b = m_systemButtons.value(buttonText))
        b->setVisible(bool(launcher));
}

void ClassroomConsole::applyOperatorRestrictions(bool isOperator)
{
    if (!isOperator)
        return;
    for (const char* text : {"教室管理", "用户管理", "教师管理", "课表管理"}) {
        m_launchers.remove(QString::fromUtf8(text));
        m_systemButtons.value(QString::fromUtf8(text))->hide();
    }
    m_treeMenuAllowed = false;
}

void ClassroomConsole::start(bool startTimers)
{
    PollAllControllers();
    RefreshClassroomList();
    PollAllControllers();
    PollAllControllers();
    RebuildGroupTree();
    if (startTimers)
        for (auto [id, period] : kOpeningTimers)
            StartWindowTimer(id, period);
    ApplyScheduleSwitch();
}

// ---------------------------------------------------------------------------------------
// List, tree and panel

int ClassroomConsole::selectedRow() const
{
    const int r = m_model->rowOf(m_selectedIp);
    return r < 0 ? kNoSelection : r;
}

void ClassroomConsole::selectInView(bool scroll)
{
    const int r = m_model->rowOf(m_selectedIp);
    QItemSelectionModel* sel = m_list->selectionModel();
    if (r < 0) {
        sel->clearSelection();
        return;
    }
    const QModelIndex i = m_model->index(r, 0);
    if (!sel->isRowSelected(r, QModelIndex()) || sel->currentIndex().row() != r)
        sel->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (scroll)
        m_list->scrollTo(i);
}

void ClassroomConsole::RefreshClassroomList()
{
    if (m_suspended)
        return;
    Cursor c = Database::main().OpenQuery(kSelectKongzhi);
    if (!c.ok())
        return;
    std::vector<KongzhiRecord> records;
    for (; !c.IsEnd(); c.MoveNext()) {
        KongzhiRecord r = KongzhiRecord::fromCursor(c);
        if (passesFilter(r, m_treeNode))
            records.push_back(std::move(r));
    }
    c.Close();

    const int scroll = m_list->verticalScrollBar()->value();
    m_model->setRecords(records);
    m_list->verticalScrollBar()->setValue(scroll);

    const int r = m_model->rowOf(m_selectedIp);
    if (r < 0) {
        if (!m_selectedIp.isEmpty()) {
            m_selectedIp.clear();   // the classroom left the list: no longer selected
            emit selectionChanged();
        }
        m_panel->hideAll();
    } else {
        const ListRow& row = m_model->row(r);
        if (m_panel->applyRecord(row.record, row.effectiveKaiji) == DevicePanel::Effect::CloseComputer)
            m_link->SendAgentCommand(row.record[kz::computer_ip], kAgentClose);
    }
    selectInView(false);
}

void ClassroomConsole::UpdateDevicePanel()
{
    if (m_suspended)
        return;
    if (m_selectedIp.isEmpty()) {
        m_panel->hideAll();
        return;
    }
    Cursor c = Database::main().OpenQuery(QStringLiteral("select * from KONGZHI where ctl_ip = ?"), {m_selectedIp});
    if (!c.ok())
        return;
    if (c.IsEnd()) {
        m_panel->hideAll();
        return;
    }
    const KongzhiRecord r = KongzhiRecord::fromCursor(c);
    c.Close();
    if (!passesFilter(r, m_treeNode)) {
        m_panel->hideAll();
        return;
    }
    const QString kaiji = renderRow(r).effectiveKaiji;
    if (m_panel->applyRecord(r, kaiji, true) == DevicePanel::Effect::CloseComputer)
        m_link->SendAgentCommand(r[kz::computer_ip], kAgentClose);
}

void ClassroomConsole::ShowPanelPoweredOff()
{
    KongzhiRecord none;
    m_panel->applyRecord(none, QStringLiteral("0"));
}

void ClassroomConsole::ShowPanelSource(int sourceCode)
{
    if (int id = sourceButton(sourceCode))
        m_panel->showSource(id);
}

QString ClassroomConsole::screenButtonDirection() const
{
    switch (m_panel->pictureButton(ctl::Screen)->picture()) {
    case Picture::State1: return QStringLiteral("1");
    case Picture::State2: return QStringLiteral("2");
    default: return {};
    }
}

int ClassroomConsole::selectedChannel() const
{
    return m_channel->currentIndex() + 1;   // -1 (nothing) gives 0
}

void ClassroomConsole::RefreshWindowData()
{
    RefreshClassroomList();
}

void ClassroomConsole::RebuildGroupTree()
{
    if (m_suspended)
        return;
    m_tree->clear();
    auto* root = new QTreeWidgetItem(m_tree, {QString::fromUtf8(kRootNodeText)});
    root->setIcon(0, programIcon());
    m_treeNode = root->text(0);
    QHash<QString, QTreeWidgetItem*> groups;
    Cursor c = Database::main().OpenQuery(kSelectKongzhi);
    for (; c.ok() && !c.IsEnd(); c.MoveNext()) {
        const QString group = c.GetText(kz::Tree);
        QTreeWidgetItem*& g = groups[group];
        if (!g)
            g = new QTreeWidgetItem(root, {group});
        new QTreeWidgetItem(g, {c.GetText(kz::name)});
    }
    c.Close();
    root->setExpanded(true);
    m_tree->setCurrentItem(root);
}

void ClassroomConsole::PollAllControllers()
{
    Cursor c = Database::main().OpenQuery(kSelectKongzhi);
    QStringList ips;
    for (; c.ok() && !c.IsEnd(); c.MoveNext())
        ips << c.GetText(kz::ctl_ip);
    c.Close();
    for (const QString& ip : ips)
        m_link->SendCommand10(ip, kFirst09, kStatusQuery);
}

void ClassroomConsole::OnListClick(int row)
{
    m_selectedIp = row >= 0 && row < m_model->rowCount() ? m_model->row(row).ctlIp() : QString();
    RefreshClassroomList();
    selectInView(true);
    m_list->setFocus();
    if (m_selectedIp.isEmpty()) {
        emit selectionChanged();
        return;
    }
    const ListRow& r = m_model->row(m_model->rowOf(m_selectedIp));
    const QString ip = r.ctlIp();
    const QString moduleIp = r.record[kz::computer_ip];
    const QString name = r.record[kz::name];
    // The query goes out before the version is read: the sender still holds the previous one.
    m_link->SendCommand10(ip, kFirst09, kStatusQuery);
    if (ip.isEmpty()) {
        for (const char* t : {"监控", "呼叫", "停止对讲"})
            m_systemButtons.value(QString::fromUtf8(t))->hide();
        emit selectionChanged();
        return;
    }
    for (const char* t : {"监控", "呼叫"})
        m_systemButtons.value(QString::fromUtf8(t))->setVisible(bool(m_launchers.value(QString::fromUtf8(t))));
    m_systemButtons.value(QStringLiteral("停止对讲"))->setVisible(m_link->talk().isTalking());
    m_selectedModuleIp = moduleIp;
    m_selectedName = name;
    m_publishedIp = ip;
    m_selectedVersion = versionOf(ip);
    emit selectionChanged();
    if (m_selectedVersion.isNull()) {
        m_selectedVersion.clear();
        MessageBox::information(this, QStringLiteral("该中控还未设置中控版本请去教室管理中修改！"));
    }
}

QString ClassroomConsole::versionOf(const QString& ip)
{
    Cursor c = Database::main().OpenQuery(QStringLiteral("select * from ZKKIND where IPADDR = ?"), {ip});
    if (!c.ok() || c.IsEnd())
        return QString();   // null: no row
    const QString v = c.GetText(1);
    return v.isNull() ? QStringLiteral("") : v;
}

void ClassroomConsole::OnTreeClick(QTreeWidgetItem* item)
{
    m_selectedIp.clear();
    if (item)
        m_treeNode = item->text(0);
    emit selectionChanged();
    RefreshClassroomList();
}

// ---------------------------------------------------------------------------------------
// Commands

void ClassroomConsole::log(const QString& operation, const QString& category, const QString& target,
                           const QString& who)
{
    QString name = who;
    if (name.isEmpty())
        name = UserAccount().isEmpty() ? QStringLiteral("操作员") : UserAccount();
    OperationLog::main().WriteLogRecord(name, operation, target, category);
}

bool ClassroomConsole::requireSelection()
{
    if (selectedRow() != kNoSelection)
        return true;
    MessageBox::information(this, kNoTarget);
    return false;
}

void ClassroomConsole::OnControl(int id)
{
    switch (id) {
    case ctl::ClassroomOn: powerOn(); return;
    case ctl::ClassroomOff: powerOff(false); return;
    case ctl::Unlock: unlock(); return;
    case ctl::Classroom:
    case ctl::Projector:
    case ctl::Screen:
    case ctl::Curtain:
    case ctl::Light1:
    case ctl::Light2: runToggle(id); return;
    case ctl::AllOn: OnAllOnOff(true); return;
    case ctl::AllOff: OnAllOnOff(false); return;
    default:
        if (findFixedCommand(id))
            runFixedCommand(id);
    }
}

void ClassroomConsole::runFixedCommand(int id)
{
    const FixedCommand& cmd = *findFixedCommand(id);
    if (!requireSelection()) {
        if (cmd.refresh)
            RefreshClassroomList();
        return;
    }
    m_link->clearRepeatGuard();
    const QString text = QString::fromUtf8(cmd.text).arg(m_selectedName);
    bool sent = false;
    if (m_selectedVersion == kVersion10) {
        const int channel = selectedChannel();
        if (cmd.ch1 == cmd.ch2 || channel == 1)
            m_link->SendCommand10(m_selectedIp, cmd.ch1, cmd.ch1), sent = true;
        else if (channel == 2)
            m_link->SendCommand10(m_selectedIp, cmd.ch2, cmd.ch2), sent = true;
    } else if (m_selectedVersion == kVersion09) {
        m_link->SendCommand09(m_selectedIp, kFirst09, cmd.code09);
        sent = true;
    }
    if (sent)
        log(text, QString::fromLatin1(cmd.category), m_selectedIp);
    if (cmd.projector)
        startIndicator();
    if (cmd.refresh)
        RefreshClassroomList();
}

void ClassroomConsole::runToggle(int id)
{
    const Picture p = m_panel->pictureButton(id)->picture();
    if (id == ctl::Classroom) {
        if (p == Picture::State2)
            powerOn();
        else if (p == Picture::State1)
            powerOff(true);
        return;
    }
    struct Toggle {
        int button, whenOn, whenOff;   // command for picture state "1" and for state "2"
    };
    static constexpr Toggle kToggles[] = {
        {ctl::Projector, ctl::ProjectorOff, ctl::ProjectorOn},
        {ctl::Screen, ctl::ScreenUp, ctl::ScreenDown},
        {ctl::Curtain, ctl::CurtainClose, ctl::CurtainOpen},
        {ctl::Light1, ctl::Light1Off, ctl::Light1On},
        {ctl::Light2, ctl::Light2Off, ctl::Light2On},
    };
    for (const Toggle& t : kToggles) {
        if (t.button != id)
            continue;
        if (p == Picture::State1 || p == Picture::State2) {
            runFixedCommand(p == Picture::State1 ? t.whenOn : t.whenOff);
        } else {
            if (id == ctl::Projector)
                startIndicator();
            RefreshClassroomList();
        }
    }
}

void ClassroomConsole::powerOn()
{
    if (!requireSelection()) {
        RefreshClassroomList();
        return;
    }
    if (m_selectedVersion == kVersion10)
        m_link->SendCommand10(m_selectedIp, kPowerOn10, kPowerOn10);
    else if (m_selectedVersion == kVersion09)
        m_link->SendCommand09(m_selectedIp, kFirst09, kPowerOn09);
    m_link->SendAgentCommand(m_selectedModuleIp, kAgentOpen);
    log(QStringLiteral("向%1发送开机命令").arg(m_selectedName), QStringLiteral("zhongkong"), m_selectedIp);
    RefreshClassroomList();
}

void ClassroomConsole::powerOff(bool fromClassroomButton)
{
    if (!requireSelection()) {
        RefreshClassroomList();
        return;
    }
    if (m_secondOffTimer->isActive())
        OnSecondPowerOff();   // an earlier double power-off finishes first, in order
    m_secondOffIp = m_selectedIp;
    m_secondOffModule = m_selectedModuleIp;
    m_secondOffName = m_selectedName;
    if (m_selectedVersion == kVersion10) {
        m_link->SendCommand10(m_selectedIp, kPowerOff10, kPowerOff10);
        if (fromClassroomButton) {
            // The second power-off follows a second later without holding up the window.
            m_secondOffTimer->start();
            return;
        }
    } else if (m_selectedVersion == kVersion09) {
        m_link->SendCommand09(m_selectedIp, kFirst09, kPowerOff09);
    }
    finishPowerOff();
}

void ClassroomConsole::OnSecondPowerOff()
{
    m_secondOffTimer->stop();
    if (m_secondOffIp.isEmpty())
        return;
    m_link->SendCommand10(m_secondOffIp, kPowerOff10, kPowerOff10);
    finishPowerOff();
}

void ClassroomConsole::finishPowerOff()
{
    const QString ip = m_secondOffIp, module = m_secondOffModule, name = m_secondOffName;
    m_secondOffIp.clear();
    m_link->SendAgentCommand(module, kAgentClose);
    log(QStringLiteral("向%1发送关机命令").arg(name), QStringLiteral("zhongkong"), ip);
    MessageBox::information(this, kDrawer);
    RefreshClassroomList();
}

void ClassroomConsole::unlock()
{
    if (!requireSelection())
        return;
    m_link->clearRepeatGuard();
    m_link->SendCommand10(m_selectedIp, kUnlock10, kUnlock10);
    log(QStringLiteral("向%1发送开锁命令").arg(m_selectedName), QStringLiteral("zhongkong"), m_selectedIp);
}

void ClassroomConsole::OnAllOnOff(bool on)
{
    QStringList skipped;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const ListRow& row = m_model->row(i);
        const QString ip = row.ctlIp();
        const QString version = versionOf(ip);
        if (version.isNull()) {
            skipped << row.record[kz::name];   // no version: this classroom cannot be addressed
            continue;
        }
        m_selectedVersion = version;
        if (version == kVersion10)
            m_link->SendCommand10(ip, on ? kPowerOn10 : kPowerOff10, on ? kPowerOn10 : kPowerOff10);
        else if (version == kVersion09)
            m_link->SendCommand09(ip, kFirst09, on ? kPowerOn09 : kPowerOff09);
        m_link->SendAgentCommand(row.record[kz::computer_ip], on ? kAgentOpen : kAgentClose);
    }
    log(on ? QStringLiteral("发送全开命令") : QStringLiteral("发送全关命令"), QStringLiteral("zhongkong"),
        QStringLiteral("全部"));
    PollAllControllers();
    if (!skipped.isEmpty())
        MessageBox::warning(this, QStringLiteral("以下教室未设置中控版本，未发送命令：%1")
                                      .arg(skipped.join(QStringLiteral("、"))));
}

void ClassroomConsole::startIndicator()
{
    m_indicatorCounter = 1;
    indicatorLabel()->show();
    StartWindowTimer(kTimerIndicator, 80);
}

// ---------------------------------------------------------------------------------------
// List menu

QMenu* ClassroomConsole::OnListRightClick(int row)
{
    m_selectedIp = row >= 0 && row < m_model->rowCount() ? m_model->row(row).ctlIp() : QString();
    RefreshClassroomList();
    selectInView(true);
    m_list->setFocus();
    const int r = m_model->rowOf(m_selectedIp);
    if (r >= 0) {
        const ListRow& lr = m_model->row(r);
        m_selectedModuleIp = lr.record[kz::computer_ip];
        m_selectedName = lr.record[kz::name];
        m_publishedIp = lr.ctlIp();
    }
    emit selectionChanged();
    auto* menu = new QMenu;   // owned by the caller
    const std::pair<const char*, int> items[] = {
        {"设置投影仪使用寿命", menu::SetLifetime},   {"设置全部投影仪使用寿命", menu::SetAllLifetimes},
        {"设置投影仪使用时间", menu::SetTimeUsed},   {"清空投影仪使用时间", menu::ClearTimeUsed},
        {"清空全部投影仪使用时间", menu::ClearAllTimeUsed}, {"解除警报", menu::ClearAlarm},
        {"模块IP属性", menu::ModuleNetSettings},   {"注册视频语音设备信息", menu::RegisterVideoDevice},
        {"视频多画面", menu::VideoWall},
    };
    for (auto [text, id] : items)
        menu->addAction(QString::fromUtf8(text))->setData(id);
    return menu;
}

void ClassroomConsole::setMinutesColumn(const char* column, qint64 minutes, bool all)
{
    const QString value = QString::number(minutes);
    if (all)
        Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set %1=?").arg(QLatin1String(column)), {value});
    else
        Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set %1=? where ctl_ip=?").arg(QLatin1String(column)),
                                          {value, m_publishedIp});
}

void ClassroomConsole::OnListMenuCommand(int command)
{
    switch (command) {
    case menu::SetLifetime:
    case menu::SetAllLifetimes:
    case menu::SetTimeUsed: {
        if (auto minutes = CLifetimeDlg::askMinutes(this))
            setMinutesColumn(command == menu::SetTimeUsed ? "shijian" : "shouming", *minutes,
                             command == menu::SetAllLifetimes);
        RefreshClassroomList();
        return;
    }
    case menu::ClearTimeUsed:
    case menu::ClearAllTimeUsed:
        setMinutesColumn("shijian", 0, command == menu::ClearAllTimeUsed);
        RefreshClassroomList();
        return;
    case menu::ClearAlarm:
        setAlarmCleared();
        return;
    case menu::ModuleNetSettings:
        video::ShowModuleNetSettings(this, m_selectedModuleIp,
                                     [this] { StartWindowTimer(kTimerModuleRestart, 1000); });
        return;
    case menu::RegisterVideoDevice:
        video::RegisterVideoDevice(this, m_publishedIp, m_selectedModuleIp);
        RefreshClassroomList();
        return;
    case menu::VideoWall:
        OpenVideoWall();
        return;
    default:
        return;
    }
}

void ClassroomConsole::OpenVideoWall()
{
    video::CVideoWallDlg::run(this, [this](const QByteArray& d, const QString& ip) { m_link->SendRaw(d, ip); });
}

void ClassroomConsole::setAlarmCleared()
{
    Cursor c = Database::main().OpenQuery(QStringLiteral("select name, Yichang from KONGZHI where ctl_ip = ?"),
                                          {m_publishedIp});
    if (!c.ok())
        return;
    const bool found = !c.IsEnd();
    const QString name = found ? c.GetText(0) : QString();
    const qint64 alarm = found ? digitValue(c.GetText(1)) : 0;
    c.Close();
    StopWindowTimer(kTimerAlarmBeep);
    StopAlarmSound();
    static const char* const texts[] = {"解除%1的投影仪断开警报", "解除%1的门异常打开警报",
                                        "解除%1的投影仪断开同时门异常打开警报"};
    if (!found || alarm < 1 || alarm > 3)
        return;
    Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set Yichang=? where ctl_ip=?"),
                                      {QString::number(alarm + 3), m_publishedIp});
    log(QString::fromUtf8(texts[alarm - 1]).arg(name), QStringLiteral("zhongkong"), m_publishedIp);
}

// ---------------------------------------------------------------------------------------
// Timers

void ClassroomConsole::StartWindowTimer(int id, int periodMs)
{
    QTimer*& t = m_timers[id];
    if (!t) {
        t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, id] { OnTimerTick(id); });
    }
    t->start(periodMs);
}

void ClassroomConsole::StopWindowTimer(int id)
{
    if (QTimer* t = m_timers.value(id))
        t->stop();
}

bool ClassroomConsole::isTimerActive(int id) const
{
    QTimer* t = m_timers.value(id);
    return t && t->isActive();
}

void ClassroomConsole::OnTimerTick(int id)
{
    switch (id) {
    case kTimerSelectedQuery:
        if (selectedRow() != kNoSelection) {
            m_link->SendCommand10(m_selectedIp, kFirst09, kStatusQuery);
            m_link->SendCommand09(m_selectedIp, kFirst09, kStatusQuery);
        }
        return;
    case kTimerSchedule:
        RunScheduleAutomation();
        return;
    case kTimerModuleRestart:
        if (video::ModuleRestartCheck::instance().OnTimerTick())
            StopWindowTimer(kTimerModuleRestart);
        return;
    case kTimerAlarmBeep:
        m_link->OnAlarmBeepTick();
        return;
    case kTimerIndicator: {
        QLabel* l = indicatorLabel();
        ++m_indicatorCounter;
        l->show();
        if (m_indicatorCounter % 16 == 0 && m_indicatorCounter <= 80)
            l->setText(QStringLiteral("正在向投影机发码") + QString(m_indicatorCounter / 16, QLatin1Char('*')));
        if (m_indicatorCounter >= 100) {
            m_indicatorCounter = 0;
            l->hide();
            l->setText(QStringLiteral("正在向投影机发码"));
            StopWindowTimer(kTimerIndicator);
        }
        return;
    }
    case kTimerTalkReallow:
        m_link->OnTalkReallowTick();
        return;
    case kTimerMinutes:
        m_link->CountProjectorMinutes();
        RefreshClassroomList();
        return;
    case kTimerLinks:
        m_link->CheckControllerLinks();
        RefreshClassroomList();
        return;
    case kTimerRotating: {
        m_link->clearRepeatGuard();
        const int rows = m_model->rowCount();
        if (m_rotatingPos < 0 || m_rotatingPos > rows) {
            m_rotatingPos = 0;
            if (rows > 0) {
                const QString ip = m_model->row(0).ctlIp();
                m_link->SendCommand10(ip, kFirst09, kStatusQuery);
                m_link->SendCommand09(ip, kFirst09, kStatusQuery);
            }
            m_rotatingPos = 1;
        } else {
            if (m_rotatingPos < rows)
                m_link->QueryClassroomStatus(m_model->row(m_rotatingPos).ctlIp());
            ++m_rotatingPos;
        }
        return;
    }
    default:
        return;   // 119 and unknown ids: nothing
    }
}

void ClassroomConsole::ApplyScheduleSwitch()
{
    Cursor c = Database::main().OpenQuery(QStringLiteral("select *from kebiao"));
    if (!c.ok() || c.IsEnd())
        return;
    const QString on = c.GetText(0);
    c.Close();
    if (on == QLatin1String("1"))
        StartWindowTimer(kTimerSchedule, 6000);
    else if (on == QLatin1String("0"))
        StopWindowTimer(kTimerSchedule);
}

void ClassroomConsole::RunScheduleAutomation()
{
    const QDateTime t = now();
    const QString h = QString::number(t.time().hour());
    const QString m = QString::number(t.time().minute());
    const int day = t.date().dayOfWeek();   // 1 Monday … 7 Sunday
    const QString minuteKey = t.toString(QStringLiteral("yyyyMMddhhmm"));
    if (!m_scheduleLogged.isEmpty() && !m_scheduleLogged.begin()->startsWith(minuteKey))
        m_scheduleLogged.clear();

    struct Period {
        int number;
        QString onH, onM, offH, offM;
    };
    QList<Period> periods;
    Cursor c = Database::main().OpenQuery(QStringLiteral("select *from shijianbiao order by number"));
    for (; c.ok() && !c.IsEnd(); c.MoveNext())
        periods.append({int(digitValue(c.GetText(0))), c.GetText(1), c.GetText(2), c.GetText(3), c.GetText(4)});
    c.Close();
    for (const Period& p : periods) {
        if (p.number < 1 || p.number > 99)
            continue;   // only kebiao_<day><two-digit period> tables exist
        const QString table = QStringLiteral("kebiao_%1%2").arg(day).arg(p.number, 2, 10, QLatin1Char('0'));
        if (p.onH == h && p.onM == m)
            schedulePower(table, true);
        if (p.offH == h && p.offM == m)
            schedulePower(table, false);
    }
}

void ClassroomConsole::schedulePower(const QString& table, bool on)
{
    // The table name is built from numbers only; a missing table schedules nothing.
    if (!Database::main().connection().tables().contains(table, Qt::CaseInsensitive))
        return;
    QStringList names;
    Cursor s = Database::main().OpenQuery(QStringLiteral("select * from %1 order by name").arg(table));
    for (; s.ok() && !s.IsEnd(); s.MoveNext())
        names << s.GetText(0);
    s.Close();
    if (names.isEmpty())
        return;
    struct Target {
        QString name, ip;
        qint64 link;
    };
    QList<Target> rooms;
    Cursor k = Database::main().OpenQuery(on ? kSelectKongzhi : QStringLiteral("select *from KONGZHI order by computer_ip"));
    for (; k.ok() && !k.IsEnd(); k.MoveNext())
        rooms.append({k.GetText(kz::name), k.GetText(kz::ctl_ip), digitValue(k.GetText(kz::lianjie))});
    k.Close();
    const QString minuteKey = now().toString(QStringLiteral("yyyyMMddhhmm"));
    for (const QString& name : names) {
        for (const Target& room : rooms) {
            if (room.name != name || room.link <= 1)
                continue;
            const QString version = versionOf(room.ip);
            if (version == kVersion10)
                m_link->SendCommand10(room.ip, on ? kPowerOn10 : kPowerOff10, on ? kPowerOn10 : kPowerOff10);
            else if (version == kVersion09)
                m_link->SendCommand09(room.ip, kFirst09, on ? kPowerOn09 : kPowerOff09);
            // The command repeats through its minute; the log records it once.
            const QString key = minuteKey + table + (on ? u'+' : u'-') + room.ip;
            if (!m_scheduleLogged.contains(key)) {
                m_scheduleLogged.insert(key);
                log((on ? QStringLiteral("定时课表向%1发送开机命令") : QStringLiteral("定时课表向%1发送关机命令")).arg(name),
                    QStringLiteral("zhongkong"), room.ip, QStringLiteral("定时课表"));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sounds

void ClassroomConsole::StartAlarmSound()
{
    if (!m_alarmSound) {
        m_alarmSound = new QSoundEffect(this);
        m_alarmSound->setSource(QFile::exists(QStringLiteral(":/sounds/alarm.wav"))
                                    ? QUrl(QStringLiteral("qrc:/sounds/alarm.wav"))
                                    : toneFile(880, 400));
        m_alarmSound->setLoopCount(QSoundEffect::Infinite);
    }
    m_alarmSound->play();
    m_alarmPlaying = true;
}

void ClassroomConsole::StopAlarmSound()
{
    if (m_alarmSound)
        m_alarmSound->stop();
    m_alarmPlaying = false;
}

void ClassroomConsole::Beep(int frequencyHz, int durationMs)
{
    ++m_beeps;
    playTone(frequencyHz, durationMs, this);
}

} // namespace torvel::console
