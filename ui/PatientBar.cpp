/*
 * Shows one row of patient text and four buttons. `refresh` reads the open examination from the
 * database, or, when none is open, today's count of unassigned captures. It keeps a name part and
 * a details part, and `showText` lays them out on one line or two to fit the label's width, which
 * the event filter reapplies on every resize. The buttons only emit signals. The end and report
 * signals carry the examination id that was read at the last refresh.
 */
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
    // The object names set above give the compact style sheet selectors to target.
    setStyleSheet(ToolWindow::compactStyle());

    // The label gives way to the buttons; the whole text is in its tooltip.
    m_patientLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Plain text keeps characters in a patient's name from being read as rich-text markup.
    m_patientLabel->setTextFormat(Qt::PlainText);
    // The filter sees the label's resizes, so the text is wrapped again whenever its width
    // changes.
    m_patientLabel->installEventFilter(this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    row->addWidget(m_patientLabel, 1);
    // Without focus, the buttons never take the keyboard focus from the window.
    for (QPushButton *button : {m_newButton, m_endButton, m_reportButton, m_examinationsButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_newButton, &QPushButton::clicked, this, &PatientBar::newExaminationRequested);
    // The lambdas read `m_examinationId` at the moment of the click, so they send the id from the
    // latest refresh.
    connect(m_endButton, &QPushButton::clicked, this,
            [this] { emit endExaminationRequested(m_examinationId); });
    connect(m_reportButton, &QPushButton::clicked, this,
            [this] { emit reportRequested(m_examinationId); });
    connect(m_examinationsButton, &QPushButton::clicked, this, &PatientBar::examinationsRequested);
    retranslate();
}

void PatientBar::refresh()
{
    // A null database is treated the same as having no open examination.
    const std::optional<records::Examination> open =
        m_database ? m_database->openExamination() : std::nullopt;
    m_examinationId = open ? open->id : 0;
    const QString separator = QStringLiteral(" · ");
    if (open) {
        const records::Patient &patient = open->patient;
        m_name = ExaminationText::readableName(patient.name);
        QStringList details = {tr("ID: %1").arg(patient.patientId)};
        const QString sex = ExaminationText::sex(patient.sex);
        if (!sex.isEmpty())
            details << sex;
        // The age is worked out as of the day the examination started, not today.
        const QString age = ExaminationText::age(patient, open->start.date());
        if (!age.isEmpty())
            details << age;
        // The details begin with the separator, so joining the name and the details needs no extra
        // text.
        m_details = separator + details.join(separator);
    } else {
        // This counts only today's captures that belong to no examination, and it is 0 when there
        // is no database.
        const int unassigned =
            m_database ? m_database->unassignedCaptures(QDate::currentDate()).size() : 0;
        m_name = tr("无检查");
        m_details = separator + tr("今日未归档拍摄: %1").arg(unassigned);
    }
    // The tooltip always holds the full text, even when the label shows a shortened version.
    m_patientLabel->setToolTip(m_name + m_details);
    showText();
    // At most one examination is open: a new one waits until this one ends. Only the
    // buttons that can act are shown, which leaves the patient's name more room.
    m_newButton->setEnabled(!open);
    m_newButton->setVisible(!open);
    for (QPushButton *button : {m_endButton, m_reportButton}) {
        button->setEnabled(bool(open));
        button->setVisible(bool(open));
    }
}

QString PatientBar::text() const
{
    return m_name + m_details;
}

void PatientBar::showText()
{
    // One line where it fits; else the name on a line of its own above the ID, sex
    // and age, so that a narrow window never hides who is examined.
    const QFontMetrics metrics = m_patientLabel->fontMetrics();
    const int room = m_patientLabel->contentsRect().width();
    // For example, with a label 300 pixels wide, a full text measuring 280 pixels stays on one
    // line. At 340 pixels, the name and the details each go onto a line of their own, and each is
    // cut with an ellipsis if it is still too wide.
    if (metrics.horizontalAdvance(m_name + m_details) <= room) {
        m_patientLabel->setText(m_name + m_details);
        return;
    }
    // m_details starts with the separator that follows the name on one line.
    const QString details = m_details.mid(QStringLiteral(" · ").size());
    m_patientLabel->setText(metrics.elidedText(m_name, Qt::ElideRight, room) + QLatin1Char('\n') +
                            metrics.elidedText(details, Qt::ElideRight, room));
}

bool PatientBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_patientLabel && event->type() == QEvent::Resize)
        showText();
    return QWidget::eventFilter(watched, event);
}

void PatientBar::retranslate()
{
    m_newButton->setText(tr("新建检查"));
    m_endButton->setText(tr("结束检查"));
    m_reportButton->setText(tr("报告"));
    m_examinationsButton->setText(tr("检查记录"));
    // Calling `refresh` rebuilds the texts it sets in the new language, such as the no-examination
    // text.
    refresh();
}

void PatientBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}
