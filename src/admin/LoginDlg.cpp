/*
 * Runs the login dialog: account and password fields, a login button that is the default, and a
 * quit button. OnLogin opens the main database if it is not open yet, asks UserAccounts for the
 * role and records it with setLoggedInUser. Quitting or closing the window records role none. run
 * returns the role once exec ends, and showEvent can fill the fields from a file and start the
 * login for unattended tests.
 */
#include "admin/LoginDlg.h"

#include "admin/Session.h"
#include "admin/UserAccounts.h"
#include "ui/MessageBox.h"
#include "data/Settings.h"

#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace torvel {

CLoginDlg::CLoginDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("190"));
    setWindowTitle(QStringLiteral("中控服务器登陆"));
    m_account = new QLineEdit(this);
    m_account->setObjectName(QStringLiteral("account"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* login = new QPushButton(QStringLiteral("登陆"), this);
    login->setObjectName(QStringLiteral("login"));
    login->setDefault(true);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("quit"));
    // Keeps Return bound to login even when quit has focus.
    quit->setAutoDefault(false);
    connect(login, &QPushButton::clicked, this, &CLoginDlg::OnLogin);
    connect(quit, &QPushButton::clicked, this, &CLoginDlg::OnQuit);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("用户"), this), 0, 0);
    grid->addWidget(m_account, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码"), this), 1, 0);
    grid->addWidget(m_password, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(login);
    buttons->addWidget(quit);
    grid->addLayout(buttons, 2, 0, 1, 2);
    move(300, 400);
    // Fixed to the layout's preferred size.
    setFixedSize(sizeHint());
}

int CLoginDlg::run(QWidget* parent)
{
    CLoginDlg dlg(parent);
    dlg.exec();
    // Read after exec returns, so it holds whatever OnLogin, OnQuit or closeEvent set last.
    return dlg.role();
}

void CLoginDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Unattended start-up tests hand in the account and password through a file
    // (first line account, second line password). The login itself runs unchanged.
    const QString hookFile = qEnvironmentVariable("TORVEL_TEST_LOGIN_FILE");
    if (hookFile.isEmpty())
        return;
    QFile f(hookFile);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // value returns an empty text for a missing line, so a one-line file logs in with an empty
    // password.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    m_account->setText(lines.value(0));
    m_password->setText(lines.value(1));
    // Deferred to the event loop, so the login runs after the dialog is shown and inside exec,
    // where accept can end it.
    QTimer::singleShot(0, this, &CLoginDlg::OnLogin);
}

void CLoginDlg::OnLogin()
{
    const QString account = m_account->text();
    const QString password = m_password->text();
    // Reset first, so every early return leaves role none.
    m_role = kRoleNone;
    // An empty account still closes the dialog, with role none.
    if (account.isEmpty()) {
        MessageBox::information(this, QStringLiteral("帐号为空"));
        setLoggedInUser(kRoleNone, QString());
        accept();
        return;
    }
    Database& db = Database::main();
    // Opened only on the first attempt; later attempts reuse the open database.
    if (!db.isOpen()) {
        QString error;
        if (!db.OpenMainDatabase(appSettings().db, &error)) {
            // The dialog stays open: the operator may try again or quit.
            MessageBox::critical(this, error);
            return;
        }
    }
    m_role = UserAccounts(db).login(account, password);
    // A wrong account or password also closes the dialog, leaving role none for the run.
    if (m_role == kRoleNone)
        MessageBox::information(this, QStringLiteral("用户信息错误"));
    setLoggedInUser(m_role, account);
    accept();
}

void CLoginDlg::OnQuit()
{
    m_role = kRoleNone;
    setLoggedInUser(kRoleNone, QString());
    reject();
}

void CLoginDlg::closeEvent(QCloseEvent* e)
{
    // Closing the window counts as quitting.
    m_role = kRoleNone;
    setLoggedInUser(kRoleNone, QString());
    QDialog::closeEvent(e);
}

} // namespace torvel
