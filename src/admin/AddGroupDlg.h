#pragma once
// Adds a classroom group (a zuming row). The name takes at most 50 bytes of GBK text.

#include <QDialog>

class QLineEdit;

namespace torvel {

class CAddGroupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAddGroupDlg(QWidget* parent = nullptr);
    static constexpr int kMaxNameBytes = 50;
    // "添加": refuses an empty or existing name and stays open; otherwise adds and closes.
    void OnAdd();

private:
    QLineEdit* m_name = nullptr;
};

} // namespace torvel
