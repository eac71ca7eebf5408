/*
 * The modal about box: the application's window icon, or the style's computer icon when none is
 * set, drawn at 32×32, the version text and a default OK button that accepts.
 */
#include "app/AboutDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace torvel {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    // The object name is the dialog's number, 100, as text.
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("关于 Torvel"));
    auto* icon = new QLabel(this);
    const QIcon appIcon = qApp->windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : qApp->windowIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    auto* text = new QLabel(QStringLiteral("Torvel 1.0 版"), this);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    row->addWidget(ok);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(row);
    // Fixed at its size hint, so the box cannot be resized.
    setFixedSize(sizeHint());
}

void CAboutDlg::run(QWidget* parent)
{
    CAboutDlg dlg(parent);
    dlg.exec();
}

} // namespace torvel
