/*
 * Two dialogs for the teacher roster. CTeacherListDlg shows the CardStore roster, sorted, with
 * buttons to add, delete, modify or clear it. CTeacherCardDlg edits one entry and takes the card
 * number from the desk reader or from typing. To modify, the list hands the teacher's name over
 * through ClassroomStore's handover and passes the card directly. The handover is cleared before
 * the card dialog opens and again afterwards. A save goes through CardStore::saveTeacher, and the
 * list is refilled after every action.
 */
#include "cards/TeacherDlgs.h"

#include "admin/ClassroomStore.h"
#include "ui/EvenRows.h"
#include "ui/MessageBox.h"
#include "cards/CardProtocol.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QCollator>
#include <QLineEdit>
#include <QLocale>
#include <algorithm>
#include <QPushButton>
#include <QTreeWidget>
#include <QValidator>
#include <QVBoxLayout>

namespace torvel::cards {

namespace {

// Refuses input beyond a number of GBK bytes.
class ByteLimit : public QValidator {
public:
    ByteLimit(int bytes, QObject* parent) : QValidator(parent), m_bytes(bytes) {}
    State validate(QString& input, int&) const override
    {
        // Invalid makes the line edit reject the keystroke, so the text never exceeds the byte
        // count.
        return ClassroomStore::gbkLength(input) <= m_bytes ? Acceptable : Invalid;
    }

private:
    int m_bytes;
};

// Rows sort by their text without regard to case, in the order of the Chinese national
// encoding: single-byte characters first (by their lower case), then Chinese, common
// characters by their pinyin.
int compareRosterText(const QString& a, const QString& b)
{
    // Built once and kept for all later comparisons.
    static const QCollator collator = [] {
        QCollator c(QLocale(QLocale::Chinese, QLocale::China));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // Example: "ab" and "B" compare 'a' with 'b' by lower case, so "ab" sorts first. "Li" sorts
    // before "李" because an ASCII character precedes any other.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar x = a[i], y = b[i];
        if (x == y)
            continue;
        const bool xa = x.unicode() < 0x80, ya = y.unicode() < 0x80;
        if (xa && ya) {
            const ushort lx = x.toLower().unicode(), ly = y.toLower().unicode();
            if (lx != ly)
                return lx < ly ? -1 : 1;
            continue;
        }
        if (xa != ya)
            return xa ? -1 : 1;
        // The collator sees one character at a time; characters it ranks equal move on to the next
        // position.
        if (const int c = collator.compare(QString(x), QString(y)))
            return c;
    }
    // When one text is a prefix of the other, the shorter sorts first, so "王" comes before "王五".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

class RosterItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // An item not yet in a tree compares by column 0.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return compareRosterText(text(column), other.text(column)) < 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------
// 添加/修改教师卡号信息

CTeacherCardDlg::CTeacherCardDlg(const QString& card, QWidget* parent, const QString& portName)
    : QDialog(parent), m_originalCard(card)
{
    setWindowTitle(QStringLiteral("添加/修改教师卡号信息"));
    m_name = new QLineEdit;
    // The validators are children of their line edits and are deleted with them.
    m_name->setValidator(new ByteLimit(kMaxNameBytes, m_name));
    m_card = new QLineEdit;
    m_note = new QLineEdit;
    m_note->setValidator(new ByteLimit(kMaxNoteBytes, m_note));
    m_readerState = new QLabel;
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("教师名"), m_name);
    form->addRow(QStringLiteral("卡  号"), m_card);
    form->addRow(QStringLiteral("备  注"), m_note);
    auto* save = new QPushButton(QStringLiteral("添加"));
    save->setDefault(true);
    auto* quit = new QPushButton(QStringLiteral("退出"));
    quit->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &CTeacherCardDlg::OnSave);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(quit);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addWidget(m_readerState);
    lay->addLayout(buttons);

    // The entry: the row of the card handed over; without one, the last row of the
    // handed-over name.
    if (!card.isEmpty()) {
        // Name and note come from the card's row when there is one; the card is shown either way.
        if (const auto row = CardStore().teacherByCard(card)) {
            m_name->setText(row->name);
            m_note->setText(row->note);
        }
        m_card->setText(card);
    } else if (const auto name = ClassroomStore().readHandover(); name && !name->isEmpty()) {
        // Every row of the name is walked and only the last one's columns 1 and 2 are kept; no row
        // leaves both fields empty.
        Cursor c = Database::main().OpenQuery(QStringLiteral("select *from ka_tab where name=?"), {*name});
        QString last[3];
        for (; c.ok() && !c.IsEnd(); c.MoveNext())
            last[0] = c.GetText(0), last[1] = c.GetText(1), last[2] = c.GetText(2);
        c.Close();
        m_name->setText(last[1]);
        m_note->setText(last[2]);
    }

    // An empty port argument falls back to the port in the settings.
    const QString port = portName.isEmpty() ? DeskCardReader::configuredPort() : portName;
    QString error;
    // If the reader cannot be opened the dialog still works; the label asks for typed input.
    if (m_reader.open(port, &error))
        m_readerState->setText(QStringLiteral("读卡器已连接（%1），请刷卡").arg(port));
    else
        m_readerState->setText(QStringLiteral("未连接读卡器（%1），请手工输入卡号").arg(port));
    // A swipe replaces whatever is in the card field.
    connect(&m_reader, &DeskCardReader::cardSwiped, this, [this](const QString& c) { m_card->setText(c); });
}

void CTeacherCardDlg::OnSave()
{
    // The name is checked untrimmed, so a name made only of spaces passes.
    if (m_name->text().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("教师名不能为空"));
        return;
    }
    const QString card = m_card->text().trimmed();
    if (!parseCardText(card)) {
        MessageBox::warning(this, invalidCardMessage(card));
        return;
    }
    const auto result = CardStore().saveTeacher({m_name->text(), card, m_note->text()}, m_originalCard, addMode());
    // A card held by another teacher keeps the dialog open for correction.
    if (result == CardStore::SaveResult::CardTaken) {
        MessageBox::warning(this, QStringLiteral("卡号'%1'已登记给其他教师，请修改！").arg(card));
        return;
    }
    // The database layer has already reported the failure; the dialog stays open.
    if (result == CardStore::SaveResult::Failed)
        return;
    // Runs only after a successful save and empties the name column of every GaiName row.
    Database::main().ExecuteStatement(QStringLiteral("update GaiName set name=''"));
    // The port is released before the dialog closes.
    m_reader.close();
    accept();
}

// ---------------------------------------------------------------------------------------
// 教师管理

CTeacherListDlg::CTeacherListDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("教师管理"));
    resize(560, 420);
    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("roster"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({QStringLiteral("教师"), QStringLiteral("卡号"), QStringLiteral("备注")});
    keepRowsEven(m_list);   // a card without a name keeps the height of the others
    m_list->setColumnWidth(0, 80);
    m_list->setColumnWidth(1, 85);
    m_list->setColumnWidth(2, 300);
    m_list->header()->setSectionsClickable(true);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &CTeacherListDlg::OnHeaderClick);
    // The selection index comes from clicks and is reset whenever rows are rebuilt or resorted.
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { m_selected = m_list->indexOfTopLevelItem(item); });

    auto* buttons = new QHBoxLayout;
    const std::pair<const char*, std::function<void()>> defs[] = {
        {"添加教师", [this] { OnAdd(); }},
        {"删除教师", [this] { OnDelete(); }},
        {"修改教师信息", [this] { OnModify(); }},
        {"删除所有信息", [this] { OnDeleteAll(); }},
        {"退出", [this] { reject(); }},
    };
    // button() finds these buttons again by their text.
    for (const auto& [text, action] : defs) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
        m_buttons << b;
    }
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(m_list, 1);
    lay->addLayout(buttons);

    // Runs the card dialog modally; it is a member so it can be replaced.
    m_runCardDialog = [](CTeacherCardDlg& dlg) { dlg.exec(); };
    // A handover left over from elsewhere must not prefill the first add.
    ClassroomStore().clearHandover();
    Refill();
}

void CTeacherListDlg::run(QWidget* parent)
{
    CTeacherListDlg dlg(parent);
    dlg.exec();
}

QPushButton* CTeacherListDlg::button(const QString& text) const
{
    for (QPushButton* b : m_buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

void CTeacherListDlg::selectRow(int row)
{
    m_selected = row;
    if (QTreeWidgetItem* item = m_list->topLevelItem(row))
        m_list->setCurrentItem(item);
}

void CTeacherListDlg::Refill()
{
    m_list->clear();
    auto rows = CardStore().teachers();
    // After a database failure the list stays empty.
    if (!rows)
        return;
    // By name, as the encoding orders names (the database's own order is by code point).
    std::stable_sort(rows->begin(), rows->end(), [](const TeacherRow& a, const TeacherRow& b) {
        return compareRosterText(a.name, b.name) < 0;
    });
    for (const TeacherRow& r : *rows)
        new RosterItem(m_list, {r.name, r.card, r.note});
    // A negative column means no header sort has been chosen, and the name order stays.
    if (m_sortColumn >= 0)
        m_list->sortItems(m_sortColumn, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CTeacherListDlg::OnHeaderClick(int column)
{
    // Clicking the same column again reverses the order; a new column starts ascending.
    m_descending = column == m_sortColumn ? !m_descending : false;
    m_sortColumn = column;
    m_list->sortItems(column, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(column, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Sorting moves rows, so the old index would point at another teacher.
    m_selected = kNoRow;
}

void CTeacherListDlg::openCardDialog(const QString& card)
{
    CTeacherCardDlg dlg(card, this);
    m_runCardDialog(dlg);
}

void CTeacherListDlg::OnAdd()
{
    ClassroomStore().clearHandover();
    openCardDialog(QString());
    Refill();
}

void CTeacherListDlg::OnModify()
{
    // topLevelItem returns null for kNoRow or any index past the end.
    QTreeWidgetItem* item = m_list->topLevelItem(m_selected);
    if (!item) {
        MessageBox::information(this, QStringLiteral("未选择需要修改的教师信息"));
        return;
    }
    ClassroomStore store;
    store.clearHandover();
    // The card dialog prefers the card's row; a row with an empty card is found through the
    // handed-over name instead.
    store.handOverName(item->text(0));
    openCardDialog(item->text(1));
    m_selected = kNoRow;
    Refill();
    // Cleared again so a later add starts with empty fields.
    store.clearHandover();
}

void CTeacherListDlg::OnDelete()
{
    QTreeWidgetItem* item = m_list->topLevelItem(m_selected);
    // Without a selection the delete does nothing and shows no message.
    if (!item)
        return;
    const QString name = item->text(0);
    if (MessageBox::question(this, QStringLiteral("确定要删除教师'%1'的所有卡号信息吗？").arg(name)) != QMessageBox::Yes)
        return;
    // The result is not checked; Refill shows whatever the database now holds.
    CardStore().deleteTeacher(name);
    m_selected = kNoRow;
    Refill();
}

void CTeacherListDlg::OnDeleteAll()
{
    if (MessageBox::question(this, QStringLiteral("确定要删除所有教师信息吗？")) != QMessageBox::Yes)
        return;
    CardStore().deleteAllTeachers();
    m_selected = kNoRow;
    Refill();
}

} // namespace torvel::cards
