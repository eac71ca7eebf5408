#include "video/ModuleNetDlg.h"

#include "app/MessageBox.h"
#include "data/Database.h"
#include "data/Ipv4.h"
#include "data/Notices.h"
#include "data/Settings.h"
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
    dlg.OnInitDialog();
    dlg.exec();
}

void CModuleNetDlg::OnInitDialog()
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    if (!reg.EnsureLogin(m_slot))
        return;
    // A re-login still waiting from an earlier reboot is over: the module answers.
    ModuleRestartCheck::instance().Disarm();
    NetworkParams p;
    if (!videoSdk().GetNetworkParams(reg.slot(m_slot).loginHandle, &p)) {
        MessageBox::warning(this, QStringLiteral("获取网络参数失败"));
        return;
    }
    m_ip->setText(p.ip);
    m_mask->setText(p.mask);
    m_gateway->setText(p.gateway);
    m_commandPort->setText(QString::number(p.commandPort));
    m_httpPort->setText(QString::number(p.httpPort));
    const QByteArray mac = p.mac.leftJustified(6, '\0', true);
    m_mac->setText(QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", quint8(mac[0]), quint8(mac[1]), quint8(mac[2]),
                                     quint8(mac[3]), quint8(mac[4]), quint8(mac[5])));
    m_shownIp = p.ip;
}

void CModuleNetDlg::OnSave()
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    VideoSdk& sdk = videoSdk();
    const int handle = reg.slot(m_slot).loginHandle;
    NetworkParams p;
    p.ip = canonicalAddress(m_ip->text());
    p.mask = m_mask->text().trimmed();
    p.gateway = m_gateway->text().trimmed();
    p.commandPort = m_commandPort->text().trimmed().toInt();
    p.httpPort = m_httpPort->text().trimmed().toInt();
    if (handle < 0 || !isValidIpv4(p.ip) || !sdk.SetNetworkParams(handle, p)) {
        MessageBox::warning(this, QStringLiteral("网络参数保存失败"));
        return;
    }
    if (MessageBox::question(this, QStringLiteral("确定要重启设备?"), QStringLiteral("Warning"),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)
        != QMessageBox::Ok)
        return;
    if (!sdk.Reboot(handle)) {
        MessageBox::warning(this, QStringLiteral("设备重启失败"));
        reject();
        return;
    }
    // The module is going away: its login ends with the reboot.
    sdk.Logout(handle);
    reg.slot(m_slot).loginHandle = -1;

    Database& db = Database::main();
    // The classrooms and the module's DeviceConfig row move to the new address together.
    Transaction tx(db);
    if (!db.ExecuteStatement(QStringLiteral("update KONGZHI set computer_ip = ? where computer_ip = ?"),
                             {p.ip, m_shownIp}))
        return;
    // Keep the module's DeviceConfig row on its address, so classroom lookups still find it.
    if (!m_shownIp.isEmpty()
        && !db.ExecuteStatement(QStringLiteral("update DeviceConfig set chDeviceIP = ? where chDeviceIP = ?"),
                                {p.ip, m_shownIp}))
        return;
    if (!tx.commit())
        return;
    MessageBox::information(this, QStringLiteral("设备正在重启,请等待耐心1分钟"));
    ModuleRestartCheck::instance().Arm(m_slot, p.ip);
    accept();
}

void ShowModuleNetSettings(QWidget* parent, const QString& moduleIp, const std::function<void()>& startRestartTimer)
{
    if (moduleIp.isEmpty()) {
        MessageBox::warning(parent, QStringLiteral("该教室无视频语音对讲模块"));
        return;
    }
    const int slot = VideoDeviceRegistry::instance().FindSlotByIp(moduleIp);
    if (slot < 0) {
        MessageBox::warning(parent, QStringLiteral("请重新注册视频语音模块！"));
        return;
    }
    if (startRestartTimer)
        startRestartTimer();
    CModuleNetDlg::run(parent, slot);
}

// ---- restart check ----

ModuleRestartCheck& ModuleRestartCheck::instance()
{
    static ModuleRestartCheck c;
    return c;
}

void ModuleRestartCheck::Arm(int slot, const QString& newIp)
{
    m_armed = true;
    ++m_generation;
    m_slot = slot;
    m_newIp = newIp;
    m_failures = 0;
}

void ModuleRestartCheck::Disarm()
{
    m_armed = false;
    ++m_generation;
}

bool ModuleRestartCheck::OnTimerTick(QWidget* /*parent: the texts go through notices()*/)
{
    // A login waits in a nested event loop, during which the timer ticks again.
    if (!m_armed || m_busy)
        return false;
    const AppSettings& app = appSettings();
    const int generation = m_generation;
    const int slot = m_slot;
    const QString ip = m_newIp;
    VideoSdk& sdk = videoSdk();
    DeviceInfo info;
    m_busy = true;
    const int handle = sdk.Login(ip, app.moduleManagementPort, app.moduleUser, app.modulePassword, &info);
    m_busy = false;
    if (generation != m_generation) {
        // Disarmed or re-armed meanwhile: this try no longer counts.
        if (handle >= 0)
            sdk.Logout(handle);
        return false;
    }
    if (handle < 0) {
        if (++m_failures < kMaxFailures)
            return false;
        Disarm();
        warn(QStringLiteral("重启失败！"));   // a timer tick: shown without waiting
        return true;
    }
    Disarm();
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    if (VideoDeviceRegistry::validSlot(slot)) {
        reg.StoreLogin(slot, handle, info, ip, app.moduleManagementPort, app.moduleUser, app.modulePassword,
                       defaultNodeName(slot));
        reg.ReadMulticastAddress(slot);
        reg.RefreshChannels(slot);
        reg.SaveDeviceFile();
    }
    inform(QStringLiteral("重启成功!"));
    return true;
}

} // namespace torvel::video
