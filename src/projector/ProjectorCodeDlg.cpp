/*
 * A modal dialog for browsing, editing and saving projector models in a ModelLibrary and for
 * writing a model's codes to a controller through CodeTransfer. The constructor only builds
 * widgets and connections; run() then calls OnInitDialog, which lists serial ports, probes the
 * chosen port and loads the library into the tree list. Buttons are created through addButton and
 * kept in m_buttons under their label, so the label strings serve as keys wherever buttons are
 * enabled or hidden. The edit state in m_addMode, m_key, m_converted, m_selectedName and
 * m_rowSelected is set by Add, Modify, list clicks and saves, and OnSaveModel reads it to choose
 * insert or update. While a transfer runs, most buttons stay disabled until transferFinished.
 */
#include "projector/ProjectorCodeDlg.h"

#include "ui/MessageBox.h"
#include "data/Settings.h"
#include "data/Stores.h"
#include "projector/ModelDialogs.h"
#include "projector/SerialTestDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QProgressBar>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvel {

using namespace projector;

namespace {
// setFields picks entries by text, so a stored baud or parity that is not in these lists leaves
// the combo box with no selection and an empty current text, which validate then rejects.
const char* const kBauds[] = {"2400", "4800", "9600", "19200", "38400", "57600"};
const char* const kParities[] = {"无", "奇", "偶"};
// One width per list column, in kModelColumns order.
const int kColumnWidths[kModelColumnCount] = {100, 60, 60, 120, 120, 120, 120};
// The code fields in the order they are checked, with the names their messages use.
struct CodeField {
    int column;
    const char* name;        // in the save messages
    const char* shortName;   // in the conversion messages
};
// Columns 3 to 6 are vga, video, powerOn and powerOff in modelField, and m_codes[0..3] is laid out
// in the same order.
const CodeField kCodeFields[] = {
    {3, "VGA", "VGA"}, {4, "VIDEO", "VIDEO"}, {5, "POWER ON", "POWERON"}, {6, "POWER OFF", "POWEROFF"}};
// The buttons a transfer disables until it ends.
const char* const kTransferLocked[] = {"测试连接", "添加型号", "删除当前型号", "查找", "保存当前型号",
                                       "发送", "显示型号", "帮助信息", "投影机码测试", "修改型号"};
// Buttons that need an open-able port. setSerialUsable toggles them, and they fall back to
// m_serialUsable when a transfer ends.
const char* const kSerialButtons[] = {"测试连接", "发送", "投影机码测试"};

// An empty string counts as hex here; validate rejects empty codes before it calls this.
bool isHexText(const QString& t)
{
    for (QChar c : t)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}
} // namespace

CProjectorCodeDlg::CProjectorCodeDlg(QWidget* parent, const QString& libraryPath) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("投影机写码页面"));
    // An empty path falls back to the model library file under the settings' directory.
    const QString path = libraryPath.isEmpty() ? appSettings().filePath(QLatin1String(kModelLibraryFile)) : libraryPath;
    // Only the connection name is passed; the library searches that store but never opens it.
    m_library = std::make_unique<ModelLibrary>(path, QLatin1String(kApplicationStoreConnection));

    auto* outer = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("投影机RS232控制码写入程序"), this);
    QFont hf = heading->font();
    hf.setPointSize(hf.pointSize() + 4);
    hf.setBold(true);
    heading->setFont(hf);
    heading->setAlignment(Qt::AlignCenter);
    outer->addWidget(heading);

    auto* top = new QHBoxLayout;
    // Fields of the model.
    auto* fieldsBox = new QGridLayout;
    m_name = new QLineEdit(this);
    fieldsBox->addWidget(new QLabel(QStringLiteral("投影机型号："), this), 0, 0);
    fieldsBox->addWidget(m_name, 0, 1);
    m_baud = new QComboBox(this);
    for (const char* b : kBauds)
        m_baud->addItem(QString::fromUtf8(b));
    fieldsBox->addWidget(new QLabel(QStringLiteral("波特率选择"), this), 1, 0);
    fieldsBox->addWidget(m_baud, 1, 1);
    m_parity = new QComboBox(this);
    for (const char* p : kParities)
        m_parity->addItem(QString::fromUtf8(p));
    fieldsBox->addWidget(new QLabel(QStringLiteral("校验类型"), this), 2, 0);
    fieldsBox->addWidget(m_parity, 2, 1);
    auto* codes = new QGroupBox(QStringLiteral("发送命令"), this);
    auto* codesLay = new QGridLayout(codes);
    // Labels come from kModelColumns[3..6], so m_codes[i] edits column 3+i.
    for (int i = 0; i < 4; ++i) {
        m_codes[i] = new QLineEdit(codes);
        codesLay->addWidget(new QLabel(QLatin1String(kModelColumns[3 + i]), codes), i, 0);
        codesLay->addWidget(m_codes[i], i, 1);
    }
    fieldsBox->addWidget(codes, 3, 0, 1, 2);
    auto* fieldsWrap = new QVBoxLayout;
    fieldsWrap->addLayout(fieldsBox);
    // addButton also registers the button under its label for later lookup by button().
    fieldsWrap->addWidget(addButton(QStringLiteral("ASCII->16进制")));
    m_oneKey = new QCheckBox(QStringLiteral("开启一键通"), this);
    fieldsWrap->addWidget(m_oneKey);
    fieldsWrap->addStretch();
    top->addLayout(fieldsWrap);

    // Search, editing and serial controls.
    auto* right = new QVBoxLayout;
    auto* find = new QGroupBox(QStringLiteral("查找型号"), this);
    auto* findLay = new QGridLayout(find);
    m_found = new QComboBox(find);
    m_found->setMinimumWidth(180);
    findLay->addWidget(new QLabel(QStringLiteral("选择投影机型号"), find), 0, 0);
    findLay->addWidget(m_found, 0, 1, 1, 2);
    findLay->addWidget(addButton(QStringLiteral("查找")), 1, 1);
    findLay->addWidget(addButton(QStringLiteral("显示型号")), 1, 2);
    right->addWidget(find);
    auto* edit = new QGridLayout;
    edit->addWidget(addButton(QStringLiteral("添加型号")), 0, 0);
    edit->addWidget(addButton(QStringLiteral("修改型号")), 0, 1);
    edit->addWidget(addButton(QStringLiteral("保存当前型号")), 1, 0);
    edit->addWidget(addButton(QStringLiteral("删除当前型号")), 1, 1);
    edit->addWidget(addButton(QStringLiteral("帮助信息")), 2, 0);
    right->addLayout(edit);

    auto* serial = new QGroupBox(QStringLiteral("串口"), this);
    auto* serialLay = new QGridLayout(serial);
    m_ports = new QComboBox(serial);
    m_ports->setMinimumWidth(160);
    m_indicator = new QLabel(serial);
    serialLay->addWidget(new QLabel(QStringLiteral("串口状态"), serial), 0, 0);
    serialLay->addWidget(m_ports, 0, 1);
    serialLay->addWidget(m_indicator, 0, 2);
    serialLay->addWidget(addButton(QStringLiteral("搜索串口")), 1, 0);
    serialLay->addWidget(addButton(QStringLiteral("测试连接")), 1, 1);
    serialLay->addWidget(addButton(QStringLiteral("发送")), 2, 0);
    serialLay->addWidget(addButton(QStringLiteral("投影机码测试")), 2, 1);
    auto* modelsBox = new QGroupBox(QStringLiteral("中控型号"), serial);
    auto* modelsLay = new QHBoxLayout(modelsBox);
    m_models = new QButtonGroup(this);
    for (const ControllerModelInfo& info : kControllerModels) {
        auto* r = new QRadioButton(QLatin1String(info.name), modelsBox);
        m_models->addButton(r, int(info.model));
        modelsLay->addWidget(r);
    }
    serialLay->addWidget(modelsBox, 3, 0, 1, 3);
    // A write takes many seconds: how far it is, then the read-back check.
    m_progress = new QProgressBar(serial);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QStringLiteral("正在写码 %v/%m"));
    QSizePolicy keep = m_progress->sizePolicy();
    // The bar keeps its space while hidden, so the layout does not shift when a write starts or
    // ends.
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);
    m_progress->hide();
    serialLay->addWidget(m_progress, 4, 0, 1, 3);
    // The format is reset because readingBack replaces it. The maximum is at least 1 because a
    // 0..0 range would show a busy bar, so total 0 gives 0/1.
    connect(&m_transfer, &CodeTransfer::progress, this, [this](int written, int total) {
        m_progress->setFormat(QStringLiteral("正在写码 %v/%m"));
        m_progress->setRange(0, std::max(1, total));
        m_progress->setValue(written);
    });
    connect(&m_transfer, &CodeTransfer::readingBack, this, [this] {
        m_progress->setFormat(QStringLiteral("正在校验写入的投影机码…"));
    });
    right->addWidget(serial);
    right->addStretch();
    top->addLayout(right);
    outer->addLayout(top);

    m_list = new QTreeWidget(this);
    m_list->setColumnCount(kModelColumnCount);
    QStringList headers;
    for (const char* c : kModelColumns)
        headers << QString::fromUtf8(c);
    m_list->setHeaderLabels(headers);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int c = 0; c < kModelColumnCount; ++c)
        m_list->setColumnWidth(c, kColumnWidths[c]);
    m_listNote = new QLabel(this);
    m_listNote->setStyleSheet(QStringLiteral("color:#806000;"));
    m_listNote->hide();
    outer->addWidget(m_listNote);
    outer->addWidget(m_list, 1);

    // A click is passed on as the row's index; OnListClick rebuilds the model from that row's
    // text.
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnListClick(m_list->indexOfTopLevelItem(item)); });
    connect(button(QStringLiteral("添加型号")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnAddModel);
    connect(button(QStringLiteral("修改型号")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnModifyModel);
    connect(button(QStringLiteral("ASCII->16进制")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnAsciiToHex);
    connect(button(QStringLiteral("保存当前型号")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnSaveModel);
    connect(button(QStringLiteral("删除当前型号")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnDeleteModel);
    connect(button(QStringLiteral("查找")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnFind);
    connect(button(QStringLiteral("显示型号")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnShowModel);
    connect(button(QStringLiteral("帮助信息")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnHelp);
    connect(button(QStringLiteral("搜索串口")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnSearchPorts);
    connect(button(QStringLiteral("测试连接")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnTestConnection);
    connect(button(QStringLiteral("发送")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnSend);
    connect(button(QStringLiteral("投影机码测试")), &QPushButton::clicked, this, &CProjectorCodeDlg::OnSerialTest);
    connect(m_ports, &QComboBox::activated, this, &CProjectorCodeDlg::OnPortChosen);
    // Button ids are the ControllerModel values given to addButton, so the id converts back
    // directly.
    connect(m_models, &QButtonGroup::idClicked, this, [this](int id) { setControllerModel(ControllerModel(id)); });
    connect(&m_transfer, &CodeTransfer::transferFinished, this, [this] { setTransferRunning(false); });

    // Single-shot, and restarted on every port listing; at timeout it reads whatever m_portEntries
    // then holds.
    m_portTimer = new QTimer(this);
    m_portTimer->setSingleShot(true);
    connect(m_portTimer, &QTimer::timeout, this, [this] {
        showPortIndicator(!m_portEntries.isEmpty());
        if (m_portEntries.isEmpty())
            MessageBox::open(QMessageBox::Information, this, QStringLiteral("在该电脑没找到串口！"), QString(),
                             QMessageBox::Ok, QMessageBox::Ok);
    });
    resize(900, 640);
}

CProjectorCodeDlg::~CProjectorCodeDlg() = default;

void CProjectorCodeDlg::run(QWidget* parent)
{
    // OnInitDialog must run before exec; the constructor alone leaves the list empty and the ports
    // unlisted.
    CProjectorCodeDlg dlg(parent);
    dlg.OnInitDialog();
    dlg.exec();
}

QPushButton* CProjectorCodeDlg::addButton(const QString& text)
{
    auto* b = new QPushButton(text, this);
    // Without this, Enter in a line edit could press a button of the dialog.
    b->setAutoDefault(false);
    m_buttons.insert(text, b);
    return b;
}

QLineEdit* CProjectorCodeDlg::codeEdit(int column) const
{
    // Null outside 3..6; only kCodeFields columns are passed in.
    return column >= 3 && column <= 6 ? m_codes[column - 3] : nullptr;
}

void CProjectorCodeDlg::info(const QString& text) { MessageBox::information(this, text); }

void CProjectorCodeDlg::OnInitDialog()
{
    // Ports first: a port that cannot be opened leaves the library usable.
    m_portEntries = listSerialPorts();
    m_ports->clear();
    for (const SerialPortEntry& e : m_portEntries)
        m_ports->addItem(e.name, e.path);
    m_portTimer->start(1000);
    // Probes the current port, or disables the serial buttons when there is none.
    OnPortChosen(m_ports->currentIndex());

    QString error;
    // On failure the list stays empty and the dialog stays usable for serial work.
    if (!m_library->open(&error)) {
        info(QStringLiteral("data.mdb是否在当前路径下!"));
    } else if (auto models = m_library->LoadAll(&error)) {
        // An empty library is said beside the list, not in a box in the way of the first model.
        m_listNote->setText(QStringLiteral("表内数据为空"));
        // The note shows only for an empty table; insertRow hides it when the first row arrives.
        m_listNote->setVisible(models->isEmpty());
        for (const ProjectorModel& m : *models)
            insertRow(m_list->topLevelItemCount(), m);
    } else {
        info(error);
    }
    // Fields stay read-only until Add or Modify.
    setEditable(false);
    // Also sets whether the test button is visible.
    setControllerModel(ControllerModel::T410_2010);
}

// --- the model library ------------------------------------------------------------------

ProjectorModel CProjectorCodeDlg::fields() const
{
    ProjectorModel m;
    m.name = m_name->text();
    m.baud = m_baud->currentText();
    m.parity = m_parity->currentText();
    m.vga = m_codes[0]->text();
    m.video = m_codes[1]->text();
    m.powerOn = m_codes[2]->text();
    m.powerOff = m_codes[3]->text();
    return m;
}

void CProjectorCodeDlg::setFields(const ProjectorModel& m)
{
    m_name->setText(m.name);
    // findText gives -1 for an unknown value, which clears the selection.
    m_baud->setCurrentIndex(m_baud->findText(m.baud));
    m_parity->setCurrentIndex(m_parity->findText(m.parity));
    m_codes[0]->setText(m.vga);
    m_codes[1]->setText(m.video);
    m_codes[2]->setText(m.powerOn);
    m_codes[3]->setText(m.powerOff);
}

void CProjectorCodeDlg::setEditable(bool on)
{
    m_name->setReadOnly(!on);
    for (QLineEdit* e : m_codes)
        e->setReadOnly(!on);
    m_baud->setEnabled(on);
    m_parity->setEnabled(on);
    button(QStringLiteral("ASCII->16进制"))->setEnabled(on);
}

void CProjectorCodeDlg::insertRow(int at, const ProjectorModel& m)
{
    m_listNote->hide();
    auto* item = new QTreeWidgetItem;
    for (int c = 0; c < kModelColumnCount; ++c)
        item->setText(c, modelField(m, c));
    m_list->insertTopLevelItem(at, item);
}

void CProjectorCodeDlg::removeRowsNamed(const QString& name)
{
    // The loop walks backwards so taking an item does not shift rows not yet visited; every row
    // with the name is removed.
    for (int i = m_list->topLevelItemCount() - 1; i >= 0; --i)
        if (m_list->topLevelItem(i)->text(0) == name)
            delete m_list->takeTopLevelItem(i);
}

// The names of column 0, top to bottom.
QStringList CProjectorCodeDlg::listedNames() const
{
    QStringList out;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        out << m_list->topLevelItem(i)->text(0);
    return out;
}

void CProjectorCodeDlg::OnListClick(int row)
{
    // topLevelItem returns null for an index outside the list.
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item) {
        info(QStringLiteral("请选择一行数据！"));
        return;
    }
    m_list->setCurrentItem(item);
    ProjectorModel m;
    // The model comes from the row's text, not from the database.
    for (int c = 0; c < kModelColumnCount; ++c)
        setModelField(m, c, item->text(c));
    setFields(m);
    m_selectedName = m.name;
    m_rowSelected = true;
    // Any unsaved edit in the fields is replaced, and the fields become read-only; m_addMode and
    // m_key keep their values.
    setEditable(false);
}

void CProjectorCodeDlg::OnAddModel()
{
    setFields(ProjectorModel{});
    m_addMode = true;
    // With an empty key, OnSaveModel always runs the duplicate check and inserts.
    m_key.clear();
    m_converted = false;
    setEditable(true);
}

void CProjectorCodeDlg::OnModifyModel()
{
    if (m_name->text().isEmpty()) {
        info(QStringLiteral("请选择一个投影机型号，再点击修改型号！"));
        return;
    }
    // The name before editing: Update matches the row by it even if the name field is changed.
    m_key = m_name->text();
    m_addMode = false;
    m_converted = false;
    setEditable(true);
}

void CProjectorCodeDlg::OnAsciiToHex()
{
    // Guards against converting text that is already hex a second time; Add and Modify reset it.
    if (m_converted) {
        info(QStringLiteral("ASCII已经转化为16进制！"));
        return;
    }
    // All four fields must be filled before any is converted.
    for (const CodeField& f : kCodeFields) {
        if (codeEdit(f.column)->text().isEmpty()) {
            info(QStringLiteral("%1不能为空，请输入！").arg(QLatin1String(f.shortName)));
            return;
        }
    }
    // Results go to a buffer first, so a failure in a later field leaves all four fields
    // unchanged.
    QString converted[4];
    for (int i = 0; i < 4; ++i) {
        const auto hex = asciiToHex(codeEdit(kCodeFields[i].column)->text());
        if (!hex) {
            info(QStringLiteral("%1中有不是ASCII码的字符，不能转换！").arg(QLatin1String(kCodeFields[i].name)));
            return;
        }
        converted[i] = *hex;
    }
    for (int i = 0; i < 4; ++i)
        codeEdit(kCodeFields[i].column)->setText(converted[i]);
    m_converted = true;
}

// Returns the first problem or an empty string. The order is name, baud, parity, then emptiness
// and even length for each code in kCodeFields order, then hex digits, then size; so ABC is
// reported as odd before it is reported as not hex. A code of 2*kMaxCodeBytes digits passes, while
// two more is rejected.
QString CProjectorCodeDlg::validate(const ProjectorModel& m) const
{
    if (m.name.isEmpty())
        return QStringLiteral("投影机型号不能为空，请输入！");
    if (m.baud.isEmpty())
        return QStringLiteral("波特率不能为空，请选择！");
    if (m.parity.isEmpty())
        return QStringLiteral("校验类型不能为空，请选择！");
    for (const CodeField& f : kCodeFields) {
        const QString t = modelField(m, f.column);
        const QString name = QLatin1String(f.name);
        if (t.isEmpty())
            return QStringLiteral("%1不能为空，请输入偶数位数据！").arg(name);
        if (t.size() % 2 != 0)
            return QStringLiteral("%1输入不正确，请检查%1位数！").arg(name);
    }
    for (const CodeField& f : kCodeFields)
        if (!isHexText(modelField(m, f.column)))
            return QStringLiteral("请确保VIDEO/VGA/POWER ON/POWER OFF中都是16进制数，否则请点击ASCII码转16进制按钮！");
    // The controller keeps 33 bytes per command; a longer code would be cut short.
    for (const CodeField& f : kCodeFields)
        if (modelField(m, f.column).size() > 2 * kMaxCodeBytes)
            return QStringLiteral("%1超过%2个字节，中控无法保存，请检查%1位数！").arg(QLatin1String(f.name)).arg(kMaxCodeBytes);
    return QString();
}

bool CProjectorCodeDlg::storeWritable(const QString& failText)
{
    // Blocks only when the library is open and its file not writable; an unopened library lets the
    // action go on to fail with the driver's text.
    if (m_library->isOpen() && !m_library->writable()) {
        info(failText);
        return false;
    }
    return true;
}

void CProjectorCodeDlg::OnSaveModel()
{
    if (!storeWritable(QStringLiteral("在光盘中不能进行保存数据操作，请把程序复制到本地硬盘后再进行操作！")))
        return;
    const ProjectorModel m = fields();
    const QString problem = validate(m);
    if (!problem.isEmpty()) {
        info(problem);
        return;
    }
    QString error;
    // The name may exist in either store; a modify that keeps its name checks nothing.
    if (m_addMode || m.name != m_key) {
        const auto exists = m_library->NameExists(m.name, &error);
        if (!exists) {
            info(error);
            return;
        }
        if (*exists) {
            info(m_addMode ? QStringLiteral("数据库中已经存在该型号投影机，新增失败！")
                           : QStringLiteral("数据库中已经存在该型号投影机，修改失败！"));
            return;
        }
    }
    if (m_addMode) {
        if (!m_library->Insert(m, &error)) {
            info(error);
            return;
        }
    } else {
        int changed = 0;
        // Matches the row by m_key, the name it had when Modify was pressed.
        if (!m_library->Update(m_key, m, &error, &changed)) {
            info(error);
            return;
        }
        // A model shown from the application store is not in this list yet: it joins it.
        if (changed == 0 && !m_library->Insert(m, &error)) {
            info(error);
            return;
        }
        // Rows under the old name go, so a rename leaves no stale row in the list.
        removeRowsNamed(m_key);
    }
    // The saved model goes to the top of the list, not to its sorted place.
    insertRow(0, m);
    // The mode stays: in add mode a second save adds another model (with the duplicate
    // check); in modify mode it goes on with the model under its saved name.
    if (!m_addMode)
        m_key = m.name;
    m_selectedName = m.name;
    m_rowSelected = true;
    m_list->setCurrentItem(m_list->topLevelItem(0));
    info(QStringLiteral("保存当前型号记录成功！"));
}

void CProjectorCodeDlg::OnDeleteModel()
{
    if (!storeWritable(QStringLiteral("在光盘中不能进行删除数据操作，请把程序复制到本地硬盘后再进行操作！")))
        return;
    // Set by a list click or a save, and cleared by a delete.
    if (!m_rowSelected) {
        info(QStringLiteral("请选择一条记录，再点击删除按钮！"));
        return;
    }
    if (MessageBox::question(this, QStringLiteral("确定要删除型号“%1”吗？").arg(m_selectedName), QString(),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    // Only the model store is changed.
    if (!m_library->Delete(m_selectedName, &error)) {
        info(error);
        return;
    }
    removeRowsNamed(m_selectedName);
    m_rowSelected = false;
    m_selectedName.clear();
    info(QStringLiteral("删除当前型号记录成功！"));
}

void CProjectorCodeDlg::OnFind()
{
    // Cleared before asking, so a cancelled search leaves the choice empty.
    m_found->clear();
    const auto keyword = CFindModelDlg::ask(this);
    if (!keyword)
        return;
    if (keyword->isEmpty()) {
        info(QStringLiteral("查询关键字为空，请重新查询！"));
        return;
    }
    QString error;
    const auto names = m_library->FindByKeyword(*keyword, &error);
    if (!names) {
        info(error);
        return;
    }
    if (names->isEmpty()) {
        info(QStringLiteral("数据库中没有该型号的投影机！"));
        return;
    }
    m_found->addItems(*names);
    m_found->setCurrentIndex(0);
}

void CProjectorCodeDlg::OnShowModel()
{
    // The name chosen from the last search's results.
    const QString name = m_found->currentText();
    if (name.isEmpty()) {
        info(QStringLiteral("请选选择一个型号，再点击显示该型号！"));
        return;
    }
    QString error;
    const auto found = m_library->GetByName(name, &error);
    if (!found) {
        info(error);
        return;
    }
    if (!found->found) {
        info(QStringLiteral("数据库中没有该型号的投影机！"));
        return;
    }
    // Only the fields change; the edit mode, m_key and editability stay as they were.
    setFields(found->model);
}

void CProjectorCodeDlg::OnHelp() { CCodeHelpDlg::run(this); }

// --- the serial transfer ----------------------------------------------------------------

void CProjectorCodeDlg::showPortIndicator(bool found)
{
    // Green: a port to write through; amber: a write under way; grey: no port.
    const bool busy = m_transfer.transferRunning();
    // The colour and tooltip carry the state; the text is always the same dot.
    m_indicator->setText(QStringLiteral("●"));
    m_indicator->setStyleSheet(busy ? QStringLiteral("color: #e09000;")
                                    : found ? QStringLiteral("color: #109010;") : QStringLiteral("color: #909090;"));
    m_indicator->setToolTip(busy ? QStringLiteral("正在写码") : found ? QStringLiteral("串口可用") : QStringLiteral("没有串口"));
}

void CProjectorCodeDlg::OnSearchPorts()
{
    // The transfer's port is closed before the list is rebuilt, and the chosen port is probed
    // again below.
    m_transfer.closePort();
    m_portEntries = listSerialPorts();
    m_ports->clear();
    for (const SerialPortEntry& e : m_portEntries)
        m_ports->addItem(e.name, e.path);
    // The first port, or no selection when none is found.
    m_ports->setCurrentIndex(m_portEntries.isEmpty() ? -1 : 0);
    m_portTimer->start(1000);
    OnPortChosen(m_ports->currentIndex());
}

// A port is chosen by its path. One that cannot be opened is reported and the serial
// buttons wait until another port is chosen or found.
void CProjectorCodeDlg::OnPortChosen(int index)
{
    // The port cannot be switched while a write is under way.
    if (m_transfer.transferRunning())
        return;
    // Item data holds the port path; index -1 gives an empty path.
    const QString path = index >= 0 ? m_ports->itemData(index).toString() : QString();
    m_transfer.setPortPath(path);
    if (path.isEmpty()) {
        setSerialUsable(false);
        return;
    }
    if (!m_transfer.probe()) {
        setSerialUsable(false);
        info(QStringLiteral("端口被占用,请关闭其他程序，释放端口！"));
        return;
    }
    setSerialUsable(true);
}

void CProjectorCodeDlg::setSerialUsable(bool on)
{
    // Kept so setTransferRunning can restore the serial buttons after a transfer.
    m_serialUsable = on;
    for (const char* t : kSerialButtons)
        button(QString::fromUtf8(t))->setEnabled(on);
}

void CProjectorCodeDlg::setTransferRunning(bool on)
{
    for (const char* t : kTransferLocked)
        button(QString::fromUtf8(t))->setEnabled(!on);
    button(QStringLiteral("搜索串口"))->setEnabled(!on);
    m_ports->setEnabled(!on);
    m_progress->setVisible(on);
    showPortIndicator(!m_portEntries.isEmpty());
    // kTransferLocked includes the serial buttons, which were just enabled, so they are narrowed
    // again to what the port allows.
    if (!on)
        setSerialUsable(m_serialUsable);
}

void CProjectorCodeDlg::setControllerModel(ControllerModel model)
{
    if (QAbstractButton* b = m_models->button(int(model)))
        b->setChecked(true);
    // The test button is shown only for T410_2010.
    button(QStringLiteral("投影机码测试"))->setVisible(model == ControllerModel::T410_2010);
}

ControllerModel CProjectorCodeDlg::controllerModel() const
{
    const int id = m_models->checkedId();
    // With no button checked, T410_2010 is assumed.
    return id < 0 ? ControllerModel::T410_2010 : ControllerModel(id);
}

void CProjectorCodeDlg::OnTestConnection()
{
    // Returns silently; with no usable port the button is already disabled.
    if (!m_serialUsable)
        return;
    m_transfer.startCableTest();
}

void CProjectorCodeDlg::OnSend()
{
    const ProjectorModel m = fields();
    if (m.name.isEmpty()) {
        info(QStringLiteral("请选择一个投影机型号，再点击发送！"));
        return;
    }
    if (!m_serialUsable)
        return;
    QString reason;
    // On failure reason holds the text to show.
    const auto set = makeCodeSet(m.baud, m.parity, m.video, m.vga, m.powerOn, m.powerOff, &reason);
    if (!set) {
        info(reason);
        return;
    }
    // The running state is set only when the transfer starts; transferFinished clears it.
    if (m_transfer.startTransfer(controllerModel(), *set))
        setTransferRunning(true);
}

void CProjectorCodeDlg::OnSerialTest()
{
    m_transfer.closePort();
    // The port is not probed again afterwards, so m_serialUsable keeps its earlier value.
    CSerialTestDlg::run(this);
}

} // namespace torvel
