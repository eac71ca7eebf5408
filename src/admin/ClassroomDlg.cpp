/*
 * A dialog that adds or modifies one classroom. load fills the group list and reads the name
 * handed over in the store. If that name is not empty, the dialog is in modify mode: it loads the
 * classroom by that name, using the controller-IP hint, and prefills the fields and version.
 * OnConfirm checks the group and both IPs, and canonicalizes the IPs. If a module IP was given, it
 * registers that module first, with the dialog's buttons disabled until the answer arrives. The
 * shared save step then refuses a duplicate controller IP when adding, and writes the row through
 * saveClassroom, replacing the loaded row when modifying.
 */
#include "admin/ClassroomDlg.h"

#include "admin/ModuleRegistration.h"
#include "ui/MessageBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace torvel {

CClassroomDlg::CClassroomDlg(QWidget* parent, const QString& ctlIpHint)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("教室管理"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_ctlIp = new QLineEdit(this);
    m_ctlIp->setObjectName(QStringLiteral("ctlIp"));
    m_moduleIp = new QLineEdit(this);
    m_moduleIp->setObjectName(QStringLiteral("moduleIp"));
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("group"));
    // The group box is editable so that a name can be typed and found, but NoInsert keeps typed
    // text out of the list. OnConfirm refuses any text that matches no listed group.
    m_group->setEditable(true);
    m_group->setInsertPolicy(QComboBox::NoInsert);

    auto* version = new QGroupBox(QStringLiteral("中控版本"), this);
    m_t410 = new QRadioButton(QStringLiteral("T410"), version);
    m_t410->setObjectName(QStringLiteral("t410"));
    m_t730 = new QRadioButton(QStringLiteral("T730"), version);
    m_t730->setObjectName(QStringLiteral("t730"));
    auto* versionLayout = new QHBoxLayout(version);
    versionLayout->addWidget(m_t410);
    versionLayout->addWidget(m_t730);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("教室名"), m_name);
    form->addRow(QStringLiteral("中控IP"), m_ctlIp);
    form->addRow(QStringLiteral("视频语音模块IP"), m_moduleIp);
    form->addRow(QStringLiteral("群  组"), m_group);

    auto* confirm = new QPushButton(QStringLiteral("确定"), this);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("quit"));
    connect(confirm, &QPushButton::clicked, this, &CClassroomDlg::OnConfirm);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(confirm);
    buttons->addWidget(quit);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(version);
    layout->addLayout(buttons);

    load(ctlIpHint);
}

void CClassroomDlg::load(const QString& ctlIpHint)
{
    ClassroomStore store;
    if (const auto groups = store.groupNames())
        m_group->addItems(*groups);
    // The first group is selected by default; with no groups, nothing is selected.
    m_group->setCurrentIndex(m_group->count() > 0 ? 0 : -1);

    const auto handover = store.readHandover();
    // A missing handover counts as an empty name, which leaves the dialog in add mode.
    m_handoverName = handover.value_or(QString());
    if (!m_handoverName.isEmpty()) {
        bool ok = false;
        m_loaded = store.loadClassroom(m_handoverName, ctlIpHint, &ok);
        if (m_loaded) {
            m_name->setText(m_loaded->name);
            m_ctlIp->setText(m_loaded->ctlIp);
            m_moduleIp->setText(m_loaded->moduleIp);
            // If the loaded classroom's group is no longer listed, the default first group stays
            // selected.
            const int i = m_group->findText(m_loaded->group, Qt::MatchExactly);
            if (i >= 0)
                m_group->setCurrentIndex(i);
        }
    }
    // In add mode the IP is empty, so the version is looked up without a classroom.
    const QString loadedIp = m_loaded ? m_loaded->ctlIp : QString();
    const auto version = store.loadVersion(loadedIp);
    (version.value_or(QString()) == ClassroomStore::versionText(true) ? m_t410 : m_t730)->setChecked(true);
}

void CClassroomDlg::OnConfirm()
{
    // Both a missing group list and typed text that names no listed group are refused.
    if (m_group->count() == 0 || m_group->findText(m_group->currentText(), Qt::MatchExactly) < 0) {
        MessageBox::information(this, QStringLiteral("群组不能为空"));
        return;
    }
    if (m_ctlIp->text().isEmpty()) {
        MessageBox::information(this, QStringLiteral("中控地址不能为空"));
        return;
    }
    // An empty result from canonicalIp is treated as invalid input. The check below relies on
    // this.
    const QString ctlIp = ClassroomStore::canonicalIp(m_ctlIp->text());
    // The module IP is optional: an empty field stays empty and is never canonicalized, so it
    // cannot be reported as invalid.
    const QString moduleIp = m_moduleIp->text().isEmpty() ? QString() : ClassroomStore::canonicalIp(m_moduleIp->text());
    if (ctlIp.isEmpty() || (!m_moduleIp->text().isEmpty() && moduleIp.isEmpty())) {
        MessageBox::information(this, QStringLiteral("输入的IP地址不正确，请修改!"));
        return;
    }
    // The rest of the confirmation, once the module (if any) is registered.
    auto save = [this, ctlIp, moduleIp] {
        ClassroomStore store;
        std::optional<ClassroomRow> replacing;
        if (isModify()) {
            // A classroom that vanished since the dialog opened is simply written anew.
            replacing = m_loaded;
        } else {
            bool exists = false;
            // If the existence check itself fails, the function stops with no message of its own,
            // and nothing is written.
            if (!store.ctlIpExists(ctlIp, &exists))
                return;
            if (exists) {
                MessageBox::information(this, QStringLiteral("新添加的IP已存在，请修改！"));
                return;
            }
        }
        const ClassroomRow row{m_group->currentText(), m_name->text(), ctlIp, moduleIp};
        // The version is T410 whenever T730 is not checked.
        const QString version = ClassroomStore::versionText(!m_t730->isChecked());
        // If the write fails, the dialog stays open.
        if (!store.saveClassroom(row, version, replacing))
            return;
        accept();
    };
    if (moduleIp.isEmpty())
        return save();
    // The module answers later: the buttons wait meanwhile instead of the whole console.
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        b->setEnabled(false);
    // The buttons are re-enabled before the result is inspected, so both a refusal and a success
    // leave them usable. A failed registration shows its message and writes nothing.
    registerClassroomModule(moduleIp, this, [this, buttons, save](const ModuleRegistrationResult& r) {
        for (QPushButton* b : buttons)
            b->setEnabled(true);
        if (!r.ok) {
            MessageBox::information(this, r.message);
            return;
        }
        save();
    });
}

} // namespace torvel
