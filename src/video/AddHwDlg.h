#pragma once
// Registering a classroom's video-voice module: the dialog CAddHW ("设备添加页面")
// and the list-menu entry "注册视频语音设备信息" that opens it.

#include "video/VideoSdk.h"

#include <QDialog>

class QLineEdit;

namespace torvel::video {

class CAddHW : public QDialog {
    Q_OBJECT
public:
    // slot: the registry slot to fill; controllerIp: the classroom whose computer_ip follows.
    CAddHW(int slot, const QString& controllerIp, QWidget* parent = nullptr);

    // Opens the dialog modally.
    // moduleIp, when given, fills the address field (the classroom's module address).
    static void run(QWidget* parent, int slot, const QString& controllerIp, const QString& moduleIp = QString());

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* ipEdit() const { return m_ip; }
    QLineEdit* portEdit() const { return m_port; }
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }

public slots:
    void OnOK();   // "确定"

    // True while the module is being asked (the buttons are disabled meanwhile).
    bool isBusy() const { return m_busy; }

private:
    void setBusy(bool busy);
    void onLoggedIn(int handle, const DeviceInfo& info, const QString& ip, int port, const QString& user,
                    const QString& password, const QString& name);
    bool writeDeviceConfig(int handle, const QString& ip, int port, const QString& user);

    int m_slot;
    bool m_busy = false;
    QString m_controllerIp;
    QLineEdit* m_name;
    QLineEdit* m_ip;
    QLineEdit* m_port;
    QLineEdit* m_user;
    QLineEdit* m_password;
};

// The list-menu entry "注册视频语音设备信息" for the selected classroom: picks the slot
// (the DeviceConfig row of the module address, else the registry), asks before
// registering again, and opens CAddHW.
void RegisterVideoDevice(QWidget* parent, const QString& controllerIp, const QString& moduleIp);

} // namespace torvel::video
