/*
 * The three account dialogs as thin windows over UserAccounts: the management list shows each
 * account's id and role text, and its buttons open the add-user and change-password dialogs or
 * delete the selected row. Each dialog is modal and lives on the stack of its static run. Every
 * operation builds a fresh UserAccounts on the main database. The list is rebuilt after an add and
 * after a successful delete, not after a password change, which leaves the shown columns as they
 * were.
 */
#include "admin/UserManageDlg.h"

#include "admin/UserAccounts.h"
#include "ui/MessageBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace torvel {

namespace {

QPushButton* button(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // Without autoDefault a focused button does not take Enter; only a button given setDefault
    // reacts to it.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* maskedEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setEchoMode(QLineEdit::Password);
    return e;
}

// Confirm and quit buttons of the two small dialogs.
QHBoxLayout* confirmQuitRow(QDialog* dlg, QPushButton** confirmOut)
{
    // The confirm button is handed back through confirmOut so each dialog can connect it to its
    // own OnConfirm; quit only rejects.
    auto* confirm = button(dlg, QStringLiteral("确认"), "confirm");
    confirm->setDefault(true);
    auto* quit = button(dlg, QStringLiteral("退出"), "quit");
    QObject::connect(quit, &QPushButton::clicked, dlg, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(confirm);
    row->addWidget(quit);
    *confirmOut = confirm;
    return row;
}

void showAll(QWidget* parent, const QStringList& texts)
{
    // Empty texts are skipped, so results without a message (Added, Failed, Changed) open no box;
    // each other text gets its own box, in order.
    for (const QString& t : texts)
        if (!t.isEmpty())
            MessageBox::information(parent, t);
}

} // namespace

// ---- user management ----

CUserManageDlg::CUserManageDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("用户管理"));
    m_list = new QTableWidget(0, 2, this);
    m_list->setObjectName(QStringLiteral("accounts"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("帐号"), QStringLiteral("权限")});
    m_list->setColumnWidth(0, 120);
    m_list->setColumnWidth(1, 60);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    // Whole-row, single selection and no editing: the table only displays, and selectedAccount
    // reads column 0 of the chosen row.
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* add = button(this, QStringLiteral("添加用户"), "add");
    auto* del = button(this, QStringLiteral("删除用户"), "delete");
    auto* change = button(this, QStringLiteral("更改密码"), "change");
    auto* quit = button(this, QStringLiteral("退出"), "quit");
    connect(add, &QPushButton::clicked, this, &CUserManageDlg::OnAddUser);
    connect(del, &QPushButton::clicked, this, &CUserManageDlg::OnDeleteUser);
    connect(change, &QPushButton::clicked, this, &CUserManageDlg::OnChangePassword);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, del, change, quit})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto* lay = new QHBoxLayout(this);
    lay->addWidget(m_list, 1);
    lay->addLayout(buttons);
    resize(360, 300);
    // Filled here so the accounts are shown when exec starts.
    RefreshList();
}

void CUserManageDlg::run(QWidget* parent)
{
    CUserManageDlg dlg(parent);
    dlg.exec();
}

void CUserManageDlg::RefreshList()
{
    // clearContents deletes the old items and setRowCount(0) drops the rows before the new count
    // is set.
    m_list->clearContents();
    m_list->setRowCount(0);
    // A failed read gives an empty list and so an empty table.
    const QList<Account> accounts = UserAccounts().list();
    m_list->setRowCount(int(accounts.size()));
    for (int r = 0; r < accounts.size(); ++r) {
        for (int c = 0; c < 2; ++c) {
            auto* item = new QTableWidgetItem(c == 0 ? accounts.at(r).id : accounts.at(r).role);
            item->setTextAlignment(Qt::AlignCenter);
            m_list->setItem(r, c, item);
        }
    }
}

QString CUserManageDlg::selectedAccount() const
{
    const QList<QTableWidgetItem*> sel = m_list->selectedItems();
    if (sel.isEmpty())
        return QString();
    // Column 0 of the first selected cell's row, so the id comes back even when that cell is the
    // role column.
    const QTableWidgetItem* item = m_list->item(sel.first()->row(), 0);
    return item ? item->text() : QString();
}

void CUserManageDlg::OnAddUser()
{
    CAddUserDlg::run(this);
    RefreshList();
}

void CUserManageDlg::OnDeleteUser()
{
    // A system account gets its refusal text; a failed statement has been reported already, so
    // nothing more is shown and the list stays as it is.
    const UserAccounts::DeleteResult r = UserAccounts().remove(selectedAccount());
    if (r == UserAccounts::DeleteResult::SystemAccount) {
        MessageBox::information(this, UserAccounts::text(r));
        return;
    }
    if (r == UserAccounts::DeleteResult::Failed)
        return;
    RefreshList();
}

void CUserManageDlg::OnChangePassword()
{
    // Checked here, so the change-password dialog opens only with a row selected.
    if (m_list->selectedItems().isEmpty()) {
        MessageBox::information(this, QStringLiteral("请选择需要操作的帐号"));
        return;
    }
    CChangePasswordDlg::run(selectedAccount(), this);
}

// ---- add user ----

CAddUserDlg::CAddUserDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("添加用户"));
    m_account = new QLineEdit(this);
    m_account->setObjectName(QStringLiteral("account"));
    m_role = new QComboBox(this);
    m_role->setObjectName(QStringLiteral("role"));
    // Editable with NoInsert: a typed role is used as text but never added to the list. Index -1
    // and empty edit text start the box blank, so leaving it untouched gives an empty role and the
    // NoRole refusal.
    m_role->setEditable(true);
    m_role->setInsertPolicy(QComboBox::NoInsert);
    QStringList roles = {QStringLiteral("管理员"), QStringLiteral("操作员")};
    roles.sort();
    m_role->addItems(roles);
    m_role->setCurrentIndex(-1);
    m_role->setEditText(QString());
    m_password = maskedEdit(this, "password");
    m_confirm = maskedEdit(this, "confirm");

    QPushButton* confirm = nullptr;
    auto* form = new QFormLayout(this);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addRow(QStringLiteral("添加用户(50个字符以内)"), m_account);
    form->addRow(QStringLiteral("选择用户权限"), m_role);
    form->addRow(QStringLiteral("请输入密码(50个字符以内，支持汉字)"), m_password);
    form->addRow(QStringLiteral("请再次输入您的密码进行确认"), m_confirm);
    form->addRow(confirmQuitRow(this, &confirm));
    connect(confirm, &QPushButton::clicked, this, &CAddUserDlg::OnConfirm);
}

void CAddUserDlg::run(QWidget* parent)
{
    CAddUserDlg dlg(parent);
    dlg.exec();
}

void CAddUserDlg::OnConfirm()
{
    QStringList texts;
    // The result itself is not used; only the collected texts are shown, one box each.
    UserAccounts().add(m_account->text(), m_role->currentText(), m_password->text(), m_confirm->text(), &texts);
    showAll(this, texts);
    accept();   // also after a refusal: the operator opens the dialog again
}

// ---- change password ----

CChangePasswordDlg::CChangePasswordDlg(const QString& account, QWidget* parent)
    : QDialog(parent), m_accountName(account)
{
    setWindowTitle(QStringLiteral("修改密码"));
    m_old = maskedEdit(this, "old");
    m_new = maskedEdit(this, "new");
    m_confirm = maskedEdit(this, "confirm");
    QPushButton* confirm = nullptr;
    auto* form = new QFormLayout(this);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addRow(QStringLiteral("请输入旧密码(50个字符以内)"), m_old);
    form->addRow(QStringLiteral("请输入新密码(50个字符以内，支持汉字)"), m_new);
    form->addRow(QStringLiteral("请再次输入您的密码进行确认"), m_confirm);
    form->addRow(confirmQuitRow(this, &confirm));
    connect(confirm, &QPushButton::clicked, this, &CChangePasswordDlg::OnConfirm);
}

void CChangePasswordDlg::run(const QString& account, QWidget* parent)
{
    CChangePasswordDlg dlg(account, parent);
    dlg.exec();
}

void CChangePasswordDlg::OnConfirm()
{
    const auto r = UserAccounts().changePassword(m_accountName, m_old->text(), m_new->text(), m_confirm->text());
    // The one text is empty for Changed and Failed, and then no box appears.
    showAll(this, {UserAccounts::text(r)});
    accept();
}

} // namespace torvel
