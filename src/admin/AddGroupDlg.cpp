/*
 * A dialog that takes one group name and asks ClassroomStore to add it. Edits that would push the
 * name past kMaxNameBytes bytes are refused as they are typed, so OnAdd never sees an over-long
 * name. OnAdd turns each AddGroupResult into an outcome. Empty and Exists show a message and keep
 * the dialog open. Failed keeps it open with no message from here. Added closes it with accept.
 */
#include "admin/AddGroupDlg.h"

#include "admin/ClassroomStore.h"
#include "ui/MessageBox.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace torvel {

namespace {
// Keeps the text within the byte limit of the group-name column.
class GbkLengthValidator : public QValidator {
public:
    GbkLengthValidator(int maxBytes, QObject* parent) : QValidator(parent), m_max(maxBytes) {}
    State validate(QString& input, int&) const override
    {
        // Returning Invalid rather than Intermediate makes the line edit reject the keystroke or
        // paste outright. With a 50-byte limit, 25 Chinese characters at two GBK bytes each pass,
        // and a 26th is refused.
        return ClassroomStore::gbkLength(input) <= m_max ? Acceptable : Invalid;
    }

private:
    int m_max;
};
} // namespace

CAddGroupDlg::CAddGroupDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("添加组"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("groupName"));
    // The validator is parented to the line edit, so it is destroyed along with it.
    m_name->setValidator(new GbkLengthValidator(kMaxNameBytes, m_name));
    auto* add = new QPushButton(QStringLiteral("添加"), this);
    add->setObjectName(QStringLiteral("add"));
    add->setDefault(true);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("quit"));
    connect(add, &QPushButton::clicked, this, &CAddGroupDlg::OnAdd);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(quit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_name);
    layout->addLayout(buttons);
}

void CAddGroupDlg::OnAdd()
{
    // A temporary store is built for this one call. Every branch returns, and only Added closes
    // the dialog.
    switch (ClassroomStore().addGroup(m_name->text())) {
    case AddGroupResult::Empty:
        MessageBox::information(this, QStringLiteral("群组不能为空"));
        return;
    case AddGroupResult::Exists:
        MessageBox::information(this, QStringLiteral("组名已存在!"));
        return;
    case AddGroupResult::Failed:
        return;
    case AddGroupResult::Added:
        accept();
        return;
    }
}

} // namespace torvel
