#include "app/MainConsoleDlg.h"

#include "admin/LoginDlg.h"
#include "admin/Session.h"
#include "app/AboutDlg.h"
#include "app/LogList.h"
#include "app/MessageBox.h"
#include "data/Database.h"
#include "data/Settings.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

namespace torvel {

CMainConsoleDlg::CMainConsoleDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("中央控制器09/10双版本"));
    setupControls();
}

CMainConsoleDlg::~CMainConsoleDlg() = default;

void CMainConsoleDlg::setupControls()
{
    m_logList = new LogList(OperationLog::main(), this);
    m_exitButton = new QPushButton(QStringLiteral("退出系统"), this);
    m_exitButton->setObjectName(QStringLiteral("1019"));
    m_exitButton->setAutoDefault(false);
    connect(m_exitButton, &QPushButton::clicked, this, &CMainConsoleDlg::OnExit);
    m_aboutButton = new QPushButton(CAboutDlg::menuText(), this);
    m_aboutButton->setObjectName(QStringLiteral("16"));
    m_aboutButton->setAutoDefault(false);
    connect(m_aboutButton, &QPushButton::clicked, this, &CMainConsoleDlg::OnAbout);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_aboutButton);
    buttons->addWidget(m_exitButton);
    auto* lay = new QVBoxLayout(this);
    lay->addStretch(1);
    lay->addWidget(m_logList);
    lay->addLayout(buttons);
    resize(900, 600);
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
    writeStartRecord();
    applyRoleRestrictions();
    resetLiveState();
    return true;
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
    // No address sharing: on Linux a shared UDP port would let a second console bind it too.
    if (!m_socket.bind(QHostAddress(s.bindAddress), s.controllerPort, QAbstractSocket::DontShareAddress)) {
        MessageBox::warning(this, QStringLiteral("通信端口被占用!"));
        return false;
    }
    std::fprintf(stderr, "torvel: listening on %s:%u\n", qPrintable(s.bindAddress), unsigned(m_socket.localPort()));
    return true;
}

void CMainConsoleDlg::applyRoleRestrictions()
{
    if (UserRole() != kRoleOperator)
        return;
    static const char* const ids[] = {"1016", "1017", "1018", "1024", "1028", "1025"};
    for (const char* id : ids)
        for (QWidget* w : findChildren<QWidget*>(QLatin1String(id)))
            w->hide();
}

void CMainConsoleDlg::OnAbout() { CAboutDlg::run(this); }

void CMainConsoleDlg::OnExit() { accept(); }

void CMainConsoleDlg::keyPressEvent(QKeyEvent* e)
{
    // There is no default button: Enter closes the window like Esc does,
    // unless a push button has the focus (then Enter presses it).
    if (e->modifiers() == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
            b->click();
            return;
        }
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

} // namespace torvel
