#pragma once
// "卡号管理页面": the classroom tree with tick boxes, the working list of cards, and the
// commands on the readers of the current classroom or of every ticked one. It shares the
// console's socket: while it is open it takes the reader replies (and swipes) of the
// classrooms it talks to; everything else the console handles as usual.

#include "cards/CardReaderSession.h"

#include "data/BackgroundWork.h"

#include <QDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPointer>
#include <QTimer>

class QLabel;
class QMenu;

class QProgressBar;

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvel {
class ControllerLink;
}

namespace torvel::cards {

class CCardReaderDlg : public QDialog {
    Q_OBJECT
public:
    CCardReaderDlg(ControllerLink& link, const Classroom& current, QWidget* parent = nullptr);
    ~CCardReaderDlg() override;

    // Opens the dialog modally for the console's selected classroom.
    static void run(QWidget* parent, ControllerLink& link, const Classroom& current);

    CardReaderSession& session() { return m_session; }
    QTreeWidget* classroomTree() const { return m_tree; }
    QTreeWidget* cardList() const { return m_list; }
    QLabel* currentLabel() const { return m_currentLabel; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* swipeLabel() const { return m_swipe; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* button(const QString& text) const;

    // The tree node of a classroom; null when absent.
    QTreeWidgetItem* classroomNode(const QString& name) const;
    // A click on a classroom node: it becomes the current classroom.
    void OnTreeClick(QTreeWidgetItem* item);
    // The tree menu of a classroom node (the node becomes current); null elsewhere.
    QMenu* OnTreeRightClick(QTreeWidgetItem* item);
    // Every ticked classroom node, with its controller IP.
    QList<Classroom> tickedClassrooms() const;

    // Buttons and menu commands.
    void OnShowAll();
    void OnTickAll(bool on);
    void OnSeveralClassrooms();
    void OnRemoveFromList(int row);
    // Starts the import of a workbook; it runs in the background (importRunning()).
    void importFile(const QString& path);
    BackgroundWork& importWork() { return m_import; }
    // The import's progress dialog ("正在导入卡号...", with "取消") and its question about a
    // registered card, while they exist.
    QProgressDialog* importProgress() const { return m_progressDlg; }
    QMessageBox* importQuestion() const { return m_question; }
    // The progress dialog comes up once the import has run kProgressDelayMs (the timer's
    // step; tests call it), but never over an open question: then after the answer.
    static constexpr int kProgressDelayMs = 300;
    void onProgressDue();
    // An exchange with a reader or an import is running.
    bool busy() const { return m_session.busy() || m_import.running(); }
    void exportFile(const QString& path);

private:
    void buildUi();
    void fillTree();
    void renderList();
    void showCurrent();
    void onFinished(CardReaderSession::Operation op, bool ok, const QString& text);
    void onBusy(bool busy);
    // The console's socket can be used; otherwise says so.
    bool linkUsable();
    void importFinished(const ImportResult& result);
    // The question about a registered card; the answer goes to reply.
    void askConflict(const QString& card, const QString& teacher, const BackgroundWork::Reply& reply);
    void showProgressIfDue();
    void applyProgress();

    ControllerLink& m_link;
    CardReaderSession m_session;
    BackgroundWork m_import;
    QPointer<QProgressDialog> m_progressDlg;
    QPointer<QMessageBox> m_question;
    QTimer m_progressDue;
    qint64 m_importDone = 0, m_importTotal = 0;
    int m_tapId = 0;
    bool m_rendering = false;

    QTreeWidget* m_tree = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_swipe = nullptr;
    QProgressBar* m_progress = nullptr;
    QList<QPushButton*> m_buttons;
};

} // namespace torvel::cards
