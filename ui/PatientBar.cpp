#include "PatientBar.h"

#include "ExaminationText.h"
#include "StationDatabase.h"
#include "ToolWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

PatientBar::PatientBar(records::StationDatabase *database, QWidget *parent)
    : QWidget(parent), m_database(database), m_patientLabel(new QLabel(this)),
      m_newButton(new QPushButton(this)), m_endButton(new QPushButton(this)),
      m_reportButton(new QPushButton(this)), m_examinationsButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("patientBar"));
    m_patientLabel->setObjectName(QStringLiteral("patientLabel"));
    m_newButton->setObjectName(QStringLiteral("newExaminationButton"));
    m_endButton->setObjectName(QStringLiteral("endExaminationButton"));
    m_reportButton->setObjectName(QStringLiteral("reportButton"));
    m_examinationsButton->setObjectName(QStringLiteral("examinationsButton"));
    setStyleSheet(ToolWindow::compactStyle() +
                  QStringLiteral(" QPushButton { border-radius: 6px; padding: 3px 10px; }"));

    // A long name gives way to the buttons; the whole of it is in the tooltip.
    m_patientLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_patientLabel->setTextFormat(Qt::PlainText);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    row->addWidget(m_patientLabel, 1);
    for (QPushButton *button : {m_newButton, m_endButton, m_reportButton, m_examinationsButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_newButton, &QPushButton::clicked, this, &PatientBar::newExaminationRequested);
    connect(m_endButton, &QPushButton::clicked, this,
            [this] { emit endExaminationRequested(m_examinationId); });
    connect(m_reportButton, &QPushButton::clicked, this,
            [this] { emit reportRequested(m_examinationId); });
    connect(m_examinationsButton, &QPushButton::clicked, this, &PatientBar::examinationsRequested);
    retranslate();
}

void PatientBar::refresh()
{
    const std::optional<records::Examination> open =
        m_database ? m_database->openExamination() : std::nullopt;
    m_examinationId = open ? open->id : 0;
    QString text;
    if (open) {
        const records::Patient &patient = open->patient;
        QStringList parts = {ExaminationText::readableName(patient.name),
                             tr("ID: %1").arg(patient.patientId)};
        const QString sex = ExaminationText::sex(patient.sex);
        if (!sex.isEmpty())
            parts << sex;
        const QString age = ExaminationText::age(patient, open->start.date());
        if (!age.isEmpty())
            parts << age;
        text = parts.join(QStringLiteral("  ·  "));
    } else {
        const int unassigned =
            m_database ? m_database->unassignedCaptures(QDate::currentDate()).size() : 0;
        text = tr("无检查") + QStringLiteral("  ·  ") + tr("今日未归档拍摄: %1").arg(unassigned);
    }
    m_patientLabel->setText(text);
    m_patientLabel->setToolTip(text);
    // At most one examination is open: a new one waits until this one ends.
    m_newButton->setEnabled(!open);
    m_endButton->setEnabled(bool(open));
    m_reportButton->setEnabled(bool(open));
}

void PatientBar::retranslate()
{
    m_newButton->setText(tr("新建检查"));
    m_endButton->setText(tr("结束检查"));
    m_reportButton->setText(tr("报告"));
    m_examinationsButton->setText(tr("检查记录"));
    refresh();
}

void PatientBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}
