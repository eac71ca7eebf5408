/*
 * Builds the keyword prompt and the help dialog of the projector code writer, and shows each one
 * modally through a static entry point. When MessageBox::autoAnswer() is on, neither dialog
 * appears. The prompt instead hands out the answers queued by setNextAnswer, in the order they
 * were set, and the help returns at once.
 */
#include "projector/ModelDialogs.h"

#include "ui/MessageBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvel {

namespace {
// A function-local static queue shared by ask and setNextAnswer. It lives for the whole program
// and is not cleared here.
QList<std::optional<QString>>& pendingAnswers()
{
    static QList<std::optional<QString>> answers;
    return answers;
}
} // namespace

CFindModelDlg::CFindModelDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Dialog"));
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("请输入需要查找的投影机型号关键字"), this));
    m_edit = new QLineEdit(this);
    lay->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
    m_edit->setFocus();
}

std::optional<QString> CFindModelDlg::ask(QWidget* parent)
{
    if (MessageBox::autoAnswer()) {
        // An empty queue reads as Cancel, and a queued nullopt does too.
        if (pendingAnswers().isEmpty())
            return std::nullopt;
        return pendingAnswers().takeFirst();
    }
    CFindModelDlg dlg(parent);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    // The text is returned as typed, without trimming, and may be empty after OK.
    return dlg.m_edit->text();
}

void CFindModelDlg::setNextAnswer(std::optional<QString> answer) { pendingAnswers().append(std::move(answer)); }

// Static, so the text can be read without building a dialog; the constructor itself adds it one
// label per line.
QStringList CCodeHelpDlg::helpLines()
{
    return {
        QStringLiteral("操作说明："),
        QStringLiteral("1. 新建型号：首先点击\"添加型号\"在文本框内输入命令，选择波特率、校验类型、然后点击\"保存当前型号\"按钮。"),
        QStringLiteral("2. 查找型号：首先点击\"查找\"，在对话框内输入需要查找的型号，点击确定，然后在下拉框内选择所需要显示的型号，再点击\"显示此型号\"。"),
        QStringLiteral("3. 发送：在列表中选择所需的型号，这时文本框显示相同型号的内容，再点击\"发送\"按钮 ，等待发送完成。"),
        QStringLiteral("4. 删除当前型号：在列表中选择所需的型号，这时文本框显示相同型号的内容，再点击\"删除当前型号\"按钮。"),
        QStringLiteral("5. ASCII码转换：如果命令类型是ASCII码，先在文本框输入ASCII码，然后点击\"ASCII->16进制\"。"),
    };
}

CCodeHelpDlg::CCodeHelpDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Dialog"));
    auto* lay = new QVBoxLayout(this);
    for (const QString& line : helpLines()) {
        auto* l = new QLabel(line, this);
        l->setWordWrap(true);
        lay->addWidget(l);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    lay->addWidget(buttons);
    resize(520, 260);
}

void CCodeHelpDlg::run(QWidget* parent)
{
    // Nothing is shown in auto-answer mode.
    if (MessageBox::autoAnswer())
        return;
    CCodeHelpDlg dlg(parent);
    dlg.exec();
}

} // namespace torvel
