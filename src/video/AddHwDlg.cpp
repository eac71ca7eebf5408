/*
 * Registers a video-voice module in one registry slot through a modal form whose fields start from
 * the slot's default name and the application's module settings. OnOK checks the address, port and
 * credential lengths, then asks videoSdk for a login and returns before the answer comes. A
 * successful login goes to onLoggedIn, which writes the module's DeviceConfig row and hands the
 * login to the registry with CompleteLogin; once that finishes, the classroom's KONGZHI row is
 * pointed at the module address and the dialog accepts. setBusy disables every button while a
 * request is outstanding. RegisterVideoDevice is the menu entry: it confirms re-registration,
 * picks the slot and opens the form.
 */
#include "video/AddHwDlg.h"

#include "ui/MessageBox.h"
#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Settings.h"
#include "video/VideoBoxes.h"
#include "video/VideoDeviceRegistry.h"
#include "video/VideoStartup.h"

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

void CAddHW::run(QWidget* parent, int slot, const QString& controllerIp, const QString& moduleIp)
{
    // An invalid slot means the form never opens.
    if (!VideoDeviceRegistry::validSlot(slot))
        return;
    CAddHW dlg(slot, controllerIp, parent);
    // An address made only of spaces leaves the default address in the field.
    if (!moduleIp.trimmed().isEmpty())
        dlg.m_ip->setText(moduleIp.trimmed());
    // exec runs its own event loop until accept or reject, so the login answers are handled while
    // it runs.
    dlg.exec();
}

void CAddHW::OnOK()
{
    const QString ipText = m_ip->text().trimmed();
    // The address field only ever holds a dotted address; text that is none counts as empty.
    const auto addr = parseIpv4(ipText);
    // Empty text and text that either parser rejects get the same warning, and the dialog stays
    // open.
    if (ipText.isEmpty() || !addr || !isValidIpv4(ipText)) {
        MessageBox::warning(this, QStringLiteral("请输入设备地址!"));
        return;
    }
    // From here on, the address is the dotted form rebuilt from the parsed value, not the text
    // that was typed.
    const QString ip = dottedAddress(*addr);
    bool numeric = false;
    const int port = m_port->text().trimmed().toInt(&numeric);
    // toInt clears numeric for text such as "abc"; "0" and "70000" fail the 1..65535 range.
    if (!numeric || port <= 0 || port > 65535) {
        MessageBox::warning(this, QStringLiteral("非法的端口号!"));
        return;
    }
    const QString user = m_user->text();
    const QString password = m_password->text();
    // The limit counts UTF-8 bytes, not characters: six Chinese characters take 18 bytes and are
    // refused.
    if (user.toUtf8().size() > 16 || password.toUtf8().size() > 16) {
        MessageBox::warning(this, QStringLiteral("用户名和密码不能超过16位!"));
        return;
    }
    QString name = m_name->text().trimmed();
    // An empty name falls back to the address.
    if (name.isEmpty())
        name = ip;

    // The module answers later; meanwhile the dialog's buttons wait, not the console.
    setBusy(true);
    // The validated values are captured by copy, so the answer uses them even if the fields are
    // edited while the login is under way.
    videoSdk().Login(ip, port, user, password, this,
                     [this, ip, port, user, password, name](int handle, int error, const DeviceInfo& info) {
                         // A negative handle means the login failed: the buttons come back, a
                         // warning is shown, and closing the warning rejects the dialog.
                         if (handle < 0) {
                             setBusy(false);
                             return tell(this, QMessageBox::Warning, loginFailureText(error), [this] { reject(); });
                         }
                         onLoggedIn(handle, info, ip, port, user, password, name);
                     });
}

void CAddHW::setBusy(bool busy)
{
    m_busy = busy;
    // Both OK and Cancel are found here, so neither can be pressed while a request is under way.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setEnabled(!busy);
}

void CAddHW::onLoggedIn(int handle, const DeviceInfo& info, const QString& ip, int port, const QString& user,
                        const QString& password, const QString& name)
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    // If the row can't be written, the new login is logged out and the dialog stays open with no
    // message from here.
    if (!writeDeviceConfig(handle, ip, port, user)) {
        videoSdk().Logout(handle);
        setBusy(false);
        return;
    }
    // The callback runs when the registry has finished. If the KONGZHI update fails, the dialog
    // stays open with its buttons enabled.
    reg.CompleteLogin(m_slot, handle, info, ip, port, user, password, name, true, this, [this, ip] {
        setBusy(false);
        if (!Database::main().ExecuteStatement(QStringLiteral("update KONGZHI set computer_ip = ? where ctl_ip = ?"),
                                               {ip, m_controllerIp}))
            return;
        accept();
    });
}

// The module's row in DeviceConfig. The console never reads the password back from the
// table, so it is not stored there.
bool CAddHW::writeDeviceConfig(int handle, const QString& ip, int port, const QString& user)
{
    Database& db = Database::main();
    // A failed query returns false before anything is written.
    Cursor c = db.OpenQuery(QStringLiteral("select chDeviceIP from DeviceConfig where chDeviceIP = ?"), {ip});
    if (!c.ok())
        return false;
    const bool exists = !c.IsEnd();
    // The cursor is closed before the insert or update statement runs.
    c.Close();
    // A new address gets an inserted row with lRealHandle '-1' and an empty password; a known
    // address has its row updated in place.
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

void RegisterVideoDevice(QWidget* parent, const QString& controllerIp, const QString& moduleIp)
{
    // "Registered" only when the registry holds the module, as the module properties, the
    // wall and the voice talk see it; a classroom that merely names a module address opens
    // the form with that address filled in.
    if (moduleState(moduleIp) == ModuleState::Registered) {
        // Anything other than OK, including closing the box, leaves without registering.
        const auto answer = MessageBox::question(parent, QStringLiteral("该教室的视频语音设备已注册，是否继续？"),
                                                 QStringLiteral("Warning"), QMessageBox::Ok | QMessageBox::Cancel,
                                                 QMessageBox::Ok);
        if (answer != QMessageBox::Ok)
            return;
    }
    // A negative slot means none is available, and nothing opens.
    const int slot = RegistrationSlot(moduleIp);
    if (slot < 0)
        return;
    CAddHW::run(parent, slot, controllerIp, moduleIp);
}

} // namespace torvel::video
