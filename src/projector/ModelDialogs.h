#pragma once
// The two small dialogs of the projector code writer: the keyword prompt of "查找" and the
// help text of "帮助信息".

#include <QDialog>
#include <optional>

class QLineEdit;

namespace torvel {

class CFindModelDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFindModelDlg(QWidget* parent = nullptr);
    QLineEdit* keywordEdit() const { return m_edit; }

    // Asks for a keyword: the text after "OK", nothing after "Cancel". With message boxes
    // answered automatically (tests), the next pre-set answer is taken instead.
    static std::optional<QString> ask(QWidget* parent);
    static void setNextAnswer(std::optional<QString> answer);

private:
    QLineEdit* m_edit;
};

class CCodeHelpDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCodeHelpDlg(QWidget* parent = nullptr);
    static QStringList helpLines();
    static void run(QWidget* parent);
};

} // namespace torvel
