#pragma once
// The contents of the main console window: the system buttons, the classroom list with
// its group tree, the device panel, the commands and the window timers (the schedule
// automation runs on timer 2). It owns the controller link and is the host the link calls back.
//
// The selection is a classroom (its controller IP, told apart from other classrooms on
// the same controller by its name and module IP): refreshes that add, remove or filter
// rows never move it to another classroom, and a classroom whose row leaves the list is
// no longer selected. Each refresh re-reads the selected classroom's name, module IP and
// controller generation, so commands always go out under its current values.

#include "console/ClassroomCommands.h"
#include "console/ClassroomListModel.h"
#include "console/DevicePanel.h"
#include "console/LampLife.h"
#include "link/ControllerLink.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QSoundEffect;

namespace torvel {
class ScheduleAutomation;
}

namespace torvel::console {

class ClassroomListView;
class COpenAlarmsDlg;

// Commands of the classroom list's right-click menu.
namespace menu {
enum : int {
    SetLifetime = 1221, SetAllLifetimes = 1222, SetTimeUsed = 32781, ClearTimeUsed = 1223,
    ClearAllTimeUsed = 1224, ClearAlarm = 1225, ModuleNetSettings = 32775, RegisterVideoDevice = 32774,
    VideoWall = 32776,
    CardManagement = 42776, ExportSwipes = 32780,
    ListLampDue = 32790,   // every classroom whose projector lamp is due
};
}

// Window timers, by id.
enum ConsoleTimer : int {
    kTimerSelectedQuery = 1, kTimerSchedule = 2, kTimerIndicator = 12, kTimerMinutes = 112,
    kTimerLinks = 113, kTimerIdle = 119, kTimerRotating = 128, kTimerModuleRestart = 31,
};

class ClassroomConsole : public QWidget, public ConsoleHost {
    Q_OBJECT
public:
    explicit ClassroomConsole(QWidget* parent = nullptr);
    ~ClassroomConsole() override;

    ControllerLink& link() { return *m_link; }
    void setClock(std::function<QDateTime()> clock);
    QDateTime now() const;

    // Opening: poll, fill the list and the tree, start the timers, apply the schedule switch.
    void start(bool startTimers = true);
    // The administration launchers hidden for the operator role; the tree menu goes too.
    void applyOperatorRestrictions(bool isOperator);
    // Where the log list of the window goes (beside the group tree).
    void setLowerRightWidget(QWidget* w);
    // A further control at the end of the system area (the about button).
    void addSystemWidget(QWidget* w);

    // --- the list and the tree ---
    // Reads every KONGZHI row and redraws the list.
    void RefreshClassroomList();
    // The refresh of the periodic ticks: the rows the link's live state changed since the
    // last refresh, their live columns read from that state in memory; the whole table
    // when KONGZHI was written by anyone but the link (classrooms added, removed, renamed
    // or moved, a second console, the list's menus) or the list is sorted by a column. A tick
    // with nothing of that kind reads nothing, so that a database that stopped answering
    // holds no tick.
    void RefreshChangedRows();
    void RebuildGroupTree();
    void PollAllControllers();
    void OnListClick(int row);
    void OnTreeClick(QTreeWidgetItem* item);
    // A click on a column's title: sorted by that column's texts, then the other way, then
    // back to the order by controller address. The selection stays on its classroom.
    void OnHeaderClick(int column);
    int sortColumn() const { return m_sortColumn; }
    // Right-click on a row: select it and build its menu (the caller shows it).
    QMenu* OnListRightClick(int row);
    void OnListMenuCommand(int command);
    void setRefreshSuspended(bool on) { m_suspended = on; }

    // --- commands ---
    void OnControl(int id);          // a panel or system button by control number
    void OnAllOnOff(bool on);
    void OnSecondPowerOff();         // the delayed second power-off of the classroom button
    bool secondPowerOffPending() const;

    // --- standing by (several consoles on one database) ---
    // The lease was taken (the campus read again, every classroom queried at once, the
    // takeover logged with both names) or lost (sounds stopped, the window says it stands by).
    void OnLeaseChanged(bool active);
    // What a command on a standby console says: it stands by, and which console is active.
    static QString standbyText();
    QLabel* standbyLabel() const { return m_standbyLabel; }

    // --- timers ---
    void OnTimerTick(int id);
    void ApplyScheduleSwitch();
    void RunScheduleAutomation();
    bool isTimerActive(int id) const;

    // --- state ---
    int selectedRow() const;         // kNoSelection when none
    int rowCount() const { return m_model->rowCount(); }
    int rotatingPosition() const { return m_rotatingPos; }
    int indicatorCounter() const { return m_indicatorCounter; }
    QString treeFilter() const { return m_treeNode; }

    ClassroomListModel* model() const { return m_model; }
    QTableView* listView() const;
    QTreeWidget* groupTree() const { return m_tree; }
    DevicePanel* panel() const { return m_panel; }
    // What the panel's area says in its place ("选择一个教室"); empty while the panel shows.
    QString panelHintText() const;
    QComboBox* channelSelector() const { return m_channel; }
    QPushButton* systemButton(const QString& text) const;
    QLabel* indicatorLabel() const;
    int beepCount() const { return m_beeps; }
    bool alarmSoundPlaying() const { return m_alarmPlaying; }

    // Launchers of dialogs of other windows; the frame installs them (empty: button hidden).
    using Launcher = std::function<void()>;
    void setLauncher(const QString& buttonText, Launcher launcher);
    // The picture wall "视频多画面"; its camera control goes out through the controller link.
    void OpenVideoWall();

    // --- alarms ---
    // "当前报警": the list of every alarm standing now (one window, raised when open again).
    void ShowOpenAlarms();
    COpenAlarmsDlg* openAlarmsDialog() const;
    QPushButton* alarmListButton() const { return m_alarmListButton; }
    // Selects the classroom of a controller, showing every classroom if the tree hides it.
    void SelectClassroom(const QString& controllerIp);

    // --- ConsoleHost ---
    QString selectedControllerIp() const override { return m_publishedIp; }
    QString selectedModuleIp() const override { return m_selectedModuleIp; }
    QString selectedName() const override { return m_selectedName; }
    QString selectedProtocolVersion() const override { return m_selectedVersion; }
    void setSelectedControllerIp(const QString& ip) override { m_publishedIp = ip; }
    void BeforePowerCommand(const QString& controllerIp) override;
    void UpdateDevicePanel() override;
    void ShowPanelPoweredOff() override;
    void ShowPanelSource(int sourceCode) override;
    QString screenButtonDirection() const override;
    int selectedChannel() const override;
    void RefreshWindowData() override;
    void StartWindowTimer(int id, int periodMs) override;
    void StopWindowTimer(int id) override;
    void StartAlarmSound() override;
    void StopAlarmSound() override;
    void Beep(int frequencyHz, int durationMs) override;
    void HideCallButton() override;
    void ShowTalkButtons(bool talking) override;

signals:
    void selectionChanged();

private:
    bool selectedFromMemory(KongzhiRecord* record);
    // The rows of these controllers read again from the table into the list; false when
    // the whole list must be read (a classroom came, went or moved).
    bool refreshReloadedRows(const QSet<QString>& ips);
    // The list's records of the classrooms of a controller (from m_all[first] on) replaced,
    // the model's rows that show them go into *changes.
    void putRows(int first, const std::vector<KongzhiRecord>& rows,
                 std::vector<std::pair<int, KongzhiRecord>>* changes);
    // Of the classrooms on the selected controller, the selected one.
    bool isSelectedClassroom(const KongzhiRecord& r) const
    {
        return r[kz::name] == m_selectedName && r[kz::computer_ip] == m_selectedModuleIp;
    }
    void buildUi();
    QPushButton* addSystemButton(QLayout* row, const QString& text);
    static void fitSystemButton(QPushButton* b);
    void selectInView(bool scroll);
    void afterListRefresh();         // the selection and the panel after the rows changed
    void drawSelectedPanel();        // the panel from the selected classroom's row
    void updatePanelArea();          // the panel, or what stands in its place when it shows nothing
    void selectRowAt(int row);       // makes the classroom of this row (or none) the selection
    int resolveSelection() const;    // the selected classroom's row, -1 when it is not listed
    QMenu* buildListMenu(bool withSelection);
    bool requireSelection();
    // False (told to the operator and logged, without waiting) on a console standing by.
    bool requireActive();
    void updateStandbyLabel();
    void runFixedCommand(int id);
    void runToggle(int id);
    void powerOn();
    void powerOff(bool fromClassroomButton);
    void finishPowerOff(const CommandTarget& t);   // the agent's close, the record, the reminder
    CommandTarget selectedTarget() const;
    ClassroomCommands::Log consoleLog();   // records under the acting account
    void unlock();
    void startIndicator();
    void log(const QString& operation, const QString& category, const QString& target = QString(),
             const QString& who = QString());
    void setAlarmCleared();
    // The lamp's lifetime or time used of the selected classroom or of every classroom, by
    // the list menu's command; asked first when it reaches every classroom or clears.
    void changeLampMinutes(int command, qint64 minutes);
    // A yes-or-no question of a button handler ("否" by default); true for "是".
    bool confirm(const QString& question);
    QString versionOf(const QString& ip);
    void updateAlarmMarks();   // the tree's marks and the alarm button after alarms changed
    void sortListed(const std::vector<KongzhiRecord>& all, std::vector<int>& listed) const;

    std::unique_ptr<ControllerLink> m_link;
    std::unique_ptr<ScheduleAutomation> m_schedule;
    std::function<QDateTime()> m_clock;

    ClassroomListModel* m_model = nullptr;
    ClassroomListView* m_list = nullptr;
    QTreeWidget* m_tree = nullptr;
    // The tree's nodes by group and by "group\nname", and the alarm marks they carry now.
    QHash<QString, QTreeWidgetItem*> m_treeGroups;
    QMultiHash<QString, QTreeWidgetItem*> m_treeRooms;
    QHash<QString, int> m_markedGroups;
    QSet<QString> m_markedRooms;
    QSplitter* m_lowerSplit = nullptr;
    QHBoxLayout* m_systemRow = nullptr;
    DevicePanel* m_panel = nullptr;
    QStackedWidget* m_panelStack = nullptr;
    QLabel* m_panelHint = nullptr;
    QComboBox* m_channel = nullptr;
    QHash<QString, QPushButton*> m_systemButtons;
    QHash<QString, Launcher> m_launchers;
    bool m_treeMenuAllowed = true;
    QPushButton* m_alarmListButton = nullptr;
    QLabel* m_standbyLabel = nullptr;
    bool m_standbyRecordDue = false;   // "转为备用控制台" waits until the database answers
    QPointer<COpenAlarmsDlg> m_alarmsDlg;

    // Selection.
    QString m_selectedIp;        // the selected classroom's controller; empty: none
    int m_selectedOrdinal = 0;   // its place among the listed classrooms on that controller
    QString m_publishedIp;       // the controller IP published to the other windows
    QString m_selectedModuleIp, m_selectedName;
    QString m_selectedVersion = kVersion10;
    QString m_treeNode;
    bool m_suspended = false;
    int m_sortColumn = -1;   // -1: by controller address
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    // Every KONGZHI row as last read, in list order; where each address's rows are (first,
    // count); the list row of each (-1: filtered out).
    std::vector<KongzhiRecord> m_all;
    QHash<QString, std::pair<int, int>> m_allOfIp;
    std::vector<int> m_modelRowOf;
    int m_stateLoads = -1;   // the link's state as of the last whole read

    // Timers and their state.
    QHash<int, QTimer*> m_timers;
    int m_rotatingPos = 0;
    int m_indicatorCounter = 0;
    QTimer* m_secondOffTimer = nullptr;
    CommandTarget m_secondOff;   // the classroom whose second power-off is held back

    // Sounds.
    QSoundEffect* m_alarmSound = nullptr;
    bool m_alarmPlaying = false;
    int m_beeps = 0;
};

} // namespace torvel::console
