/*
 * Shows the twelve periods' start and end times as hour and minute fields, filled from PeriodTimes
 * when the dialog is built. OnSave reads all 48 fields in range, checks the hour order with
 * PeriodTimes::firstOrderFault, and only then saves and closes; any refusal leaves the dialog open
 * with the typed values. orderFaultText turns a fault into the message shown.
 */
#include "schedule/PeriodTimesDlg.h"

#include "ui/MessageBox.h"
#include "schedule/IntegerField.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvel {

namespace {
const int kIds[PeriodTimes::kPeriods][4] = {
    {1124, 1042, 1075, 1076}, {1043, 1044, 1077, 1078}, {1055, 1056, 1079, 1080}, {1057, 1058, 1081, 1082},
    {1059, 1060, 1083, 1084}, {1061, 1062, 1085, 1086}, {1063, 1064, 1087, 1088}, {1065, 1066, 1089, 1090},
    {1067, 1068, 1091, 1092}, {1025, 1026, 1028, 1027}, {1071, 1072, 1095, 1096}, {1073, 1074, 1097, 1098},
};
const char* const kPeriodNames[PeriodTimes::kPeriods] = {"第一节课", "第二节课", "第三节课", "第四节课",
                                                          "第五节课", "第六节课", "第七节课", "第八节课",
                                                          "第九节课", "第十节课", "第十一节课", "第十二节课"};
} // namespace

std::array<int, 4> CPeriodTimesDlg::controlIds(int period)
{
    // period counts from 1, so it must be 1 … 12; kIds has no row for anything else.
    const int* ids = kIds[period - 1];
    return {ids[0], ids[1], ids[2], ids[3]};
}

CPeriodTimesDlg::CPeriodTimesDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置上课时间"));
    auto* grid = new QGridLayout;
    for (int p = 0; p < PeriodTimes::kPeriods; ++p) {
        const QString period = QString::fromUtf8(kPeriodNames[p]);
        for (int f = 0; f < 4; ++f) {
            auto* e = new QLineEdit(this);
            // Each field is named after its number in kIds, so it can be found by that number.
            e->setObjectName(QString::number(kIds[p][f]));
            e->setMaximumWidth(48);
            m_edits[p][f] = e;
        }
        int col = 0;
        // Each row holds ten cells: for the start and then the end, a label, the hour field, "点",
        // the minute field and "分"; fields 0 and 2 are hours, 1 and 3 minutes.
        for (int half = 0; half < 2; ++half) {
            const QString label = period + (half == 0 ? QStringLiteral("上课时间：") : QStringLiteral("下课时间："));
            grid->addWidget(new QLabel(label, this), p, col++);
            grid->addWidget(m_edits[p][half * 2], p, col++);
            grid->addWidget(new QLabel(QStringLiteral("点"), this), p, col++);
            grid->addWidget(m_edits[p][half * 2 + 1], p, col++);
            grid->addWidget(new QLabel(QStringLiteral("分"), this), p, col++);
        }
    }
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("save"));
    save->setDefault(true);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("quit"));
    connect(save, &QPushButton::clicked, this, &CPeriodTimesDlg::OnSave);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(quit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // A failed load shows every field as 0 rather than refusing to open.
    const PeriodTimes::Table times = PeriodTimes().load().value_or(PeriodTimes::Table{});
    for (int p = 0; p < PeriodTimes::kPeriods; ++p) {
        const PeriodTime& t = times[p];
        const int values[4] = {t.onHour, t.onMin, t.offHour, t.offMin};
        for (int f = 0; f < 4; ++f)
            m_edits[p][f]->setText(QString::number(values[f]));
    }
}

QString CPeriodTimesDlg::orderFaultText(const PeriodOrderFault& fault, const PeriodTimes::Table& times)
{
    const QString name = QString::fromUtf8(kPeriodNames[fault.period - 1]);
    const PeriodTime& t = times[fault.period - 1];
    // For an end fault earlier equals period, so e is the same period and only the hours of t are
    // used.
    const PeriodTime& e = times[fault.earlier - 1];
    const QString why = fault.end
        ? QStringLiteral("%1下课时间（%2点）早于上课时间（%3点）").arg(name).arg(t.offHour).arg(t.onHour)
        : QStringLiteral("%1上课时间（%2点）早于%3下课时间（%4点）")
              .arg(name)
              .arg(t.onHour)
              .arg(QString::fromUtf8(kPeriodNames[fault.earlier - 1]))
              .arg(e.offHour);
    return QStringLiteral("时间表逻辑错误：") + why;
}

void CPeriodTimesDlg::run(QWidget* parent)
{
    CPeriodTimesDlg dlg(parent);
    dlg.exec();
}

void CPeriodTimesDlg::OnSave()
{
    QList<IntegerFieldSpec> fields;
    for (int p = 0; p < PeriodTimes::kPeriods; ++p)
        for (int f = 0; f < 4; ++f)
            fields.append({m_edits[p][f], 0, f % 2 == 0 ? 23 : 59});
    const auto values = readIntegerFields(this, fields);
    if (!values)
        return;
    PeriodTimes::Table times{};
    for (int p = 0; p < PeriodTimes::kPeriods; ++p) {
        const auto v = [&](int f) { return int(values->at(p * 4 + f)); };
        times[p] = {v(0), v(1), v(2), v(3)};
    }
    // Hours out of order: the first such time is named and gets the focus; the dialog stays
    // open with everything typed, and nothing is saved.
    if (const auto fault = PeriodTimes::firstOrderFault(times)) {
        MessageBox::information(this, orderFaultText(*fault, times));
        // The field focused is the hour that is too early: the end hour for an end fault,
        // otherwise the start hour.
        m_edits[fault->period - 1][fault->end ? 2 : 0]->setFocus();
        m_edits[fault->period - 1][fault->end ? 2 : 0]->selectAll();
        return;
    }
    // A failed save returns without a message and leaves the dialog open.
    if (!PeriodTimes().save(times))
        return;
    accept();
}

} // namespace torvel
