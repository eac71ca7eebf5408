#pragma once
// The about box (dialog 100): program icon, "Torvel 1.0 版" and "确定".

#include <QDialog>

namespace torvel {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    static void run(QWidget* parent);
    // Text of the menu item that opens it.
    static QString menuText() { return QStringLiteral("关于 Torvel(&A)..."); }
};

} // namespace torvel
