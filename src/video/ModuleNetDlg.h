#pragma once
// A video-voice module's network settings: the dialog CModuleNetDlg ("模块IP地址修改页面")
// and the list-menu entry "模块IP属性" that opens it. The restart check that follows the
// module through its reboot is in ModuleRestartCheck.h.

#include "video/ModuleRestartCheck.h"
#include "video/VideoSdk.h"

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

    // Logs in and asks for the module's current parameters; they are shown when they come.
    void OnInitDialog();

    QLineEdit* ipEdit() const { return m_ip; }
    QLineEdit* maskEdit() const { return m_mask; }
    QLineEdit* gatewayEdit() const { return m_gateway; }
    QLineEdit* commandPortEdit() const { return m_commandPort; }
    QLineEdit* httpPortEdit() const { return m_httpPort; }
    QLineEdit* macEdit() const { return m_mac; }
    // True while the module is being asked (the buttons are disabled meanwhile).
    bool isBusy() const { return m_busy; }

public slots:
    void OnSave();   // "保存设置"

private:
    void setBusy(bool busy);
    void showParams(const NetworkParams& p);
    void reboot(int handle, const NetworkParams& p);

    int m_slot;
    bool m_busy = false;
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

} // namespace torvel::video
