#pragma once
// "集成写码页面": gives a classroom controller its network settings. The addressing itself
// (datagrams, replies, the follow-up, the records) is ControllerSetup; this dialog shows
// its fields and passes them on.

#include "setup/ControllerSetup.h"

#include <QDialog>
#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace torvel {

class ControllerLink;

class CControllerSetupDlg : public QDialog {
    Q_OBJECT
public:
    CControllerSetupDlg(ControllerLink& link, const QString& target, QWidget* parent = nullptr);
    // Entry point of the main window's "集成写码" button.
    static void run(ControllerLink& link, const QString& target, QWidget* parent);

    // Opening: the fields' defaults, then the query of the target. False when the tool
    // cannot run (the console's socket is not listening).
    bool OnInitDialog();
    void OnChange();                 // "修改IP"
    void OnProjectorCodes();         // "投影机写码"
    void OnModelChosen(bool t410);

    setup::SetupRequest request() const;
    setup::ControllerSetup& setup() { return m_setup; }

    QLineEdit* targetEdit() const { return m_target; }
    QLineEdit* serverEdit() const { return m_server; }
    QLineEdit* netmaskEdit() const { return m_netmask; }
    QLineEdit* controllerEdit() const { return m_controller; }
    QLineEdit* gatewayEdit() const { return m_gateway; }
    QLineEdit* macEdit(int i) const { return m_mac[size_t(i)]; }
    QWidget* macRow() const { return m_macRow; }
    QLabel* readState() const { return m_readState; }
    QRadioButton* t410Button() const { return m_t410; }
    QRadioButton* t730Button() const { return m_t730; }
    QCheckBox* pcAutoOnBox() const { return m_pcAuto; }
    QCheckBox* projectorAutoOnBox() const { return m_projectorAuto; }

private:
    void showReply(const setup::SetupReply& r);

    ControllerLink& m_link;
    setup::ControllerSetup m_setup;
    QString m_handedTarget;
    QLineEdit *m_target, *m_server, *m_netmask, *m_controller, *m_gateway;
    std::array<QLineEdit*, 6> m_mac{};
    QWidget* m_macRow;
    QLabel* m_readState;
    QRadioButton *m_t410, *m_t730;
    QCheckBox *m_pcAuto, *m_projectorAuto;
};

} // namespace torvel
