#include "console/ClassroomConsole.h"

#include "cards/CardLaunchers.h"
#include "video/AddHwDlg.h"
#include "video/ModuleNetDlg.h"
#include "video/VideoWallDlg.h"

#include "admin/Session.h"
#include "ui/MessageBox.h"
#include "console/ClassroomListView.h"
#include "console/ConsoleIcons.h"
#include "console/DeviceCommands.h"
#include "console/LifetimeDlg.h"
#include "console/OpenAlarmsDlg.h"
#include "console/Tones.h"
#include "data/ConsoleLease.h"
#include "data/Database.h"
#include "data/Notices.h"
#include "data/OperationLog.h"
#include "schedule/ScheduleAutomation.h"

#include <QCollator>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSoundEffect>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvel::console {

namespace {
const QString kNoTarget = QStringLiteral("未选择目标机或目标机未连接");
const QString kDrawer = QStringLiteral("请确认讲台抽屉已关闭!");
// The system buttons that a click on a classroom shows.
const QStringList kSelectionButtons = {QStringLiteral("监控"), QStringLiteral("呼叫"), QStringLiteral("停止对讲")};
// Classrooms sharing a controller keep one order from refresh to refresh on every engine.
const QString kSelectKongzhi = QStringLiteral("select * from KONGZHI order by ctl_ip, name, computer_ip");

// The list's first refresh after the opening queries.
constexpr int kFirstRefreshMs = 300;

// Periods of the timers the window runs from its opening.
constexpr std::pair<int, int> kOpeningTimers[] = {
    {kTimerSelectedQuery, 1000}, {kTimerTalkReallow, 5000}, {kTimerMinutes, 60000},
    {kTimerLinks, 2000},         {kTimerIdle, 10000},       {kTimerRotating, 5000},
};

// The panel's button of each signal source a report names.
int sourceButton(int code)
{
    const link::SourceInfo* s = link::sourceByCode10(uint8_t(code));
    if (!s || code > 0xFF)
        return 0;
    switch (s->source) {
    case link::Source::Desktop: return ctl::Desktop;
    case link::Source::Notebook: return ctl::Notebook;
    case link::Source::DigitalVisualiser: return ctl::DigitalVisualiser;
    case link::Source::VgaMedia: return ctl::VgaMedia;
    case link::Source::Dvd: return ctl::Dvd;
    case link::Source::VideoRecorder: return ctl::VideoRecorder;
    case link::Source::AudioRecorder: return ctl::AudioRecorder;
    case link::Source::Media: return ctl::Media;
    case link::Source::AnalogueVisualiser: return ctl::AnalogueVisualiser;
    case link::Source::Video1: return ctl::Video1;
    case link::Source::Video2: return ctl::Video2;
    case link::Source::Video3: return ctl::Video3;
    }
    return 0;
}
} // namespace

ClassroomConsole::ClassroomConsole(QWidget* parent) : QWidget(parent)
{
    m_treeNode = QString::fromUtf8(kRootNodeText);
    m_link = std::make_unique<ControllerLink>(*this);
    m_schedule = std::make_unique<ScheduleAutomation>(*m_link);
    buildUi();
    connect(&m_link->openAlarms(), &OpenAlarms::changed, this, &ClassroomConsole::updateAlarmMarks);
    m_secondOffTimer = new QTimer(this);
    m_secondOffTimer->setSingleShot(true);
    m_secondOffTimer->setInterval(1000);
    connect(m_secondOffTimer, &QTimer::timeout, this, &ClassroomConsole::OnSecondPowerOff);
}

ClassroomConsole::~ClassroomConsole()
{
    // A second power-off still held back goes out before the console goes away.
    if (secondPowerOffPending()) {
        m_secondOffTimer->stop();
        const CommandTarget t = std::exchange(m_secondOff, {});
        ClassroomCommands commands(*m_link);
        commands.sendPowerOff(t);
        commands.finishPowerOff(t, consoleLog());   // no reminder: the window is going
    }
}

void ClassroomConsole::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    m_link->setClock(m_clock);
    m_schedule->setClock([this] { return now(); });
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
    fitSystemButton(b);
    row->addWidget(b);
    m_systemButtons.insert(text, b);
    return b;
}

void ClassroomConsole::fitSystemButton(QPushButton* b)
{
    // On a narrow screen the buttons give up their padding before the row is cut off.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
}

void ClassroomConsole::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);

    auto* system = new QGroupBox(QStringLiteral("系统管理"), this);
    // Two rows, so that a 1024-pixel screen holds them: the launchers, then the alarm list
    // and the further tools.
    auto* sysRows = new QVBoxLayout(system);
    sysRows->setSpacing(4);
    auto* sysRow = new QHBoxLayout;
    sysRow->setSpacing(6);
    m_systemRow = new QHBoxLayout;
    m_systemRow->setSpacing(6);
    sysRows->addLayout(sysRow);
    sysRows->addLayout(m_systemRow);
    for (const char* text : {"集成写码", "监控", "呼叫", "停止对讲"})
        addSystemButton(sysRow, QString::fromUtf8(text));
    m_channel = new QComboBox(this);
    m_channel->addItems({QStringLiteral("通道1"), QStringLiteral("通道2")});
    m_channel->setCurrentIndex(0);
    m_channel->setMinimumHeight(30);
    sysRow->addWidget(m_channel);
    for (const char* text : {"教师管理", "课表管理", "用户管理", "教室管理", "全关", "全开", "退出系统"})
        addSystemButton(sysRow, QString::fromUtf8(text));
    // The buttons that come and go with the selection and the talk keep their places, so
    // nothing in the row moves under the pointer.
    for (const char* text : {"监控", "呼叫", "停止对讲"}) {
        QPushButton* b = m_systemButtons.value(QString::fromUtf8(text));
        QSizePolicy sp = b->sizePolicy();
        sp.setRetainSizeWhenHidden(true);
        b->setSizePolicy(sp);
    }
    // Every alarm standing now, in one list; the button counts the unacknowledged ones.
    m_alarmListButton = new QPushButton(QStringLiteral("当前报警"), this);
    m_alarmListButton->setObjectName(QStringLiteral("openAlarmsButton"));
    m_alarmListButton->setMinimumHeight(30);
    m_alarmListButton->setAutoDefault(false);
    m_alarmListButton->setFixedWidth(m_alarmListButton->fontMetrics().horizontalAdvance(QStringLiteral("当前报警(9999)")) + 24);
    connect(m_alarmListButton, &QPushButton::clicked, this, &ClassroomConsole::ShowOpenAlarms);
    sysRow->addStretch();
    m_systemRow->addWidget(m_alarmListButton);
    // While another console holds the lease this one stands by and says so here.
    m_standbyLabel = new QLabel(this);
    m_standbyLabel->setObjectName(QStringLiteral("standbyLabel"));
    m_standbyLabel->setStyleSheet(QStringLiteral("QLabel { color: #b36b00; font-weight: bold; }"));
    m_standbyLabel->hide();
    m_systemRow->addWidget(m_standbyLabel);
    m_systemRow->addStretch();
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
    auto* list = new ClassroomListView(vsplit);
    list->onKeySelect = [this](int row) {
        if (row != selectedRow())
            OnListClick(row);
    };
    list->onEmptyClick = [this] { OnListClick(-1); };
    m_list = list;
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
    m_list->horizontalHeader()->setSectionsClickable(true);
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, &ClassroomConsole::OnHeaderClick);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setItemDelegate(new ClassroomListDelegate(m_list));
    // Alarm texts ("断开报警", "门开报警已解除") fit their columns whatever the font.
    for (int c = 0; c < kListColumns; ++c)
        m_list->setColumnWidth(c, std::max(ClassroomListModel::columnWidth(c) + (c >= 4 ? 14 : 0),
                                           ClassroomListModel::alarmTextWidth(c, m_list->font())));
    // The selected row stays marked when the list lacks the focus.
    QPalette pal = m_list->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    m_list->setPalette(pal);
    // "连接" and "教室名" stay in view when the list is scrolled to its right-hand columns.
    list->freezeLeadingColumns(2);
    connect(m_list, &QTableView::clicked, this, [this](const QModelIndex& i) { OnListClick(i.row()); });
    connect(m_list, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = m_list->indexAt(pos);
        // Beside every row: the menu without a selection (its all-classroom entries work).
        std::unique_ptr<QMenu> menu(OnListRightClick(i.isValid() ? i.row() : -1));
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

    m_panel = new DevicePanel;
    m_panel->adoptControl(ctl::Channel, m_channel);
    m_panel->hideAll();
    connect(m_panel, &DevicePanel::controlClicked, this, &ClassroomConsole::OnControl);
    // Every panel control keeps its place, so the panel has one size whatever it shows; on
    // a low screen it scrolls instead of squeezing its rows or growing the window.
    auto* panelScroll = new QScrollArea(control);
    panelScroll->setObjectName(QStringLiteral("devicePanelArea"));
    panelScroll->setFrameShape(QFrame::NoFrame);
    panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelScroll->setWidgetResizable(true);
    panelScroll->setWidget(m_panel);
    panelScroll->setFixedWidth(m_panel->sizeHint().width()
                               + panelScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2);
    // With nothing to command, the area says why instead of showing an empty box.
    m_panelHint = new QLabel(control);
    m_panelHint->setObjectName(QStringLiteral("devicePanelHint"));
    m_panelHint->setAlignment(Qt::AlignCenter);
    m_panelHint->setWordWrap(true);
    m_panelHint->setStyleSheet(QStringLiteral("color: #707070; font-size: 14pt;"));
    m_panelStack = new QStackedWidget(control);
    m_panelStack->addWidget(m_panelHint);
    m_panelStack->addWidget(panelScroll);
    m_panelStack->setFixedWidth(panelScroll->width());
    controlRow->addWidget(m_panelStack, 0);
    updatePanelArea();
    outer->addWidget(control, 1);

    for (auto [id, period] : kOpeningTimers) {
        auto* t = new QTimer(this);
        t->setObjectName(QStringLiteral("timer-%1").arg(id));
        m_timers.insert(id, t);
        connect(t, &QTimer::timeout, this, [this, id] { OnTimerTick(id); });
    }
    for (int id : {int(kTimerSchedule), int(kTimerAlarmBeep), int(kTimerIndicator)}) {
        auto* t = new QTimer(this);
        t->setObjectName(QStringLiteral("timer-%1").arg(id));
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
    if (auto* b = qobject_cast<QPushButton*>(w))
        fitSystemButton(b);
    m_systemRow->addWidget(w);
}

QTableView* ClassroomConsole::listView() const
{
    return m_list;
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
    QPushButton* b = m_systemButtons.value(buttonText);
    if (!b)
        return;
    // The voice buttons come with a classroom clicked ("停止对讲" with a talk), not with
    // their launcher.
    if (kSelectionButtons.contains(buttonText))
        b->setVisible(b->isVisible() && launcher);
    else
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
    m_link->state().current();   // the live state read, and with it 当前报警
    PollAllControllers();
    RefreshClassroomList();
    PollAllControllers();
    PollAllControllers();
    RebuildGroupTree();
    if (startTimers) {
        for (auto [id, period] : kOpeningTimers)
            StartWindowTimer(id, period);
        // The answers to the opening queries come within moments: the list shows them
        // without waiting for the first supervision tick.
        QTimer::singleShot(kFirstRefreshMs, this, [this] { RefreshChangedRows(); });
    }
    ApplyScheduleSwitch();
}

// ---------------------------------------------------------------------------------------
// List, tree and panel

int ClassroomConsole::selectedRow() const
{
    const int r = resolveSelection();
    return r < 0 ? kNoSelection : r;
}

int ClassroomConsole::resolveSelection() const
{
    if (m_selectedIp.isEmpty())
        return -1;
    // Usually one classroom per controller. Where several share it, the one with the same
    // name and module IP, then the same name, then the same module IP, then the same place.
    int first = -1, byName = -1, byModule = -1, byPlace = -1, n = 0;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const ListRow& r = m_model->row(i);
        if (r.ctlIp() != m_selectedIp)
            continue;
        const bool name = r.record[kz::name] == m_selectedName;
        const bool module = r.record[kz::computer_ip] == m_selectedModuleIp;
        if (name && module)
            return i;
        if (first < 0)
            first = i;
        if (name && byName < 0)
            byName = i;
        if (module && byModule < 0)
            byModule = i;
        if (n++ == m_selectedOrdinal)
            byPlace = i;
    }
    return byName >= 0 ? byName : byModule >= 0 ? byModule : byPlace >= 0 ? byPlace : first;
}

void ClassroomConsole::selectRowAt(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        m_selectedIp.clear();
        return;
    }
    const ListRow& r = m_model->row(row);
    m_selectedIp = r.ctlIp();
    m_selectedName = r.record[kz::name];
    m_selectedModuleIp = r.record[kz::computer_ip];
    m_selectedOrdinal = 0;
    for (int i = 0; i < row; ++i)
        if (m_model->row(i).ctlIp() == m_selectedIp)
            ++m_selectedOrdinal;
}

void ClassroomConsole::selectInView(bool scroll)
{
    const int r = resolveSelection();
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

namespace {
// The list's columns that the link's live state holds, with their place in the state's row.
struct LiveColumn {
    int list;
    int state;
};
constexpr LiveColumn kLiveColumns[] = {
    {kz::kaiji, link::Kaiji},           {kz::tou, link::Tou},
    {kz::video, link::Video},           {kz::note, link::Note},
    {kz::tai, link::Tai},               {kz::chuanglian, link::Chuanglian},
    {kz::dengguang1, link::Dengguang1}, {kz::dengguang2, link::Dengguang2},
    {kz::luxiang, link::Luxiang},       {kz::luyin, link::Luyin},
    {kz::meiti, link::Meiti},           {kz::moni, link::Moni},
    {kz::shuzi, link::Shuzi},           {kz::yinmu, link::Yinmu},
    {kz::jiankong, link::Jiankong},     {kz::lianjie, ClassroomStateWriter::kLianjie},
    {kz::shijian, ClassroomStateWriter::kShijian},
};

// The record with the live columns of `live` in place; true when one of them changed.
bool withLiveColumns(KongzhiRecord& r, const ClassroomStateWriter::Row& live)
{
    bool changed = false;
    auto put = [&](int column, const QString& value) {
        if (r.v[size_t(column)] != value) {
            r.v[size_t(column)] = value;
            changed = true;
        }
    };
    for (const LiveColumn& c : kLiveColumns)
        put(c.list, live.col[size_t(c.state)]);
    put(kz::socket_no, live.socketNo);
    put(kz::Yichang, live.yichang);
    return changed;
}
} // namespace

void ClassroomConsole::RefreshClassroomList()
{
    if (m_suspended)
        return;
    // The table gives the classrooms; their live columns come from the link's state, which
    // holds what the table will hold once it is written (so nothing waits for the writing).
    ClassroomStateWriter& state = m_link->state();
    state.current();
    Cursor c;
    {
        ClassroomStateWriter::Quiet quiet(state);
        c = Database::main().OpenQuery(kSelectKongzhi);
    }
    if (!c.ok())
        return;
    std::vector<KongzhiRecord> all;
    std::vector<int> listed;   // the rows that pass the filter, by their place in `all`
    for (; !c.IsEnd(); c.MoveNext()) {
        KongzhiRecord r = KongzhiRecord::fromCursor(c);
        if (const ClassroomStateWriter::Row* live = state.row(r[kz::ctl_ip]))
            withLiveColumns(r, *live);
        if (passesFilter(r, m_treeNode))
            listed.push_back(int(all.size()));
        all.push_back(std::move(r));
    }
    c.Close();
    sortListed(all, listed);
    std::vector<KongzhiRecord> records;
    records.reserve(listed.size());
    for (int i : listed)
        records.push_back(all[size_t(i)]);

    // Where each classroom is, for the refreshes that read only some rows again.
    m_all = std::move(all);
    m_allOfIp.clear();
    m_modelRowOf.assign(m_all.size(), -1);
    for (int i = 0; i < int(m_all.size()); ++i) {
        auto it = m_allOfIp.find(m_all[size_t(i)][kz::ctl_ip]);
        if (it == m_allOfIp.end())
            m_allOfIp.insert(m_all[size_t(i)][kz::ctl_ip], {i, 1});
        else
            ++it->second;
    }
    for (int k = 0; k < int(listed.size()); ++k)
        m_modelRowOf[size_t(listed[size_t(k)])] = k;
    // All read: what the link's state writes from here on is taken by the next refresh.
    m_stateLoads = state.loads();
    state.takeWritten();
    state.takeReloaded();

    const int scroll = m_list->verticalScrollBar()->value();
    m_model->setRecords(records);
    m_list->verticalScrollBar()->setValue(scroll);
    afterListRefresh();
}

void ClassroomConsole::sortListed(const std::vector<KongzhiRecord>& all, std::vector<int>& listed) const
{
    if (m_sortColumn < 0)
        return;   // the table's own order, by controller address
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    std::vector<QString> keys(all.size());
    for (int i : listed) {
        const RenderedRow rendered = renderRow(all[size_t(i)]);
        const auto& cell = rendered.cells[size_t(m_sortColumn)];
        keys[size_t(i)] = cell ? cell->text : QString();
    }
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    std::stable_sort(listed.begin(), listed.end(), [&](int a, int b) {
        const int c = collator.compare(keys[size_t(a)], keys[size_t(b)]);
        return descending ? c > 0 : c < 0;
    });
}

void ClassroomConsole::OnHeaderClick(int column)
{
    // Ascending, descending, then back to the order by controller address.
    if (column != m_sortColumn) {
        m_sortColumn = column;
        m_sortOrder = Qt::AscendingOrder;
    } else if (m_sortOrder == Qt::AscendingOrder) {
        m_sortOrder = Qt::DescendingOrder;
    } else {
        m_sortColumn = -1;
    }
    m_list->showSortIndicator(m_sortColumn, m_sortOrder);
    RefreshClassroomList();
    selectInView(true);
}


void ClassroomConsole::RefreshChangedRows()
{
    if (m_suspended)
        return;
    // A list not read yet, or a list sorted by its cells: the whole table.
    if (m_all.empty() || m_sortColumn >= 0) {
        RefreshClassroomList();
        return;
    }
    // The live columns come from the link's state in memory. The state is read whole again
    // after a statement of this process on KONGZHI (the administration dialogs, the
    // addressing tool): then classrooms may have been added, removed, renamed or moved, and
    // the whole table is read. Rows another connection changed are read again by the state;
    // the list reads those rows of the table too (columns only the table holds may have
    // changed), and the whole table only when one of them moved, came or went.
    ClassroomStateWriter& state = m_link->state();
    if (!state.current())
        return;
    if (state.loads() != m_stateLoads || !refreshReloadedRows(state.takeReloaded())) {
        RefreshClassroomList();
        return;
    }
    const QSet<QString> ips = state.takeWritten();
    std::vector<std::pair<int, KongzhiRecord>> changes;
    std::vector<KongzhiRecord> rows;
    for (const QString& ip : ips) {
        const ClassroomStateWriter::Row* live = state.row(ip);
        const auto where = m_allOfIp.constFind(ip);
        if (where == m_allOfIp.constEnd() || !live) {
            if (where == m_allOfIp.constEnd() && !live)
                continue;   // a sender that is no classroom
            RefreshClassroomList();
            return;
        }
        // Every classroom on the controller shows its state.
        rows.clear();
        bool changed = false;
        for (int i = 0; i < where->second; ++i) {
            rows.push_back(m_all[size_t(where->first + i)]);
            changed = withLiveColumns(rows.back(), *live) || changed;
        }
        if (changed)
            putRows(where->first, rows, &changes);
    }
    m_model->updateRecords(changes);
    afterListRefresh();
}

void ClassroomConsole::putRows(int first, const std::vector<KongzhiRecord>& rows,
                               std::vector<std::pair<int, KongzhiRecord>>* changes)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t at = size_t(first) + i;
        m_all[at] = rows[i];
        if (m_modelRowOf[at] >= 0)
            changes->emplace_back(m_modelRowOf[at], rows[i]);
    }
}

bool ClassroomConsole::refreshReloadedRows(const QSet<QString>& ips)
{
    if (ips.isEmpty())
        return true;
    ClassroomStateWriter& state = m_link->state();
    QHash<QString, std::vector<KongzhiRecord>> read;
    const QStringList all(ips.begin(), ips.end());
    constexpr qsizetype kPart = 256;
    for (qsizetype at = 0; at < all.size(); at += kPart) {
        const QStringList part = all.mid(at, kPart);
        QStringList marks;
        QVariantList values;
        for (const QString& ip : part) {
            marks << QStringLiteral("?");
            values << ip;
        }
        Cursor c;
        {
            ClassroomStateWriter::Quiet quiet(state);
            c = Database::main().OpenQuery(QStringLiteral("select * from KONGZHI where ctl_ip in (%1) "
                                                          "order by ctl_ip, name, computer_ip")
                                               .arg(marks.join(QLatin1Char(','))),
                                           values);
        }
        if (!c.ok())
            return false;
        for (; !c.IsEnd(); c.MoveNext()) {
            KongzhiRecord r = KongzhiRecord::fromCursor(c);
            read[r[kz::ctl_ip]].push_back(std::move(r));
        }
    }
    // Rows that stay where they are, in the same group, take the table's values in place;
    // anything else (a classroom added, removed, renamed, moved to another group or
    // address) needs the whole list.
    std::vector<std::pair<int, KongzhiRecord>> changes;
    for (const QString& ip : all) {
        const auto where = m_allOfIp.constFind(ip);
        std::vector<KongzhiRecord>& rows = read[ip];
        if (where == m_allOfIp.constEnd() && rows.empty())
            continue;   // no classroom before or after (a generation without one)
        if (where == m_allOfIp.constEnd() || int(rows.size()) != where->second)
            return false;
        for (int i = 0; i < where->second; ++i) {
            const KongzhiRecord& old = m_all[size_t(where->first + i)];
            if (old[kz::name] != rows[size_t(i)][kz::name] || old[kz::computer_ip] != rows[size_t(i)][kz::computer_ip]
                || old[kz::Tree] != rows[size_t(i)][kz::Tree])
                return false;
            if (const ClassroomStateWriter::Row* live = state.row(ip))
                withLiveColumns(rows[size_t(i)], *live);
        }
        putRows(where->first, rows, &changes);
    }
    m_model->updateRecords(changes);
    return true;
}

void ClassroomConsole::afterListRefresh()
{
    const int r = resolveSelection();
    if (r < 0) {
        if (!m_selectedIp.isEmpty()) {
            m_selectedIp.clear();   // the classroom left the list: no longer selected
            emit selectionChanged();
        }
        m_panel->hideAll();
    } else {
        const ListRow& row = m_model->row(r);
        // Renamed, re-addressed or given another generation in the administration dialogs:
        // commands follow at once.
        selectRowAt(r);
        const QString version = versionOf(m_selectedIp);
        m_selectedVersion = version.isNull() ? QStringLiteral("") : version;
        m_panel->applyRecord(row.record, row.effectiveKaiji);
    }
    selectInView(false);
    updatePanelArea();
}

void ClassroomConsole::updatePanelArea()
{
    const bool shown = m_panel->isShown(ctl::Classroom);
    if (!shown)
        m_panelHint->setText(m_selectedIp.isEmpty() ? QStringLiteral("选择一个教室")
                                                    : QStringLiteral("%1未连通").arg(m_selectedName));
    m_panelStack->setCurrentIndex(shown ? 1 : 0);
}

QString ClassroomConsole::panelHintText() const
{
    return m_panelStack->currentIndex() == 0 ? m_panelHint->text() : QString();
}

// The selected classroom's row as the list last read it, with the live columns of the
// link's state: what a query of KONGZHI would give while nobody else has written it (the
// state would have been read again). Every report of the selected classroom updates the
// panel, so this spares a query, and the wait for the write-behind, per report.
bool ClassroomConsole::selectedFromMemory(KongzhiRecord* record)
{
    ClassroomStateWriter& state = m_link->state();
    if (m_all.empty() || !state.current() || state.loads() != m_stateLoads)
        return false;
    const auto where = m_allOfIp.constFind(m_selectedIp);
    const ClassroomStateWriter::Row* live = state.row(m_selectedIp);
    if (where == m_allOfIp.constEnd() || !live)
        return false;
    *record = m_all[size_t(where->first)];
    for (int i = 1; i < where->second; ++i) {
        const KongzhiRecord& other = m_all[size_t(where->first + i)];
        if (isSelectedClassroom(other)) {
            *record = other;
            break;
        }
    }
    withLiveColumns(*record, *live);
    return true;
}

void ClassroomConsole::UpdateDevicePanel()
{
    if (m_suspended)
        return;
    drawSelectedPanel();
    updatePanelArea();
}

void ClassroomConsole::drawSelectedPanel()
{
    if (m_selectedIp.isEmpty()) {
        m_panel->hideAll();
        return;
    }
    KongzhiRecord r;
    if (!selectedFromMemory(&r)) {
        Cursor c;
        {
            ClassroomStateWriter::Quiet quiet(m_link->state());
            c = Database::main().OpenQuery(QStringLiteral("select * from KONGZHI where ctl_ip = ?"), {m_selectedIp});
        }
        if (!c.ok())
            return;
        if (c.IsEnd()) {
            m_panel->hideAll();
            return;
        }
        // Of the classrooms on this controller, the selected one.
        r = KongzhiRecord::fromCursor(c);
        for (c.MoveNext(); !c.IsEnd(); c.MoveNext()) {
            KongzhiRecord other = KongzhiRecord::fromCursor(c);
            if (isSelectedClassroom(other)) {
                r = std::move(other);
                break;
            }
        }
        c.Close();
        if (const ClassroomStateWriter::Row* live = m_link->state().row(m_selectedIp))
            withLiveColumns(r, *live);
    }
    if (!passesFilter(r, m_treeNode)) {
        m_panel->hideAll();
        return;
    }
    const QString kaiji = renderRow(r).effectiveKaiji;
    m_panel->applyRecord(r, kaiji, true);
}

void ClassroomConsole::ShowPanelPoweredOff()
{
    KongzhiRecord none;
    m_panel->applyRecord(none, QStringLiteral("0"));
    updatePanelArea();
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
    m_treeGroups.clear();
    m_treeRooms.clear();
    m_markedGroups.clear();   // the items are new: none carries a mark
    m_markedRooms.clear();
    auto* root = new QTreeWidgetItem(m_tree, {QString::fromUtf8(kRootNodeText)});
    root->setIcon(0, programIcon());
    m_treeNode = root->text(0);
    QHash<QString, QTreeWidgetItem*> groups;
    Cursor c = Database::main().OpenQuery(kSelectKongzhi);
    for (; c.ok() && !c.IsEnd(); c.MoveNext()) {
        const QString group = c.GetText(kz::Tree);
        QTreeWidgetItem*& g = groups[group];
        if (!g) {
            g = new QTreeWidgetItem(root, {group});
            m_treeGroups.insert(group, g);
        }
        const QString name = c.GetText(kz::name);
        m_treeRooms.insert(group + QLatin1Char('\n') + name, new QTreeWidgetItem(g, {name}));
    }
    c.Close();
    root->setExpanded(true);
    m_tree->setCurrentItem(root);
    updateAlarmMarks();
}

void ClassroomConsole::updateAlarmMarks()
{
    const OpenAlarms& alarms = m_link->openAlarms();
    const int open = alarms.unacknowledgedCount();
    m_alarmListButton->setText(open ? QStringLiteral("当前报警(%1)").arg(open) : QStringLiteral("当前报警"));
    const QString style = open ? QStringLiteral("color:#b00000; font-weight:bold;") : QString();
    if (m_alarmListButton->styleSheet() != style)   // a style sheet set again is polished again
        m_alarmListButton->setStyleSheet(style);
    QHash<QString, int> perGroup;
    QSet<QString> names;
    for (const OpenAlarm& a : alarms.alarms()) {
        ++perGroup[a.group];
        names.insert(a.group + QLatin1Char('\n') + a.name);
    }
    // Only the nodes whose mark changes are touched (a campus has thousands; every change of
    // an item's data costs the view): icons, colours and tips; the filter goes by the texts.
    QSet<QString> groups;
    for (auto it = m_markedGroups.cbegin(); it != m_markedGroups.cend(); ++it)
        groups.insert(it.key());
    for (auto it = perGroup.cbegin(); it != perGroup.cend(); ++it)
        groups.insert(it.key());
    for (const QString& g : std::as_const(groups)) {
        const int n = perGroup.value(g);
        if (n == m_markedGroups.value(g))
            continue;
        if (QTreeWidgetItem* group = m_treeGroups.value(g)) {
            group->setIcon(0, n ? QIcon(statusIcon(IconAlarm)) : QIcon());
            group->setForeground(0, n ? QBrush(QColor(0xb0, 0, 0)) : QBrush());
            group->setToolTip(0, n ? QStringLiteral("%1个教室报警").arg(n) : QString());
        }
    }
    auto mark = [this](const QString& key, bool alarmed) {
        for (auto it = m_treeRooms.constFind(key); it != m_treeRooms.cend() && it.key() == key; ++it) {
            it.value()->setIcon(0, alarmed ? QIcon(statusIcon(IconAlarm)) : QIcon());
            it.value()->setForeground(0, alarmed ? QBrush(QColor(0xb0, 0, 0)) : QBrush());
        }
    };
    for (const QString& key : std::as_const(names))
        if (!m_markedRooms.contains(key))
            mark(key, true);
    for (const QString& key : std::as_const(m_markedRooms))
        if (!names.contains(key))
            mark(key, false);
    m_markedGroups = std::move(perGroup);
    m_markedRooms = std::move(names);
}

COpenAlarmsDlg* ClassroomConsole::openAlarmsDialog() const
{
    return m_alarmsDlg;
}

void ClassroomConsole::ShowOpenAlarms()
{
    if (!m_alarmsDlg) {
        m_alarmsDlg = new COpenAlarmsDlg(m_link->openAlarms(), window());
        m_alarmsDlg->setAttribute(Qt::WA_DeleteOnClose);
        m_alarmsDlg->onActivate = [this](const QString& ip) { SelectClassroom(ip); };
    }
    m_alarmsDlg->show();
    m_alarmsDlg->raise();
    m_alarmsDlg->activateWindow();
}

void ClassroomConsole::SelectClassroom(const QString& controllerIp)
{
    auto rowOf = [&] {
        for (int i = 0; i < m_model->rowCount(); ++i)
            if (m_model->row(i).ctlIp() == controllerIp)
                return i;
        return -1;
    };
    if (rowOf() < 0 && m_tree->topLevelItem(0)) {
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
        OnTreeClick(m_tree->topLevelItem(0));
    }
    const int row = rowOf();
    if (row >= 0)
        OnListClick(row);
}

void ClassroomConsole::PollAllControllers()
{
    Cursor c = Database::main().OpenQuery(kSelectKongzhi);
    QStringList ips;
    for (; c.ok() && !c.IsEnd(); c.MoveNext())
        ips << c.GetText(kz::ctl_ip);
    c.Close();
    ips.removeDuplicates();
    // Each controller in the form of its generation, so that every classroom answers at
    // once (a 09 controller does not answer the 10 form); one without a version in the 10 form.
    for (const QString& ip : ips) {
        if (versionOf(ip) == kVersion09)
            m_link->SendCommand09(ip, kFirst09, kStatusQuery);
        else
            m_link->SendCommand10(ip, kFirst09, kStatusQuery);
    }
}

void ClassroomConsole::OnListClick(int row)
{
    selectRowAt(row);
    RefreshClassroomList();   // also reads the classroom's generation
    selectInView(true);
    m_list->setFocus();
    const int r = resolveSelection();
    if (r < 0) {
        emit selectionChanged();
        return;
    }
    const QString ip = m_model->row(r).ctlIp();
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
    m_publishedIp = ip;
    emit selectionChanged();
    if (versionOf(ip).isNull())
        MessageBox::information(this, QStringLiteral("该中控还未设置中控版本请去教室管理中修改！"));
}

void ClassroomConsole::HideCallButton()
{
    m_systemButtons.value(QStringLiteral("呼叫"))->hide();
}

void ClassroomConsole::ShowTalkButtons(bool talking)
{
    QPushButton* call = m_systemButtons.value(QStringLiteral("呼叫"));
    QPushButton* stop = m_systemButtons.value(QStringLiteral("停止对讲"));
    call->setEnabled(!talking);
    if (talking) {
        call->setVisible(bool(m_launchers.value(QStringLiteral("呼叫"))));
        stop->setEnabled(true);
    }
    stop->setVisible(talking);
}

QString ClassroomConsole::versionOf(const QString& ip)
{
    return m_link->state().version(ip);   // null: no row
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
        name = ActingUser();
    OperationLog::main().WriteLogRecord(name, operation, target, category);
}

bool ClassroomConsole::requireSelection()
{
    if (selectedRow() != kNoSelection)
        return true;
    MessageBox::information(this, kNoTarget);
    return false;
}

QString ClassroomConsole::standbyText()
{
    const QString active = activeConsoleName();
    return QStringLiteral("本机为备用控制台, 命令未发送。当前主控: %1")
        .arg(active.isEmpty() ? QStringLiteral("无") : active);
}

bool ClassroomConsole::requireActive()
{
    if (consoleActive())
        return true;
    const QString text = standbyText();
    log(text, QStringLiteral("xitong"));
    inform(text);
    return false;
}

void ClassroomConsole::OnLeaseChanged(bool active)
{
    ConsoleLease* lease = ConsoleLease::main();
    const QString me = lease ? lease->name() : QString();
    // A console that lost its database must not wait on its own connection here: the standby
    // goes on record once the database answers the lease again (updateStandbyLabel).
    m_standbyRecordDue = m_standbyRecordDue || !active;
    updateStandbyLabel();
    if (!active) {
        // What only the active console does stops here: sounds, beeps (supervision, the
        // schedule and the commands ask the lease themselves).
        StopWindowTimer(kTimerAlarmBeep);
        StopAlarmSound();
        return;
    }
    const QString before = lease ? lease->previousName() : QString();
    log(QStringLiteral("%1接管监控(原主控: %2)").arg(me, before.isEmpty() ? QStringLiteral("无") : before),
        QStringLiteral("xitong"), QStringLiteral("系统"), QStringLiteral("系统"));
    // The campus as the database holds it now (alarms acknowledged there stay acknowledged),
    // then every classroom queried at once rather than at the next tick.
    m_link->state().invalidate();
    m_link->state().current();
    RefreshClassroomList();
    m_link->CheckControllerLinks();
    ApplyScheduleSwitch();
    // Alarms nobody has acknowledged yet sound here now.
    if (m_link->openAlarms().unacknowledgedCount() > 0)
        StartAlarmSound();
}

void ClassroomConsole::updateStandbyLabel()
{
    const ConsoleLease* lease = ConsoleLease::main();
    const bool answering = !lease || lease->answering();
    const QString active = activeConsoleName();
    if (m_standbyRecordDue && answering) {
        m_standbyRecordDue = false;
        const QString other = consoleActive() ? QString() : active;   // (taken back meanwhile: not known)
        log(QStringLiteral("%1转为备用控制台(主控: %2)")
                .arg(lease ? lease->name() : QString(), other.isEmpty() ? QStringLiteral("无") : other),
            QStringLiteral("xitong"), QStringLiteral("系统"), QStringLiteral("系统"));
    }
    if (consoleActive()) {
        m_standbyLabel->hide();
        return;
    }
    // Who is active is known only from the database: while it does not answer, the lease is lost.
    m_standbyLabel->setText(answering || !active.isEmpty()
                                ? QStringLiteral("备用控制台 (主控: %1)").arg(active.isEmpty() ? QStringLiteral("无") : active)
                                : QStringLiteral("备用控制台 (租约已失去, 数据库无应答)"));
    m_standbyLabel->show();
}

void ClassroomConsole::OnControl(int id)
{
    if (!requireActive())
        return;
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
    ClassroomCommands(*m_link).fixed(selectedTarget(), cmd, selectedChannel(), consoleLog());
    if (cmd.projector)
        startIndicator();
    if (cmd.refresh)
        RefreshChangedRows();   // what the state changed; the whole table only when it must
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
    ClassroomCommands(*m_link).powerOn(selectedTarget(), consoleLog());
    RefreshChangedRows();
}

void ClassroomConsole::powerOff(bool fromClassroomButton)
{
    if (!requireSelection()) {
        RefreshClassroomList();
        return;
    }
    if (secondPowerOffPending())
        OnSecondPowerOff();   // an earlier double power-off finishes first, in order
    const CommandTarget t = selectedTarget();
    ClassroomCommands(*m_link).sendPowerOff(t);
    if (t.version == kVersion10 && fromClassroomButton) {
        // The second power-off follows a second later without holding up the window;
        // any power command for this classroom before then sends it at once.
        m_secondOff = t;
        m_secondOffTimer->start();
        return;
    }
    finishPowerOff(t);
}

bool ClassroomConsole::secondPowerOffPending() const
{
    return !m_secondOff.ip.isEmpty();
}

void ClassroomConsole::BeforePowerCommand(const QString& controllerIp)
{
    // A later power-on or power-off must not be overtaken by the held-back power-off.
    if (secondPowerOffPending() && controllerIp == m_secondOff.ip)
        OnSecondPowerOff();
}

void ClassroomConsole::OnSecondPowerOff()
{
    m_secondOffTimer->stop();
    if (!secondPowerOffPending())
        return;
    const CommandTarget t = std::exchange(m_secondOff, {});   // before sending: the send itself is a power command
    ClassroomCommands(*m_link).sendPowerOff(t);
    finishPowerOff(t);
}

void ClassroomConsole::finishPowerOff(const CommandTarget& t)
{
    ClassroomCommands(*m_link).finishPowerOff(t, consoleLog());
    // Also reached from the timer and from datagram handlers: the reminder does not wait.
    inform(kDrawer);
    RefreshChangedRows();
}

void ClassroomConsole::unlock()
{
    if (!requireSelection())
        return;
    ClassroomCommands(*m_link).unlock(selectedTarget(), consoleLog());
}

CommandTarget ClassroomConsole::selectedTarget() const
{
    return {m_selectedIp, m_selectedModuleIp, m_selectedName, m_selectedVersion};
}

ClassroomCommands::Log ClassroomConsole::consoleLog()
{
    return [this](const QString& operation, const QString& category, const QString& target) {
        log(operation, category, target);
    };
}

void ClassroomConsole::OnAllOnOff(bool on)
{
    if (!requireActive())
        return;
    // The rows are taken first: a held-back power-off sent on the way refreshes the list.
    // Each classroom's own generation is used; the selected one's stays in force.
    QList<CommandTarget> targets;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const ListRow& row = m_model->row(i);
        targets.push_back({row.ctlIp(), row.record[kz::computer_ip], row.record[kz::name], QString()});
    }
    // Each classroom's own generation, read before anything is sent.
    for (CommandTarget& t : targets)
        t.version = versionOf(t.ip);
    const QString command = on ? QStringLiteral("全开") : QStringLiteral("全关");
    if (targets.empty()) {
        MessageBox::information(this, QStringLiteral("列表中没有教室，%1命令未发送").arg(command));
        return;
    }
    // The classrooms the list shows now, as the operator is asked about them.
    const QString scope = QStringLiteral("%1（%2 间教室）").arg(m_treeNode, QString::number(targets.size()));
    if (!confirm(QStringLiteral("%1：%2？").arg(command, scope)))
        return;
    const ClassroomCommands::AllResult r = ClassroomCommands(*m_link).allOnOff(targets, on, scope, m_treeNode, consoleLog());
    PollAllControllers();
    if (!r.skipped.isEmpty())
        MessageBox::warning(this, QStringLiteral("以下教室未设置中控版本，未发送命令：%1")
                                      .arg(r.skipped.join(QStringLiteral("、"))));
}

bool ClassroomConsole::confirm(const QString& question)
{
    // "否" is the default: a stray Enter changes nothing.
    return MessageBox::question(this, question, QString(), QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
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
    selectRowAt(row);
    RefreshClassroomList();   // also reads the classroom's generation
    selectInView(true);
    m_list->setFocus();
    const int r = resolveSelection();
    if (r >= 0) {
        m_publishedIp = m_model->row(r).ctlIp();
    } else {
        // No classroom: the entries on one classroom find none.
        m_publishedIp.clear();
        m_selectedModuleIp.clear();
        m_selectedName.clear();
    }
    emit selectionChanged();
    return buildListMenu(r >= 0);
}

QMenu* ClassroomConsole::buildListMenu(bool withSelection)
{
    auto* menu = new QMenu;   // owned by the caller
    const std::pair<const char*, int> items[] = {
        {"设置投影仪使用寿命", menu::SetLifetime},   {"设置全部投影仪使用寿命", menu::SetAllLifetimes},
        {"设置投影仪使用时间", menu::SetTimeUsed},   {"清空投影仪使用时间", menu::ClearTimeUsed},
        {"清空全部投影仪使用时间", menu::ClearAllTimeUsed}, {"解除警报", menu::ClearAlarm},
        {"模块IP属性", menu::ModuleNetSettings},   {"注册视频语音设备信息", menu::RegisterVideoDevice},
        {"视频多画面", menu::VideoWall},
        {"卡号管理", menu::CardManagement},         {"导出刷卡记录", menu::ExportSwipes},
    };
    for (auto [text, id] : items)
        menu->addAction(QString::fromUtf8(text))->setData(id);
    // Entries on one classroom need one; "解除警报" still silences the console.
    static const QSet<int> kOneClassroom = {menu::SetLifetime,       menu::SetTimeUsed,
                                            menu::ClearTimeUsed,     menu::ModuleNetSettings,
                                            menu::RegisterVideoDevice, menu::CardManagement,
                                            menu::ExportSwipes};
    for (QAction* a : menu->actions())
        if (kOneClassroom.contains(a->data().toInt()))
            a->setEnabled(withSelection);
    menu->addSeparator();
    menu->addAction(QStringLiteral("投影机灯泡到期的教室"))->setData(menu::ListLampDue);
    return menu;
}

void ClassroomConsole::OnListMenuCommand(int command)
{
    switch (command) {
    case menu::SetLifetime:
    case menu::SetAllLifetimes:
    case menu::SetTimeUsed:
    case menu::ClearTimeUsed:
    case menu::ClearAllTimeUsed:
    case menu::ClearAlarm:
        if (!requireActive())
            return;
        break;
    default:
        break;
    }
    switch (command) {
    case menu::SetLifetime:
    case menu::SetAllLifetimes:
    case menu::SetTimeUsed: {
        if (auto minutes = CLifetimeDlg::askMinutes(this))
            changeLampMinutes(command, *minutes);
        RefreshClassroomList();
        return;
    }
    case menu::ClearTimeUsed:
    case menu::ClearAllTimeUsed:
        changeLampMinutes(command, 0);
        RefreshClassroomList();
        return;
    case menu::ClearAlarm:
        setAlarmCleared();
        return;
    case menu::ListLampDue:
        MessageBox::information(this, lampDueListText(lampDueClassrooms(m_link->state())),
                                QStringLiteral("投影机灯泡到期"));
        return;
    case menu::ModuleNetSettings:
        video::ShowModuleNetSettings(this, m_selectedModuleIp,
                                     [this] { StartWindowTimer(kTimerModuleRestart, 1000); });
        return;
    case menu::RegisterVideoDevice:
        if (m_publishedIp.isEmpty())
            return;
        video::RegisterVideoDevice(this, m_publishedIp, m_selectedModuleIp);
        RefreshClassroomList();
        return;
    case menu::VideoWall:
        OpenVideoWall();
        return;
    case menu::CardManagement:
        // The dialog shares the socket: supervision and its timers go on meanwhile.
        cards::OpenCardReaderDialog(this, link(), m_selectedName, m_publishedIp);
        return;
    case menu::ExportSwipes:
        cards::ExportSwipeRecordsOf(this, m_publishedIp, m_selectedName);
        return;
    default:
        return;
    }
}

void ClassroomConsole::changeLampMinutes(int command, qint64 minutes)
{
    const bool all = command == menu::SetAllLifetimes || command == menu::ClearAllTimeUsed;
    const bool lifetime = command == menu::SetLifetime || command == menu::SetAllLifetimes;
    const bool clear = command == menu::ClearTimeUsed || command == menu::ClearAllTimeUsed;
    if (!all && m_publishedIp.isEmpty())
        return;   // no classroom
    // What is changed, as the question and the log record name it.
    const QString whose = all ? QStringLiteral("全部 %1 间教室").arg(m_all.size()) : m_selectedName;
    const QString what = lifetime ? QStringLiteral("投影仪使用寿命") : QStringLiteral("投影仪使用时间");
    const QString text = clear ? QStringLiteral("清空%1的%2").arg(whose, what)
                               : QStringLiteral("设置%1的%2为%3小时%4分钟")
                                     .arg(whose, what, QString::number(minutes / 60), QString::number(minutes % 60));
    // Whatever reaches every classroom, and every clearing, is asked first.
    if ((all || clear) && !confirm(text + QStringLiteral("？")))
        return;
    const QString value = QString::number(minutes);
    bool done = true;
    if (!lifetime) {
        // The minutes used are live state: set there (and written behind), so that a minute
        // counted just before is not added on top of the operator's value.
        m_link->state().setProjectorMinutes(all ? QString() : m_publishedIp, minutes);
    } else {
        done = all ? Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set shouming=?"), {value})
                   : Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set shouming=? where ctl_ip=?"),
                                                       {value, m_publishedIp});
    }
    if (done)
        log(text, QStringLiteral("touyingyi"), all ? QStringLiteral("全部") : m_publishedIp);
}

void ClassroomConsole::OpenVideoWall()
{
    video::CVideoWallDlg::run(this, [this](const QByteArray& d, const QString& ip) { m_link->SendRaw(d, ip); });
}

void ClassroomConsole::setAlarmCleared()
{
    ClassroomCommands(*m_link).acknowledge(m_publishedIp, false, consoleLog());
}

// ---------------------------------------------------------------------------------------
// Timers

void ClassroomConsole::StartWindowTimer(int id, int periodMs)
{
    QTimer*& t = m_timers[id];
    if (!t) {
        t = new QTimer(this);
        t->setObjectName(QStringLiteral("timer-%1").arg(id));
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
        RefreshChangedRows();
        return;
    case kTimerLinks:
        m_link->CheckControllerLinks();
        RefreshChangedRows();
        updateStandbyLabel();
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
    if (const auto on = ScheduleAutomation::switchState())
        *on ? StartWindowTimer(kTimerSchedule, 6000) : StopWindowTimer(kTimerSchedule);
}

void ClassroomConsole::RunScheduleAutomation()
{
    if (consoleActive())   // never without the lease
        m_schedule->Run();
}

// ---------------------------------------------------------------------------------------
// Sounds

void ClassroomConsole::StartAlarmSound()
{
    if (!consoleActive())
        return;   // the active console sounds the alarms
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
    if (!consoleActive())
        return;
    ++m_beeps;
    playTone(frequencyHz, durationMs, this);
}

} // namespace torvel::console
