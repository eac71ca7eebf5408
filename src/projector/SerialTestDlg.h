#pragma once
// "投影机码测试页面": a small serial terminal for checking a line by hand. Received bytes are
// shown as characters or hexadecimal; a line (hexadecimal or text) can be sent.

#include "projector/SerialPorts.h"
#include "projector/SerialTerminal.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace torvel {

class CSerialTestDlg : public QDialog {
    Q_OBJECT
public:
    // The receive area keeps at most this many characters, the newest.
    static constexpr int kMaxReceiveChars = 64 * 1024;

    explicit CSerialTestDlg(QWidget* parent = nullptr);
    static void run(QWidget* parent);

    void OnInitDialog();
    void OnSettingChanged();     // any of the five lists
    void OnToggleOpen();
    void OnClear();
    void OnSearchPorts();
    void OnSend();
    void OnReceived(const QByteArray& bytes);

    QString settingsText() const;
    QComboBox* portBox() const { return m_port; }
    QComboBox* baudBox() const { return m_baud; }
    QComboBox* parityBox() const { return m_parity; }
    QComboBox* dataBox() const { return m_data; }
    QComboBox* stopBox() const { return m_stop; }
    QCheckBox* hexBox() const { return m_hex; }
    QCheckBox* sendHexBox() const { return m_sendHex; }
    QLineEdit* sendEdit() const { return m_sendLine; }
    QPushButton* toggleButton() const { return m_toggle; }
    QString receiveText() const;
    projector::SerialTerminal& terminal() { return m_terminal; }

private:
    void fillPorts();
    bool openPort();
    void showOpen(bool open);

    projector::SerialTerminal m_terminal;
    QList<projector::SerialPortEntry> m_entries;
    QComboBox *m_port, *m_baud, *m_parity, *m_data, *m_stop;
    QCheckBox* m_hex;
    QPlainTextEdit* m_receive;
    QLabel* m_indicator;
    QPushButton* m_toggle;
    QLineEdit* m_sendLine;
    QCheckBox* m_sendHex;
};

} // namespace torvel
