#pragma once
// The main console window (dialog 102). Opening it brings the console up in a fixed
// order: login, controller port, start record of the log, reset of the classrooms' live
// state; then the window runs until "退出系统" closes it, which ends the program (Esc and
// the close box only put it away, Enter presses nothing).

#include "data/OperationLog.h"

#include "data/ConsoleLease.h"
#include "data/ServerAddress.h"

#include <QDialog>
#include <QUdpSocket>
#include <memory>

class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace torvel {

class LogList;
class LogPane;
namespace console {
class ClassroomConsole;
}
namespace web {
class WebService;
}

class CMainConsoleDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMainConsoleDlg(QWidget* parent = nullptr);
    ~CMainConsoleDlg() override;

    // Runs the opening steps. False when the program must end now; exitCode() then tells with what.
    bool OnInitDialog();
    int exitCode() const { return m_exitCode; }

    // Hides the administration launchers for the operator role (buttons found by their control ids).
    void applyRoleRestrictions();

    // Writes one record of the operation log and shows it in the log list.
    bool WriteLogRecord(const QString& name, const QString& operation, const QString& target,
                        const QString& category);

    LogList* logList() const { return m_logList; }
    QUdpSocket& controllerSocket();
    console::ClassroomConsole* console() const { return m_console; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return m_trayMenu; }
    QPushButton* projectorCodeButton() const { return m_projectorButton; }
    // The web status page, /metrics and the webhooks, when [web] enabled = true; else null.
    web::WebService* webService() const { return m_web.get(); }
    ConsoleLease* lease() const { return m_lease.get(); }

    // Hides the window into the notification area ("多媒体中控服务器"); where there is no
    // notification area the window is minimised instead.
    void MinimizeToTray();
    void RestoreFromTray();

    void OnAbout();
    // "退出系统": logged with the account, then the program ends.
    void OnExit();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Opening steps, in the order OnInitDialog runs them.
    bool runLogin();
    bool bindControllerSocket();
    void writeStartRecord();
    void resetLiveState();
    void setupControls();

    void installLaunchers();

    console::ClassroomConsole* m_console = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    bool m_exiting = false;
    LogList* m_logList = nullptr;
    LogPane* m_logPane = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_aboutButton = nullptr;
    QPushButton* m_projectorButton = nullptr;   // "投影机写码", administrators only
    int m_exitCode = 0;
    std::unique_ptr<web::WebService> m_web;
    // Several consoles on one PostgreSQL database: this one's lease, and the server IP it
    // moves itself where keepalived does not.
    std::unique_ptr<ConsoleLease> m_lease;
    std::unique_ptr<ServerAddress> m_serverAddress;
    void startLease();
};

} // namespace torvel
