#pragma once
// "当前报警": every alarm standing now, with classroom, group, controller, cause, time and
// whether it has been acknowledged; it follows the alarms as they come and go. Not modal:
// supervision and the main window go on while it is open. Double-clicking an alarm selects
// its classroom in the main window.

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

class QTableView;
class QLabel;

namespace torvel {
class OpenAlarms;
}

namespace torvel::console {

class OpenAlarmsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit OpenAlarmsModel(OpenAlarms& alarms, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    OpenAlarms& m_alarms;
};

class COpenAlarmsDlg : public QDialog {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("当前报警");
    COpenAlarmsDlg(OpenAlarms& alarms, QWidget* parent = nullptr);
    QTableView* view() const { return m_view; }
    QString summary() const;
    // Called with the controller IP of a double-clicked alarm.
    std::function<void(const QString& controllerIp)> onActivate;

private:
    void refresh();
    OpenAlarms& m_alarms;
    OpenAlarmsModel* m_model;
    QTableView* m_view;
    QLabel* m_summary;
};

} // namespace torvel::console
