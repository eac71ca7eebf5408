/*
 * Builds the manual serial test dialog: five lists of line settings on the left, a receive area
 * and a send line on the right, all working through one SerialTerminal. run builds the dialog and
 * calls OnInitDialog for the opening selections before showing it modally. Each change of port or
 * setting closes the terminal and opens it again through openPort; received bytes come back
 * through the terminal's received signal and are appended to the receive area. A port that fails
 * to open shows a warning and closes the whole dialog.
 */
#include "projector/SerialTestDlg.h"

#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace torvel {

using namespace projector;

CSerialTestDlg::CSerialTestDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("投影机码测试页面"));
    auto* outer = new QHBoxLayout(this);
    auto* left = new QGridLayout;
    m_port = new QComboBox(this);
    m_baud = new QComboBox(this);
    for (const TestBaud& b : kTestBauds)
        m_baud->addItem(QLatin1String(b.text));
    m_parity = new QComboBox(this);
    for (const TestParity& p : kTestParities)
        m_parity->addItem(QString::fromUtf8(p.text));
    m_data = new QComboBox(this);
    for (const TestDataBits& d : kTestDataBits)
        m_data->addItem(QLatin1String(d.text));
    m_stop = new QComboBox(this);
    for (const TestStopBits& s : kTestStopBits)
        m_stop->addItem(QLatin1String(s.text));
    // Each label goes in column 0 and its list in column 1 of rows 0 to 4; r then continues for
    // the state row and the search button.
    const std::pair<const char*, QComboBox*> rows[] = {
        {"串口：", m_port}, {"波特率：", m_baud}, {"检验位：", m_parity}, {"数据位：", m_data}, {"停止位：", m_stop}};
    int r = 0;
    for (auto [label, box] : rows) {
        left->addWidget(new QLabel(QString::fromUtf8(label), this), r, 0);
        left->addWidget(box, r, 1);
        ++r;
    }
    m_indicator = new QLabel(this);
    m_toggle = new QPushButton(QStringLiteral("打开串口"), this);
    m_toggle->setAutoDefault(false);
    left->addWidget(new QLabel(QStringLiteral("串口状态："), this), r, 0);
    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(m_indicator);
    stateRow->addWidget(m_toggle);
    left->addLayout(stateRow, r++, 1);
    auto* search = new QPushButton(QStringLiteral("搜索串口"), this);
    search->setAutoDefault(false);
    left->addWidget(search, r++, 0, 1, 2);
    left->setRowStretch(r, 1);
    outer->addLayout(left);

    auto* right = new QVBoxLayout;
    m_hex = new QCheckBox(QStringLiteral("16进制显示"), this);
    m_receive = new QPlainTextEdit(this);
    m_receive->setReadOnly(true);
    auto* clear = new QPushButton(QStringLiteral("清空接收区域"), this);
    clear->setAutoDefault(false);
    auto* topRow = new QHBoxLayout;
    topRow->addWidget(m_hex);
    topRow->addStretch();
    topRow->addWidget(clear);
    right->addLayout(topRow);
    right->addWidget(m_receive, 1);
    auto* sendRow = new QHBoxLayout;
    m_sendLine = new QLineEdit(this);
    m_sendHex = new QCheckBox(QStringLiteral("16进制发送"), this);
    m_sendHex->setChecked(true);
    auto* send = new QPushButton(QStringLiteral("发送"), this);
    send->setAutoDefault(false);
    sendRow->addWidget(m_sendLine, 1);
    sendRow->addWidget(m_sendHex);
    sendRow->addWidget(send);
    right->addLayout(sendRow);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    ok->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    right->addWidget(ok);
    outer->addLayout(right, 1);

    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(clear, &QPushButton::clicked, this, &CSerialTestDlg::OnClear);
    connect(search, &QPushButton::clicked, this, &CSerialTestDlg::OnSearchPorts);
    connect(m_toggle, &QPushButton::clicked, this, &CSerialTestDlg::OnToggleOpen);
    connect(send, &QPushButton::clicked, this, &CSerialTestDlg::OnSend);
    connect(m_sendLine, &QLineEdit::returnPressed, this, &CSerialTestDlg::OnSend);
    connect(&m_terminal, &SerialTerminal::received, this, &CSerialTestDlg::OnReceived);
    resize(640, 400);
}

void CSerialTestDlg::run(QWidget* parent)
{
    CSerialTestDlg dlg(parent);
    // OnInitDialog must run before exec: it fills the ports, sets the defaults and connects the
    // lists.
    dlg.OnInitDialog();
    dlg.exec();
}

void CSerialTestDlg::fillPorts()
{
    m_entries = listSerialPorts();
    m_port->clear();
    // Each item shows the entry's name and carries its device path as item data, which openPort
    // reads back.
    for (const SerialPortEntry& e : m_entries)
        m_port->addItem(e.name, e.path);
}

void CSerialTestDlg::OnInitDialog()
{
    m_hex->setChecked(true);
    fillPorts();
    m_port->setCurrentIndex(m_entries.isEmpty() ? -1 : 0);
    // Index 2 of kTestBauds is 9600, so the opening settings are 9600,N,8,1, the same as the
    // fallbacks of lineSettingsFor.
    m_baud->setCurrentIndex(2);
    m_parity->setCurrentIndex(0);
    m_data->setCurrentIndex(0);
    m_stop->setCurrentIndex(0);
    // The port stays closed at the start; it opens only on the toggle button, a list choice or a
    // port search.
    m_terminal.close();
    showOpen(false);
    // The lists are connected only now, so that the opening selection opens nothing.
    for (QComboBox* box : {m_port, m_baud, m_parity, m_data, m_stop})
        connect(box, &QComboBox::activated, this, &CSerialTestDlg::OnSettingChanged);
}

QString CSerialTestDlg::settingsText() const
{
    return lineSettingsFor(m_baud->currentIndex(), m_parity->currentIndex(), m_data->currentIndex(),
                           m_stop->currentIndex())
        .text;
}

void CSerialTestDlg::showOpen(bool open)
{
    m_toggle->setText(open ? QStringLiteral("关闭串口") : QStringLiteral("打开串口"));
    // The dot itself never changes; only its colour shows the state, red when open and grey when
    // closed.
    m_indicator->setText(QStringLiteral("●"));
    m_indicator->setStyleSheet(open ? QStringLiteral("color: #d00000;") : QStringLiteral("color: #909090;"));
}

// Opens the chosen port with the chosen settings; a port that cannot be opened ends the dialog.
bool CSerialTestDlg::openPort()
{
    // With no port listed, currentData is empty, the path is empty and the terminal refuses to
    // open.
    const QString path = m_port->currentData().toString();
    const LineSettings s = lineSettingsFor(m_baud->currentIndex(), m_parity->currentIndex(), m_data->currentIndex(),
                                           m_stop->currentIndex());
    if (!m_terminal.open(path, s)) {
        showOpen(false);
        MessageBox::warning(this, QStringLiteral("端口被占用,请关闭其他程序，释放端口！"));
        // The reject is queued rather than called, so it runs after the warning and this handler
        // have returned.
        QTimer::singleShot(0, this, &QDialog::reject);
        return false;
    }
    showOpen(true);
    return true;
}

void CSerialTestDlg::OnSettingChanged()
{
    // Any list choice closes the port and reopens it with all five current choices, even when it
    // was closed before.
    m_terminal.close();
    showOpen(false);
    openPort();
}

void CSerialTestDlg::OnToggleOpen()
{
    // The state is read before the close: a port that was open ends closed, one that was closed is
    // opened.
    const bool wasOpen = m_terminal.isOpen();
    m_terminal.close();
    if (wasOpen) {
        showOpen(false);
        return;
    }
    openPort();
}

void CSerialTestDlg::OnClear() { m_receive->clear(); }

void CSerialTestDlg::OnSearchPorts()
{
    m_terminal.close();
    fillPorts();
    // The list is refilled from scratch and its first entry chosen, then the port is opened on it,
    // so an empty list ends in the warning and the dialog closing.
    m_port->setCurrentIndex(m_entries.isEmpty() ? -1 : 0);
    openPort();
}

void CSerialTestDlg::OnSend()
{
    if (!m_terminal.isOpen()) {
        MessageBox::information(this, QStringLiteral("请先打开串口！"));
        return;
    }
    // In hexadecimal mode a line of unpaired digits is refused; in text mode the line is sent as
    // its UTF-8 bytes.
    const auto bytes = parseSendLine(m_sendLine->text(), m_sendHex->isChecked());
    if (!bytes) {
        MessageBox::information(this, QStringLiteral("请输入成对的16进制数，例如 51 4D 54！"));
        return;
    }
    m_terminal.send(*bytes);
}

void CSerialTestDlg::OnReceived(const QByteArray& bytes)
{
    // Moving to the end first makes the new text append even if the user has clicked elsewhere in
    // the area.
    m_receive->moveCursor(QTextCursor::End);
    m_receive->insertPlainText(formatReceived(bytes, m_hex->isChecked()));
}

QString CSerialTestDlg::receiveText() const { return m_receive->toPlainText(); }

} // namespace torvel
