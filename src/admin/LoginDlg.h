#pragma once
// The login dialog (dialog 190), shown once before the main window does anything else.
// "登陆" opens the main database and sets the role of the run; "退出" leaves it at 0.

#include <QDialog>

class QLineEdit;

namespace torvel {

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLoginDlg(QWidget* parent = nullptr);

    // Shows the dialog and returns the role of the run (0, 999 or 555), also kept in UserRole().
    static int run(QWidget* parent);

    int role() const { return m_role; }
    QLineEdit* accountEdit() const { return m_account; }
    QLineEdit* passwordEdit() const { return m_password; }

    void OnLogin();
    void OnQuit();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QLineEdit* m_account;
    QLineEdit* m_password;
    int m_role = 0;
};

} // namespace torvel
