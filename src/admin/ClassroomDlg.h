#pragma once
// Adds a classroom or modifies one. The mode comes from the name handed over in GaiName
// (empty: add). The caller may also pass the controller IP of the list row being
// modified, so that the right row loads when two classrooms share a name.

#include "admin/ClassroomStore.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace torvel {

class CClassroomDlg : public QDialog {
    Q_OBJECT
public:
    explicit CClassroomDlg(QWidget* parent = nullptr, const QString& ctlIpHint = QString());

    bool isModify() const { return !m_handoverName.isEmpty(); }
    // "确定": checks, registers the module, writes the classroom and closes; a refusal
    // shows its message and leaves the dialog open with nothing written.
    void OnConfirm();

private:
    void load(const QString& ctlIpHint);

    QLineEdit* m_name = nullptr;
    QLineEdit* m_ctlIp = nullptr;
    QLineEdit* m_moduleIp = nullptr;
    QComboBox* m_group = nullptr;
    QRadioButton* m_t410 = nullptr;
    QRadioButton* m_t730 = nullptr;
    QString m_handoverName;
    std::optional<ClassroomRow> m_loaded;   // the row being modified
};

} // namespace torvel
