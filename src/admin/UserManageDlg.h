#pragma once
// Account management: the user-management list (dialog "用户管理") with its add-user and
// change-password dialogs. Reached from the main window's "用户管理" button, administrators only.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace torvel {

class CUserManageDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserManageDlg(QWidget* parent = nullptr);
    // Entry point for the main window's "用户管理" button.
    static void run(QWidget* parent);

    QTableWidget* list() const { return m_list; }
    QString selectedAccount() const;   // "" with no row selected

    void RefreshList();
    void OnAddUser();
    void OnDeleteUser();
    void OnChangePassword();

private:
    QTableWidget* m_list;
};

class CAddUserDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAddUserDlg(QWidget* parent = nullptr);
    static void run(QWidget* parent);

    QLineEdit* accountEdit() const { return m_account; }
    QComboBox* roleBox() const { return m_role; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* confirmEdit() const { return m_confirm; }

    void OnConfirm();

private:
    QLineEdit* m_account;
    QComboBox* m_role;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
};

class CChangePasswordDlg : public QDialog {
    Q_OBJECT
public:
    // account: the account being edited.
    explicit CChangePasswordDlg(const QString& account, QWidget* parent = nullptr);
    static void run(const QString& account, QWidget* parent);

    QLineEdit* oldEdit() const { return m_old; }
    QLineEdit* newEdit() const { return m_new; }
    QLineEdit* confirmEdit() const { return m_confirm; }

    void OnConfirm();

private:
    QString m_accountName;
    QLineEdit* m_old;
    QLineEdit* m_new;
    QLineEdit* m_confirm;
};

} // namespace torvel
