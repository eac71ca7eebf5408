/*
 * Builds the dialog's fields, fills them with defaults and hands them to its ControllerSetup,
 * which does the sending and listening over the same ControllerLink. run() creates the dialog and
 * calls OnInitDialog, which needs an open link before it starts the opening query. Replies come
 * back through the settingsRead and autoOnRead signals and overwrite the fields. "修改IP" gathers
 * every field into a SetupRequest with request() and passes it to Change, which does its own
 * checks.
 */
#include "setup/ControllerSetupDlg.h"

#include "ui/MessageBox.h"
#include "link/ControllerLink.h"
#include "projector/ProjectorCodeDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace torvel {

using namespace setup;

namespace {
QLineEdit* addressEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    // Accepts partial text as it is typed, so "192.168." passes; it does not check that a part is
    // 0 to 255, which parseDottedQuad does later.
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,3}\.){0,3}\d{0,3}$)"));
    e->setValidator(new QRegularExpressionValidator(re, e));
    e->setMinimumWidth(130);
    return e;
}
} // namespace

CControllerSetupDlg::CControllerSetupDlg(ControllerLink& link, const QString& target, QWidget* parent)
    : QDialog(parent), m_link(link), m_setup(link), m_handedTarget(target)
{
    setWindowTitle(QStringLiteral("集成写码页面"));
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_target = addressEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("目标IP："), this), 0, 0);
    grid->addWidget(m_target, 0, 1);

    auto* models = new QGroupBox(QStringLiteral("中控选择"), this);
    auto* modelsLay = new QHBoxLayout(models);
    m_t410 = new QRadioButton(QStringLiteral("T410"), models);
    m_t730 = new QRadioButton(QStringLiteral("T730"), models);
    modelsLay->addWidget(m_t410);
    modelsLay->addWidget(m_t730);
    // The model group spans rows 0 and 1 of column 2, so the two check boxes below it start at row
    // 2.
    grid->addWidget(models, 0, 2, 2, 1);
    m_pcAuto = new QCheckBox(QStringLiteral("电脑自动开"), this);
    m_projectorAuto = new QCheckBox(QStringLiteral("投影机自动开"), this);
    grid->addWidget(m_pcAuto, 2, 2);
    grid->addWidget(m_projectorAuto, 3, 2);

    m_server = addressEdit(this);
    m_netmask = addressEdit(this);
    m_controller = addressEdit(this);
    m_gateway = addressEdit(this);
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"服务器IP：", m_server}, {"子网掩码：", m_netmask}, {"中控IP：", m_controller}, {"网关IP：", m_gateway}};
    // Row 0 holds the target, so the four address rows take rows 1 to 4.
    int r = 1;
    for (auto [label, edit] : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), r, 0);
        grid->addWidget(edit, r, 1);
        ++r;
    }
    outer->addLayout(grid);

    m_macRow = new QWidget(this);
    auto* macLay = new QHBoxLayout(m_macRow);
    macLay->setContentsMargins(0, 0, 0, 0);
    macLay->addWidget(new QLabel(QStringLiteral("物理地址："), m_macRow));
    static const QRegularExpression hexPair(QStringLiteral("^[0-9A-Fa-f]{0,2}$"));
    // Six two-digit hex fields; maxLength and the validator together keep each field to at most
    // two hex digits while it is edited.
    for (size_t i = 0; i < m_mac.size(); ++i) {
        m_mac[i] = new QLineEdit(m_macRow);
        m_mac[i]->setMaxLength(2);
        m_mac[i]->setFixedWidth(36);
        m_mac[i]->setValidator(new QRegularExpressionValidator(hexPair, m_mac[i]));
        macLay->addWidget(m_mac[i]);
    }
    macLay->addStretch();
    outer->addWidget(m_macRow);

    auto* buttons = new QHBoxLayout;
    auto* change = new QPushButton(QStringLiteral("修改IP"), this);
    change->setDefault(true);
    auto* codes = new QPushButton(QStringLiteral("投影机写码"), this);
    codes->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(change);
    buttons->addWidget(codes);
    outer->addLayout(buttons);

    connect(change, &QPushButton::clicked, this, &CControllerSetupDlg::OnChange);
    connect(codes, &QPushButton::clicked, this, &CControllerSetupDlg::OnProjectorCodes);
    // Only the T410 button is connected; choosing T730 un-toggles T410 and fires this with false,
    // so the MAC row is hidden again.
    connect(m_t410, &QRadioButton::toggled, this, [this](bool on) { OnModelChosen(on); });
    connect(&m_setup, &ControllerSetup::settingsRead, this, &CControllerSetupDlg::showReply);
    connect(&m_setup, &ControllerSetup::autoOnRead, this, [this](bool pc, bool projector) {
        m_pcAuto->setChecked(pc);
        m_projectorAuto->setChecked(projector);
    });
}

void CControllerSetupDlg::run(ControllerLink& link, const QString& target, QWidget* parent)
{
    // The dialog lives on the stack, so its ControllerSetup and any query or follow-up still
    // running end when run returns.
    CControllerSetupDlg dlg(link, target, parent);
    if (!dlg.OnInitDialog())
        return;
    dlg.exec();
}

bool CControllerSetupDlg::OnInitDialog()
{
    // Defaults go in before the link check, so the fields are filled even when the tool then
    // refuses to run.
    m_target->setText(m_handedTarget);
    m_server->setText(QStringLiteral("192.168.0.168"));
    m_netmask->setText(QStringLiteral("255.255.255.0"));
    m_controller->setText(QStringLiteral("192.168.0.27"));
    m_gateway->setText(QStringLiteral("192.168.0.2"));
    for (QLineEdit* e : m_mac)
        e->setText(QStringLiteral("00"));
    // The first MAC byte cannot be edited, so a request always carries the "00" put here.
    m_mac[0]->setReadOnly(true);
    m_t730->setChecked(true);
    // The toggled signal does not fire when T730 is already checked, so the MAC row is hidden by
    // this explicit call.
    OnModelChosen(false);
    m_pcAuto->setChecked(false);
    m_projectorAuto->setChecked(false);
    // The tool talks through the console's socket; without it nothing could be heard.
    if (!m_link.isOpen()) {
        MessageBox::warning(this, QStringLiteral("通信端口被占用！"));
        return false;
    }
    // The result is not checked; an empty or bad target gets its message from Query, and the
    // dialog opens anyway.
    m_setup.Query(m_target->text());
    return true;
}

void CControllerSetupDlg::OnModelChosen(bool t410) { m_macRow->setVisible(t410); }

SetupRequest CControllerSetupDlg::request() const
{
    SetupRequest r;
    r.target = m_target->text();
    r.server = m_server->text();
    r.controller = m_controller->text();
    r.netmask = m_netmask->text();
    r.gateway = m_gateway->text();
    for (size_t i = 0; i < m_mac.size(); ++i)
        r.mac[i] = m_mac[i]->text();
    r.pcAutoOn = m_pcAuto->isChecked();
    r.projectorAutoOn = m_projectorAuto->isChecked();
    // Any state other than T410 checked, T730 included, is sent as T730.
    r.kind = m_t410->isChecked() ? ControllerKind::T410 : ControllerKind::T730;
    return r;
}

void CControllerSetupDlg::OnChange() { m_setup.Change(request()); }

void CControllerSetupDlg::OnProjectorCodes() { CProjectorCodeDlg::run(this); }

void CControllerSetupDlg::showReply(const SetupReply& r)
{
    // The server field is left as it is because a reply carries no server address.
    m_target->setText(addressText(r.target));
    m_controller->setText(addressText(r.controller));
    m_netmask->setText(addressText(r.netmask));
    m_gateway->setText(addressText(r.gateway));
}

} // namespace torvel
