#pragma once
// The teacher roster: "教师管理" lists every card with its teacher and note, and
// "添加/修改教师卡号信息" edits one entry, taking the card number from a desk card reader
// when one is attached (the number stays typeable without one).

#include "cards/CardStore.h"
#include "cards/DeskCardReader.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace torvel::cards {

class CTeacherCardDlg : public QDialog {
    Q_OBJECT
public:
    // card: the card of the row to modify; empty for add mode. portName: the desk reader's
    // port; empty for the configured one.
    explicit CTeacherCardDlg(const QString& card, QWidget* parent = nullptr, const QString& portName = QString());

    bool addMode() const { return m_originalCard.isEmpty(); }
    QLineEdit* teacherEdit() const { return m_name; }
    QLineEdit* cardEdit() const { return m_card; }
    QLineEdit* noteEdit() const { return m_note; }
    QLabel* readerLabel() const { return m_readerState; }
    bool readerOpen() const { return m_reader.isOpen(); }
    // "添加": saves and closes; a refused entry keeps the dialog open.
    void OnSave();

    static constexpr int kMaxNameBytes = 12;
    static constexpr int kMaxNoteBytes = 50;

private:
    QString m_originalCard;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_card = nullptr;
    QLineEdit* m_note = nullptr;
    QLabel* m_readerState = nullptr;
    DeskCardReader m_reader;
};

class CTeacherListDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTeacherListDlg(QWidget* parent = nullptr);
    static void run(QWidget* parent);

    QTreeWidget* roster() const { return m_list; }
    QPushButton* button(const QString& text) const;
    int selectedRow() const { return m_selected; }
    void selectRow(int row);

    void Refill();
    void OnAdd();
    void OnModify();
    void OnDelete();
    void OnDeleteAll();
    void OnHeaderClick(int column);

    // How the card dialog is opened (tests replace it to drive the dialog themselves).
    using CardDialogRunner = std::function<void(CTeacherCardDlg&)>;
    void setCardDialogRunner(CardDialogRunner runner) { m_runCardDialog = std::move(runner); }

    static constexpr int kNoRow = 600;

private:
    void openCardDialog(const QString& card);

    QTreeWidget* m_list = nullptr;
    QList<QPushButton*> m_buttons;
    int m_selected = kNoRow;
    int m_sortColumn = -1;
    bool m_descending = false;
    CardDialogRunner m_runCardDialog;
};

} // namespace torvel::cards
