/*
 * A modal dialog for viewing and changing a registered module's network parameters. run checks the
 * slot, then calls OnInitDialog, which makes sure the slot is logged in, fetches the current
 * parameters and fills the fields. OnSave sends the edited parameters and asks before rebooting.
 * reboot restarts the module, ends its login, moves the KONGZHI and DeviceConfig rows to the new
 * address in one transaction, and arms ModuleRestartCheck to log in again at that address. m_busy
 * and the disabled buttons cover every outstanding request.
 */
#include "video/ModuleNetDlg.h"

#include "ui/MessageBox.h"
#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Notices.h"
#include "data/Settings.h"
#include "video/VideoBoxes.h"
#include "video/VideoDeviceRegistry.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvel::video {

CModuleNetDlg::CModuleNetDlg(int slot, QWidget* parent) : QDialog(parent), m_slot(slot)
{
    setWindowTitle(QStringLiteral("模块IP地址修改页面"));
    m_ip = new QLineEdit(this);
    m_mask = new QLineEdit(this);
    m_gateway = new QLineEdit(this);
    m_commandPort = new QLineEdit(this);
    m_httpPort = new QLineEdit(this);
    m_mac = new QLineEdit(this);
    m_mac->setReadOnly(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("IP地址"), m_ip);
    form->addRow(QStringLiteral("子网掩码"), m_mask);
    form->addRow(QStringLiteral("网关地址"), m_gateway);
    form->addRow(QStringLiteral("通讯端口号"), m_commandPort);
    form->addRow(QStringLiteral("HTTP端口号"), m_httpPort);
    form->addRow(QStringLiteral("物理地址"), m_mac);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(QStringLiteral("保存设置"), QDialogButtonBox::AcceptRole);
    QPushButton* quit = buttons->addButton(QStringLiteral("退出"), QDialogButtonBox::RejectRole);
    connect(save, &QPushButton::clicked, this, &CModuleNetDlg::OnSave);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CModuleNetDlg::run(QWidget* parent, int slot)
{
    if (!VideoDeviceRegistry::validSlot(slot))
        return;
    CModuleNetDlg dlg(slot, parent);
    // Called before exec, so the request is sent and the buttons are disabled before the dialog
    // appears; the answers arrive inside exec's event loop.
    dlg.OnInitDialog();
    dlg.exec();
}

void CModuleNetDlg::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setEnabled(!busy);
}

void CModuleNetDlg::OnInitDialog()
{
    setBusy(true);
    // A failed login only re-enables the buttons, and the fields stay empty.
    VideoDeviceRegistry::instance().EnsureLogin(m_slot, this, [this](bool ok) {
        if (!ok)
            return setBusy(false);
        // A re-login still waiting from an earlier reboot is over: the module answers.
        ModuleRestartCheck::instance().Disarm();
        // The handle is read from the registry only after EnsureLogin reports success.
        videoSdk().GetNetworkParams(VideoDeviceRegistry::instance().slot(m_slot).loginHandle, this,
                                    [this](int error, const NetworkParams& p) {
                                        setBusy(false);
                                        if (error)
                                            return tell(this, QMessageBox::Warning,
                                                        QStringLiteral("获取网络参数失败"));
                                        showParams(p);
                                    });
    });
}

void CModuleNetDlg::showParams(const NetworkParams& p)
{
    m_ip->setText(p.ip);
    m_mask->setText(p.mask);
    m_gateway->setText(p.gateway);
    m_commandPort->setText(QString::number(p.commandPort));
    m_httpPort->setText(QString::number(p.httpPort));
    // Pads with zero bytes and truncates to exactly 6, so indexes 0..5 are always in range; a
    // 4-byte value shows its last two parts as 00.
    const QByteArray mac = p.mac.leftJustified(6, '\0', true);
    m_mac->setText(QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", quint8(mac[0]), quint8(mac[1]), quint8(mac[2]),
                                     quint8(mac[3]), quint8(mac[4]), quint8(mac[5])));
    // Kept as the key for the rows that reboot moves; it stays empty if the parameters never
    // arrived.
    m_shownIp = p.ip;
}

void CModuleNetDlg::OnSave()
{
    if (m_busy)
        return;
    const int handle = VideoDeviceRegistry::instance().slot(m_slot).loginHandle;
    NetworkParams p;
    p.ip = canonicalAddress(m_ip->text());
    p.mask = m_mask->text().trimmed();
    p.gateway = m_gateway->text().trimmed();
    p.commandPort = m_commandPort->text().trimmed().toInt();
    p.httpPort = m_httpPort->text().trimmed().toInt();
    // Only the address is checked. A negative handle means there is no login, and ports that
    // aren't numbers are sent as 0.
    if (handle < 0 || !isValidIpv4(p.ip)) {
        MessageBox::warning(this, QStringLiteral("网络参数保存失败"));
        return;
    }
    setBusy(true);
    videoSdk().SetNetworkParams(handle, p, this, [this, handle, p](int error) {
        if (error) {
            setBusy(false);
            return tell(this, QMessageBox::Warning, QStringLiteral("网络参数保存失败"));
        }
        // The module has already accepted the parameters; Yes goes on to the reboot, and No only
        // re-enables the buttons.
        confirm(
            this, QStringLiteral("确定要重启设备?"), QStringLiteral("Warning"), [this, handle, p] { reboot(handle, p); },
            [this] { setBusy(false); });
    });
}

void CModuleNetDlg::reboot(int handle, const NetworkParams& p)
{
    setBusy(true);
    videoSdk().Reboot(handle, this, [this, handle, p](int error) {
        setBusy(false);
        if (error)
            return tell(this, QMessageBox::Warning, QStringLiteral("设备重启失败"), [this] { reject(); });
        // The module is going away: its login ends with the reboot.
        VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
        // The handle is logged out and cleared in the slot, so nothing goes on using the old
        // login.
        videoSdk().Logout(handle);
        reg.slot(m_slot).loginHandle = -1;

        Database& db = Database::main();
        // The classrooms and the module's DeviceConfig row move to the new address together.
        Transaction tx(db);
        if (!db.ExecuteStatement(QStringLiteral("update KONGZHI set computer_ip = ? where computer_ip = ?"),
                                 {p.ip, m_shownIp}))
            return;
        // Keep the module's DeviceConfig row on its address and port, so classroom lookups still find it.
        if (!m_shownIp.isEmpty()
            && !db.ExecuteStatement(
                QStringLiteral("update DeviceConfig set chDeviceIP = ?, lDevicePort = ? where chDeviceIP = ?"),
                {p.ip, QString::number(p.httpPort), m_shownIp}))
            return;
        // If the commit fails, the restart check is not armed and no message is shown.
        if (!tx.commit())
            return;
        // The restart check will try the new address and HTTP port on the main window's timer
        // ticks.
        ModuleRestartCheck::instance().Arm(m_slot, p.ip, p.httpPort);
        tell(this, QMessageBox::Information, QStringLiteral("设备正在重启,请等待耐心1分钟"), [this] { accept(); });
    });
}

void ShowModuleNetSettings(QWidget* parent, const QString& moduleIp, const std::function<void()>& startRestartTimer)
{
    int slot = -1;
    const ModuleState state = moduleState(moduleIp, &slot);
    // Any state other than Registered shows its text, and no dialog opens.
    if (state != ModuleState::Registered) {
        tell(parent, QMessageBox::Warning, moduleStateText(state));
        return;
    }
    // The timer starts before the dialog opens, so it is already running if a reboot is armed
    // inside it.
    if (startRestartTimer)
        startRestartTimer();
    CModuleNetDlg::run(parent, slot);
}

} // namespace torvel::video
