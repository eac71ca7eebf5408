#pragma once
// A video-voice module's network settings: the dialog CModuleNetDlg ("模块IP地址修改页面"),
// the list-menu entry "模块IP属性" that opens it, and the restart check that follows the
// module through its reboot (the main window's 1-second timer 31).

#include <QDialog>
#include <functional>

class QLineEdit;

namespace torvel::video {

class CModuleNetDlg : public QDialog {
    Q_OBJECT
public:
    CModuleNetDlg(int slot, QWidget* parent = nullptr);

    // Opens the dialog modally (OnInitDialog, then the dialog).
    static void run(QWidget* parent, int slot);

    // Logs in and shows the module's current parameters.
    void OnInitDialog();

    QLineEdit* ipEdit() const { return m_ip; }
    QLineEdit* maskEdit() const { return m_mask; }
    QLineEdit* gatewayEdit() const { return m_gateway; }
    QLineEdit* commandPortEdit() const { return m_commandPort; }
    QLineEdit* httpPortEdit() const { return m_httpPort; }
    QLineEdit* macEdit() const { return m_mac; }

public slots:
    void OnSave();   // "保存设置"

private:
    int m_slot;
    QString m_shownIp;   // the address shown when the dialog opened
    QLineEdit* m_ip;
    QLineEdit* m_mask;
    QLineEdit* m_gateway;
    QLineEdit* m_commandPort;
    QLineEdit* m_httpPort;
    QLineEdit* m_mac;
};

// The list-menu entry "模块IP属性" for the selected classroom's module address.
// startRestartTimer starts the main window's timer 31 (idle until a reboot is armed).
void ShowModuleNetSettings(QWidget* parent, const QString& moduleIp, const std::function<void()>& startRestartTimer);

// The re-login after a module's reboot. Armed by CModuleNetDlg when it reboots a module;
// each tick of timer 31 tries to log in to the module's new address with the default
// credentials. The registry is refreshed on success; 60 failed tries give up.
class ModuleRestartCheck {
public:
    static constexpr int kMaxFailures = 60;

    static ModuleRestartCheck& instance();

    void Arm(int slot, const QString& newIp);
    void Disarm();
    bool isArmed() const { return m_armed; }
    int failures() const { return m_failures; }
    int slot() const { return m_slot; }
    QString newIp() const { return m_newIp; }

    // One tick of timer 31. Returns true when the caller is to stop the timer
    // (the module answered, or the last try failed).
    bool OnTimerTick(QWidget* parent = nullptr);

private:
    bool m_armed = false;
    bool m_busy = false;
    int m_generation = 0;
    int m_slot = -1;
    QString m_newIp;
    int m_failures = 0;
};

} // namespace torvel::video
