#include "video/AddHwDlg.h"

#include "app/MessageBox.h"
#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Settings.h"
#include "video/VideoDeviceRegistry.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvel::video {

CAddHW::CAddHW(int slot, const QString& controllerIp, QWidget* parent)
    : QDialog(parent), m_slot(slot), m_controllerIp(controllerIp)
{
    setWindowTitle(QStringLiteral("设备添加页面"));
    m_name = new QLineEdit(defaultNodeName(slot), this);
    m_ip = new QLineEdit(QStringLiteral("192.0.0.64"), this);
    m_port = new QLineEdit(QString::number(appSettings().moduleManagementPort), this);
    m_user = new QLineEdit(appSettings().moduleUser, this);
    m_password = new QLineEdit(appSettings().modulePassword, this);
    m_password->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("设备名称："), m_name);
    form->addRow(QStringLiteral("设备IP地址："), m_ip);
    form->addRow(QStringLiteral("端口号："), m_port);
    form->addRow(QStringLiteral("用户名称："), m_user);
    form->addRow(QStringLiteral("用户密码："), m_password);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAddHW::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CAddHW::run(QWidget* parent, int slot, const QString& controllerIp)
{
    if (!VideoDeviceRegistry::validSlot(slot))
        return;
    CAddHW dlg(slot, controllerIp, parent);
    dlg.exec();
}

void CAddHW::OnOK()
{
    const QString ipText = m_ip->text().trimmed();
    // The address field only ever holds a dotted address; text that is none counts as empty.
    const auto addr = parseIpv4(ipText);
    if (ipText.isEmpty() || !addr || !isValidIpv4(ipText)) {
        MessageBox::warning(this, QStringLiteral("请输入设备地址!"));
        return;
    }
    const QString ip = dottedAddress(*addr);
    bool numeric = false;
    const int port = m_port->text().trimmed().toInt(&numeric);
    if (!numeric || port <= 0 || port > 65535) {
        MessageBox::warning(this, QStringLiteral("非法的端口号!"));
        return;
    }
    const QString user = m_user->text();
    const QString password = m_password->text();
    if (user.toUtf8().size() > 16 || password.toUtf8().size() > 16) {
        MessageBox::warning(this, QStringLiteral("用户名和密码不能超过16位!"));
        return;
    }
    QString name = m_name->text().trimmed();
    if (name.isEmpty())
        name = ip;

    VideoSdk& sdk = videoSdk();
    DeviceInfo info;
    const int handle = sdk.Login(ip, port, user, password, &info);
    if (handle < 0) {
        MessageBox::warning(this, loginFailureText(sdk.LastError()));
        reject();
        return;
    }
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    const int previous = reg.slot(m_slot).loginHandle;
    if (previous >= 0 && previous != handle)
        sdk.Logout(previous);
    reg.StoreLogin(m_slot, handle, info, ip, port, user, password, name);

    if (!writeDeviceConfig(handle, ip, port, user))
        return;
    reg.ReadMulticastAddress(m_slot);
    reg.RefreshChannels(m_slot);
    reg.SaveDeviceFile();

    if (!Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set computer_ip = ? where ctl_ip = ?"),
                                           {ip, m_controllerIp}))
        return;
    accept();
}

// The module's row in DeviceConfig. The console never reads the password back from the
// table, so it is not stored there.
bool CAddHW::writeDeviceConfig(int handle, const QString& ip, int port, const QString& user)
{
    Database& db = Database::main();
    Cursor c = db.OpenQuery(QStringLiteral("select chDeviceIP from DeviceConfig where chDeviceIP = ?"), {ip});
    if (!c.ok())
        return false;
    const bool exists = !c.IsEnd();
    c.Close();
    if (!exists)
        return db.ExecuteStatement(
            QStringLiteral("insert into DeviceConfig (lLoginID, chLoginUserName, chLoginPwd, chDeviceIP, lDevicePort, "
                           "lRealHandle, m_iDeviceIndex) values (?, ?, ?, ?, ?, '-1', ?)"),
            {QString::number(handle), user, QString(), ip, QString::number(port), QString::number(m_slot)});
    return db.ExecuteStatement(
        QStringLiteral("update DeviceConfig set lLoginID = ?, chLoginUserName = ?, chLoginPwd = ?, lDevicePort = ?, "
                       "lRealHandle = '-1', m_iDeviceIndex = ? where chDeviceIP = ?"),
        {QString::number(handle), user, QString(), QString::number(port), QString::number(m_slot), ip});
}

int RegistrationSlot(const QString& moduleIp)
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    if (moduleIp.isEmpty())
        return reg.FirstFreeSlot();
    Cursor c = Database::main().OpenQuery(QStringLiteral("Select * from DeviceConfig "));
    if (!c.ok())
        return -1;
    for (; !c.IsEnd(); c.MoveNext()) {
        if (c.GetText(4) == moduleIp) {
            bool numeric = false;
            const int slot = c.GetText(17).toInt(&numeric);
            if (numeric && VideoDeviceRegistry::validSlot(slot))
                return slot;
            break;
        }
    }
    c.Close();
    // No usable row: the slot that already holds the module, else a free one, so that
    // another module's slot is never taken over.
    const int held = reg.FindSlotByIp(moduleIp);
    return held >= 0 ? held : reg.FirstFreeSlot();
}

void RegisterVideoDevice(QWidget* parent, const QString& controllerIp, const QString& moduleIp)
{
    if (!moduleIp.isEmpty()) {
        const auto answer = MessageBox::question(parent, QStringLiteral("该教室的视频语音设备已注册，是否继续？"),
                                                 QStringLiteral("Warning"), QMessageBox::Ok | QMessageBox::Cancel,
                                                 QMessageBox::Ok);
        if (answer != QMessageBox::Ok)
            return;
    }
    const int slot = RegistrationSlot(moduleIp);
    if (slot < 0)
        return;
    CAddHW::run(parent, slot, controllerIp);
}

} // namespace torvel::video
