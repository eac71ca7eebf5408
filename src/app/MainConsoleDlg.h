#pragma once
// The main console window (dialog 102). Opening it brings the console up in a fixed
// order: login, controller port, start record of the log, reset of the classrooms' live
// state; then the window runs until "退出系统", Esc or Enter closes it, which ends the program.

#include "data/OperationLog.h"

#include <QDialog>
#include <QUdpSocket>

class QPushButton;

namespace torvel {

class LogList;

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
    QUdpSocket& controllerSocket() { return m_socket; }

    void OnAbout();
    void OnExit();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Opening steps, in the order OnInitDialog runs them.
    bool runLogin();
    bool bindControllerSocket();
    void writeStartRecord();
    void resetLiveState();
    void setupControls();

    QUdpSocket m_socket;
    LogList* m_logList = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_aboutButton = nullptr;
    int m_exitCode = 0;
};

} // namespace torvel
