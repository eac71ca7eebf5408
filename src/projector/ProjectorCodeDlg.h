#pragma once
// "投影机写码页面": the projector model library (list, search, add, modify, delete, ASCII to
// hexadecimal) and the serial transfer of the chosen model into a classroom controller.
// The library and the transfer live in core classes; this dialog shows them.

#include "projector/CodeFrames.h"
#include "projector/CodeTransfer.h"
#include "projector/ModelLibrary.h"
#include "projector/SerialPorts.h"

#include <QDialog>
#include <QHash>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace torvel {

class CProjectorCodeDlg : public QDialog {
    Q_OBJECT
public:
    // libraryPath: the model store (empty: data.db in the data directory).
    explicit CProjectorCodeDlg(QWidget* parent = nullptr, const QString& libraryPath = QString());
    ~CProjectorCodeDlg() override;
    // Entry point of the "投影机写码" buttons.
    static void run(QWidget* parent);

    // Opening: ports, the store, the list, the controller model.
    void OnInitDialog();

    // --- the model library ---
    void OnListClick(int row);
    void OnAddModel();
    void OnModifyModel();
    void OnAsciiToHex();
    void OnSaveModel();
    void OnDeleteModel();
    void OnFind();
    void OnShowModel();
    void OnHelp();

    // --- the serial transfer ---
    void OnSearchPorts();
    void OnPortChosen(int index);
    void OnTestConnection();
    void OnSend();
    void OnSerialTest();
    void setControllerModel(projector::ControllerModel model);
    projector::ControllerModel controllerModel() const;

    // The seven field texts, in the column order of the list.
    projector::ProjectorModel fields() const;
    void setFields(const projector::ProjectorModel& m);

    // Controls, for tests and screenshots.
    QTreeWidget* modelList() const { return m_list; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* codeEdit(int column) const;   // 3 VGA, 4 VIDEO, 5 POWER ON, 6 POWER OFF
    QComboBox* baudBox() const { return m_baud; }
    QComboBox* parityBox() const { return m_parity; }
    QComboBox* foundBox() const { return m_found; }
    QComboBox* portBox() const { return m_ports; }
    QPushButton* button(const QString& text) const { return m_buttons.value(text); }
    QLabel* portIndicator() const { return m_indicator; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* listNote() const { return m_listNote; }
    projector::CodeTransfer& transfer() { return m_transfer; }
    projector::ModelLibrary& library() { return *m_library; }
    bool addMode() const { return m_addMode; }
    bool serialUsable() const { return m_serialUsable; }
    QStringList listedNames() const;

private:
    QPushButton* addButton(const QString& text);
    void setEditable(bool on);
    void setTransferRunning(bool on);
    void setSerialUsable(bool on);
    void showPortIndicator(bool found);
    void insertRow(int at, const projector::ProjectorModel& m);
    void removeRowsNamed(const QString& name);
    bool storeWritable(const QString& failText);
    QString validate(const projector::ProjectorModel& m) const;
    void info(const QString& text);

    std::unique_ptr<projector::ModelLibrary> m_library;
    projector::CodeTransfer m_transfer;
    QList<projector::SerialPortEntry> m_portEntries;

    QLineEdit* m_name = nullptr;
    QComboBox* m_baud = nullptr;
    QComboBox* m_parity = nullptr;
    QLineEdit* m_codes[4] = {};
    QTreeWidget* m_list = nullptr;
    QComboBox* m_found = nullptr;
    QComboBox* m_ports = nullptr;
    QLabel* m_indicator = nullptr;
    QProgressBar* m_progress = nullptr;   // shown while a transfer runs
    QLabel* m_listNote = nullptr;         // "表内数据为空" over an empty list
    QButtonGroup* m_models = nullptr;
    QCheckBox* m_oneKey = nullptr;
    QHash<QString, QPushButton*> m_buttons;
    QTimer* m_portTimer = nullptr;

    // Edit state: the mode, the key of the model being modified, the row last clicked
    // (by its model name, which the list's top inserts do not shift).
    bool m_addMode = true;
    QString m_key;
    QString m_selectedName;
    bool m_rowSelected = false;
    bool m_converted = false;
    bool m_serialUsable = true;
};

} // namespace torvel
