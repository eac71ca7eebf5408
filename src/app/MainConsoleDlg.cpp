#include "app/MainConsoleDlg.h"

#include "admin/LoginDlg.h"
#include "admin/Session.h"
#include "app/AboutDlg.h"
#include "app/LogList.h"
#include "cards/CardLaunchers.h"
#include "admin/ClassroomManageDlg.h"
#include "admin/UserManageDlg.h"
#include "ui/MessageBox.h"
#include "console/ClassroomConsole.h"
#include "console/ConsoleIcons.h"
#include "data/Database.h"
#include "data/Settings.h"
#include "projector/ProjectorCodeDlg.h"
#include "schedule/ScheduleDlg.h"
#include "setup/ControllerSetupDlg.h"
#include "video/VideoStartup.h"
#include "video/VoiceTalkSession.h"
#include "web/WebService.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <cstdio>

namespace torvel {

CMainConsoleDlg::CMainConsoleDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("中央控制器09/10双版本"));
    setWindowIcon(console::programIcon());
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setupControls();
}

CMainConsoleDlg::~CMainConsoleDlg()
{
    if (m_serverAddress)
        m_serverAddress->release();
}

void CMainConsoleDlg::setupControls()
{
    m_console = new console::ClassroomConsole(this);
    // The voice talk with the classrooms' modules; it goes with the console.
    m_console->link().setTalkService(new video::VoiceTalkSession(m_console));
    m_logPane = new LogPane(OperationLog::main(), this);
    m_logList = m_logPane->list();
    m_console->setLowerRightWidget(m_logPane);
    m_exitButton = m_console->systemButton(QStringLiteral("退出系统"));
    m_exitButton->setObjectName(QStringLiteral("1019"));
    m_exitButton->setAutoDefault(false);
    m_aboutButton = new QPushButton(CAboutDlg::menuText(), this);
    m_aboutButton->setObjectName(QStringLiteral("16"));
    m_aboutButton->setAutoDefault(false);
    m_aboutButton->setFlat(true);
    connect(m_aboutButton, &QPushButton::clicked, this, &CMainConsoleDlg::OnAbout);
    m_projectorButton = new QPushButton(QStringLiteral("投影机写码"), this);
    m_projectorButton->setAutoDefault(false);
    m_projectorButton->setMinimumHeight(30);
    connect(m_projectorButton, &QPushButton::clicked, this, [this] { CProjectorCodeDlg::run(this); });
    m_console->addSystemWidget(m_projectorButton);
    m_console->addSystemWidget(m_aboutButton);
    installLaunchers();

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_console);
    resize(1340, 720);
    // No button of this window is ever its default: Enter (the keypad's too) presses none.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

void CMainConsoleDlg::installLaunchers()
{
    m_console->setLauncher(QStringLiteral("退出系统"), [this] { OnExit(); });
    m_console->setLauncher(QStringLiteral("教室管理"), [this] {
        CClassroomManageDlg::run(this);
        m_console->RefreshClassroomList();
        m_console->RebuildGroupTree();
    });
    m_console->setLauncher(QStringLiteral("用户管理"), [this] { CUserManageDlg::run(this); });
    m_console->setLauncher(QStringLiteral("监控"), [this] { m_console->OpenVideoWall(); });
    m_console->setLauncher(QStringLiteral("呼叫"), [this] { m_console->link().CallSelectedClassroom(); });
    m_console->setLauncher(QStringLiteral("停止对讲"), [this] { m_console->link().StopTalk(); });
    m_console->setLauncher(QStringLiteral("教师管理"), [this] { cards::OpenTeacherRoster(this); });
    // The addressing tool shares the console's socket: supervision goes on while it is open.
    m_console->setLauncher(QStringLiteral("集成写码"), [this] {
        const QString ip = m_console->selectedControllerIp();
        if (ip.isEmpty()) {
            MessageBox::information(this, QStringLiteral("请在下面列表中选择一个中控，在点击修改"));
            return;
        }
        CControllerSetupDlg::run(m_console->link(), ip, this);
        m_console->RefreshClassroomList();
    });
    m_console->setLauncher(QStringLiteral("课表管理"), [this] {
        CScheduleDlg::run(this);
        m_console->ApplyScheduleSwitch();
    });
}

QUdpSocket& CMainConsoleDlg::controllerSocket()
{
    return m_console->link().socket();
}

bool CMainConsoleDlg::OnInitDialog()
{
    if (!runLogin()) {
        m_exitCode = 0;
        return false;
    }
    // The port is taken before anything is written, so a second copy of the console
    // that cannot listen leaves the log and the classrooms' state of the first alone.
    if (!bindControllerSocket()) {
        m_exitCode = 1;
        return false;
    }
    startLease();
    writeStartRecord();
    applyRoleRestrictions();
    // The live state left by a console that ended long ago is stale; one that a console
    // active moments ago left (a takeover, or another console standing by) is the campus.
    if (!m_lease || (m_lease->isActive() && m_lease->coldStart()))
        resetLiveState();
    video::LoadVideoLayer();
    video::installVideoModuleRegistrar();
    m_console->start();
    if (m_lease && (!m_lease->isActive() || !m_lease->coldStart()))
        m_console->OnLeaseChanged(m_lease->isActive());
    if (appSettings().web.enabled) {
        // A web server that cannot start is logged; the console runs on without it.
        m_web = std::make_unique<web::WebService>(appSettings().web, &m_console->link());
        m_web->start();
    }
    return true;
}

void CMainConsoleDlg::startLease()
{
    const AppSettings& s = appSettings();
    if (!ConsoleLease::usesLease(s.db))
        return;
    m_lease = std::make_unique<ConsoleLease>(s.db, s.standby.name);
    ConsoleLease::setMain(m_lease.get());
    m_lease->start();
    std::fprintf(stderr, "torvel: %s as %s\n", m_lease->isActive() ? "active" : "standing by",
                 qPrintable(m_lease->name()));
    if (!s.standby.serverAddress.isEmpty()) {
        QString cidr, why;
        if (ServerAddress::validate(s.standby.serverAddress, s.standby.interface, &cidr, &why)) {
            m_serverAddress = std::make_unique<ServerAddress>(cidr, s.standby.interface);
            m_serverAddress->setOwned(m_lease->isActive());
        } else {
            qWarning("standby: %s; the server address is not moved", qPrintable(why));
        }
    }
    connect(m_lease.get(), &ConsoleLease::activeChanged, this, [this](bool active) {
        std::fprintf(stderr, "torvel: %s\n", active ? "took the lease" : "lost the lease, standing by");
        if (m_serverAddress)
            m_serverAddress->setOwned(active);
        m_console->OnLeaseChanged(active);
    });
}

bool CMainConsoleDlg::runLogin()
{
    return CLoginDlg::run(this) != kRoleNone;
}

void CMainConsoleDlg::writeStartRecord()
{
    WriteLogRecord(QStringLiteral("系统"), QStringLiteral("开始监听"), QStringLiteral("系统"), QStringLiteral("xitong"));
}

bool CMainConsoleDlg::WriteLogRecord(const QString& name, const QString& operation, const QString& target,
                                     const QString& category)
{
    return OperationLog::main().WriteLogRecord(name, operation, target, category);
}

void CMainConsoleDlg::resetLiveState()
{
    // After a crash rows may still read linked or on; nothing is known until the first reports.
    Database::main().ExecuteStatement(QStringLiteral(
        "update KONGZHI set lianjie='0',kaiji='0',tou='0',yichang='0',video='0',[note]='0',tai='0',yinmu='0',"
        "chuanglian='0',dengguang1='0',dengguang2='0',luxiang='0',meiti='0',luyin='0',moni='0',shuzi='0',"
        "socket_no='',CtIp='0',CtPort='0',CoIp='0',CoPort='0'"));
}

bool CMainConsoleDlg::bindControllerSocket()
{
    const AppSettings& s = appSettings();
    if (!m_console->link().open()) {
        MessageBox::warning(this, QStringLiteral("通信端口被占用!"));
        return false;
    }
    std::fprintf(stderr, "torvel: listening on %s:%u\n", qPrintable(s.bindAddress), unsigned(controllerSocket().localPort()));
    return true;
}

void CMainConsoleDlg::applyRoleRestrictions()
{
    if (UserRole() != kRoleOperator)
        return;
    m_console->applyOperatorRestrictions(true);
    static const char* const ids[] = {"1016", "1017", "1018", "1024", "1028", "1025"};
    for (const char* id : ids)
        for (QWidget* w : findChildren<QWidget*>(QLatin1String(id)))
            w->hide();
    m_projectorButton->hide();
}

void CMainConsoleDlg::OnAbout() { CAboutDlg::run(this); }

void CMainConsoleDlg::OnExit()
{
    // The end of supervision is on record, with who ended it.
    WriteLogRecord(ActingUser(), QStringLiteral("退出系统"), QStringLiteral("系统"), QStringLiteral("xitong"));
    m_exiting = true;
    if (m_tray)
        m_tray->hide();
    accept();
}

void CMainConsoleDlg::MinimizeToTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(console::programIcon(), this);
        m_tray->setToolTip(QStringLiteral("多媒体中控服务器"));
        // The right button opens a menu: the window, or the alarms standing now.
        m_trayMenu = new QMenu(this);
        m_trayMenu->addAction(QStringLiteral("显示主窗口"), this, &CMainConsoleDlg::RestoreFromTray);
        m_trayMenu->addAction(QStringLiteral("当前报警"), this, [this] { m_console->ShowOpenAlarms(); });
        m_tray->setContextMenu(m_trayMenu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                RestoreFromTray();
        });
    }
    m_tray->show();
    hide();
}

void CMainConsoleDlg::RestoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
    if (m_tray)
        m_tray->hide();
}

void CMainConsoleDlg::closeEvent(QCloseEvent* e)
{
    // The close box only hides the window; only "退出系统" ends the program.
    if (m_exiting) {
        QDialog::closeEvent(e);
        return;
    }
    e->ignore();
    MinimizeToTray();
}

void CMainConsoleDlg::changeEvent(QEvent* e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QMetaObject::invokeMethod(this, [this] { if (isMinimized()) MinimizeToTray(); }, Qt::QueuedConnection);
}

void CMainConsoleDlg::keyPressEvent(QKeyEvent* e)
{
    // A stray key never ends supervision: Enter presses nothing (no button is the window's
    // default), and Esc puts the window away as the close box does.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        MinimizeToTray();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CMainConsoleDlg::reject()
{
    // Whatever else would reject the dialog only hides it too.
    if (m_exiting)
        QDialog::reject();
    else
        MinimizeToTray();
}

} // namespace torvel
