/*
 * Asks for a lifetime as hours and minutes, checks each field against its range on confirm, and
 * gives back the total in minutes. askMinutes builds the dialog and runs it through the installed
 * runner, or through exec() when none is set. On acceptance it reads the values OnConfirm stored
 * in file-level statics. Those statics are shared by every dialog in the process and also back
 * lastHours and lastMinutes after the dialog is gone.
 */
#include "console/LifetimeDlg.h"

#include "ui/MessageBox.h"

#include <QHBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace torvel {

namespace {
// Written only by OnConfirm after both fields pass, so a quit or a failed check leaves the
// previous confirmed entry in place.
qint64 g_lastHours = 0;
int g_lastMinutes = 0;
// Empty by default, in which case askMinutes falls back to exec().
CLifetimeDlg::Runner g_runner;
} // namespace

CLifetimeDlg::CLifetimeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置使用寿命"));
    auto* grid = new QGridLayout(this);
    m_hours = new QLineEdit(QStringLiteral("0"), this);
    m_minutes = new QLineEdit(QStringLiteral("0"), this);
    m_hours->setObjectName(QStringLiteral("hours"));
    m_minutes->setObjectName(QStringLiteral("minutes"));
    grid->addWidget(m_hours, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("小时"), this), 0, 1);
    grid->addWidget(m_minutes, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("分钟"), this), 0, 3);
    auto* ok = new QPushButton(QStringLiteral("确认"), this);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    ok->setObjectName(QStringLiteral("confirm"));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(quit);
    grid->addLayout(buttons, 1, 0, 1, 4);
    connect(ok, &QPushButton::clicked, this, &CLifetimeDlg::OnConfirm);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
}

bool CLifetimeDlg::checkField(QLineEdit* edit, qint64 low, qint64 high, qint64* value)
{
    bool ok = false;
    // Surrounding spaces are trimmed; empty text or text like "12a" fails the conversion, while
    // "-3" converts and then fails the range test.
    const qint64 v = edit->text().trimmed().toLongLong(&ok);
    QString message;
    if (!ok)
        message = QStringLiteral("请键入一个整数。");
    else if (v < low || v > high)
        message = QStringLiteral("“请填入一个在%1和%2之间的整数。”").arg(low).arg(high);
    // On failure the offending field gets focus with its text selected for retyping, and *value is
    // left untouched.
    if (!message.isEmpty()) {
        MessageBox::warning(this, message);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    *value = v;
    return true;
}

void CLifetimeDlg::OnConfirm()
{
    qint64 h = 0, m = 0;
    // Hours are checked first and the || short-circuits, so a bad hours field stops before minutes
    // are checked and only one warning is shown.
    if (!checkField(m_hours, 0, kMaxHours, &h) || !checkField(m_minutes, 0, kMaxMinutes, &m))
        return;
    g_lastHours = h;
    // Minutes passed the 0..kMaxMinutes check, so they fit in an int.
    g_lastMinutes = int(m);
    accept();
}

std::optional<qint64> CLifetimeDlg::askMinutes(QWidget* parent)
{
    CLifetimeDlg dlg(parent);
    const int result = g_runner ? g_runner(dlg) : dlg.exec();
    // Any result other than Accepted, including the quit button's reject or another code from a
    // runner, gives nullopt; an accepted 2 hours 30 minutes gives 150.
    if (result != QDialog::Accepted)
        return std::nullopt;
    // 64-bit: the largest entry (70000000 hours and 60 minutes) exceeds 32 bits.
    return g_lastHours * 60 + g_lastMinutes;
}

void CLifetimeDlg::setRunner(Runner runner) { g_runner = std::move(runner); }

qint64 CLifetimeDlg::lastHours() { return g_lastHours; }
int CLifetimeDlg::lastMinutes() { return g_lastMinutes; }

} // namespace torvel
