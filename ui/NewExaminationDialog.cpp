/*
 * Collects the patient details for a new examination, either typed in or copied from a worklist
 * entry picked in a WorklistDialog. `accept` runs `problem` first and, only when it returns empty,
 * emits `examinationReady` with the result of `examination()`; the dialog itself stores nothing.
 * While an entry is applied, `m_fromWorklist` and `m_worklistItem` decide whether that examination
 * carries the study UID, the accession number and a JSON copy of the entry. `retranslate` rebuilds
 * every text that is set from code, because `retranslateUi` only resets the texts defined in the
 * form.
 */
#include "NewExaminationDialog.h"
#include "ui_NewExaminationDialog.h"

#include "DicomService.h"
#include "ExaminationText.h"
#include "ToolWindow.h"
#include "WorklistDialog.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>

namespace {

// One limit serves two checks: a birth date may lie at most 150 years back, and a typed age must
// be from 0 to 150.
constexpr int oldestAge = 150;

// These are stored as item data in the sex combo, in the same order as the names `retranslate`
// gives those items, so the codes and the names line up by index.
const char *const sexCodes[] = {"", "M", "F", "O"};

} // namespace

NewExaminationDialog::NewExaminationDialog(DicomService *dicom, QWidget *parent)
    : QDialog(parent), ui(new Ui_NewExaminationDialog), m_dicom(dicom)
{
    ui->setupUi(this);
    ToolWindow::equip(this);
    setSizeGripEnabled(false);
    // The items are added with empty text, and `retranslate` fills in the names later.
    for (int i = 0; i < 4; ++i)
        ui->sexCombo->addItem(QString(), QString::fromLatin1(sexCodes[i]));
    ui->worklistButton->setVisible(hasWorklist());
    ui->worklistLabel->hide();
    ui->errorLabel->hide();

    connect(ui->okButton, &QPushButton::clicked, this, &NewExaminationDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &NewExaminationDialog::reject);
    connect(ui->worklistButton, &QPushButton::clicked, this, &NewExaminationDialog::openWorklist);
    retranslate();
    // The dialog is at least 480 pixels wide and otherwise as large as its layout asks.
    resize(sizeHint().expandedTo(QSize(480, 0)));
}

NewExaminationDialog::~NewExaminationDialog()
{
    delete ui;
}

// An empty field counts as valid and returns a null date, which means "not given". Otherwise the
// formats are tried in order and the first that parses wins. For example, "19800315" fails
// "yyyy-M-d" and then parses as 1980-03-15 with "yyyyMMdd".
QDate NewExaminationDialog::birthDate(bool *valid) const
{
    const QString text = ui->birthDateEdit->text().trimmed();
    *valid = true;
    if (text.isEmpty())
        return QDate();
    for (const char *format : {"yyyy-M-d", "yyyyMMdd", "yyyy/M/d", "yyyy.M.d"}) {
        const QDate date = QDate::fromString(text, QLatin1String(format));
        if (date.isValid())
            return date;
    }
    *valid = false;
    return QDate();
}

// The checks run in this order and the first one that fails gives the message, so only one problem
// is shown at a time.
QString NewExaminationDialog::problem() const
{
    if (ui->nameEdit->text().trimmed().isEmpty())
        return tr("请填写患者姓名");
    if (ui->patientIdEdit->text().trimmed().isEmpty())
        return tr("请填写患者 ID");
    bool valid = false;
    const QDate date = birthDate(&valid);
    if (!valid)
        return tr("出生日期无效: %1 (格式 yyyy-MM-dd)").arg(ui->birthDateEdit->text().trimmed());
    // For example, a date after today, or one more than 150 years before today, is refused.
    if (date.isValid() &&
        (date > QDate::currentDate() || date < QDate::currentDate().addYears(-oldestAge)))
        return tr("出生日期不可能: %1").arg(date.toString(Qt::ISODate));
    const QString age = ui->ageEdit->text().trimmed();
    // The age is checked only when no birth date was given, because a valid birth date takes
    // precedence over it.
    if (!date.isValid() && !age.isEmpty()) {
        bool number = false;
        const int years = age.toInt(&number);
        // For example, "abc" and "151" are both refused, while "0" is accepted.
        if (!number || years < 0 || years > oldestAge)
            return tr("年龄无效: %1 (0 到 %2 岁)").arg(age).arg(oldestAge);
    }
    return QString();
}

records::Examination NewExaminationDialog::examination() const
{
    records::Examination examination;
    records::Patient &patient = examination.patient;
    // Kept as typed or sent: a name's DICOM components stay as they are.
    patient.name = ui->nameEdit->text().trimmed();
    patient.patientId = ui->patientIdEdit->text().trimmed();
    patient.sex = ui->sexCombo->currentData().toString();
    bool valid = false;
    patient.birthDate = birthDate(&valid);
    const QString age = ui->ageEdit->text().trimmed();
    // The age is written in DICOM age-string form, padded to three digits with a Y unit, so "7"
    // becomes "007Y".
    if (!patient.birthDate.isValid() && !age.isEmpty())
        patient.age = QStringLiteral("%1Y").arg(age.toInt(), 3, 10, QLatin1Char('0'));

    // The JSON holds the worklist entry exactly as it was received, not the fields as the operator
    // may have edited them afterwards.
    if (m_fromWorklist) {
        const WorklistItem &item = m_worklistItem;
        examination.studyInstanceUid = item.studyUid;
        examination.accessionNumber = item.accessionNumber;
        QJsonObject sent;
        sent.insert(QStringLiteral("patientName"),
                    item.dicomName.isEmpty() ? item.patientName : item.dicomName);
        sent.insert(QStringLiteral("patientId"), item.patientId);
        sent.insert(QStringLiteral("birthDate"), item.birthDateText);
        sent.insert(QStringLiteral("sex"), item.sex);
        sent.insert(QStringLiteral("accessionNumber"), item.accessionNumber);
        sent.insert(QStringLiteral("studyInstanceUid"), item.studyUid);
        sent.insert(QStringLiteral("scheduledDate"), item.scheduledDate);
        sent.insert(QStringLiteral("scheduledTime"), item.scheduledTime);
        sent.insert(QStringLiteral("procedure"), item.procedure);
        sent.insert(QStringLiteral("referringPhysician"), item.referringPhysician);
        sent.insert(QStringLiteral("requestedProcedureId"), item.requestedProcedureId);
        sent.insert(QStringLiteral("scheduledStepId"), item.scheduledStepId);
        if (!item.problems.isEmpty())
            sent.insert(QStringLiteral("problems"), QJsonArray::fromStringList(item.problems));
        examination.worklist = sent;
    }
    return examination;
}

// Whatever the operator typed before is replaced, and the age is cleared even when the entry has
// no valid birth date.
void NewExaminationDialog::applyWorklistItem(const WorklistItem &item)
{
    m_fromWorklist = true;
    m_worklistItem = item;
    ui->nameEdit->setText(item.dicomName.isEmpty() ? item.patientName : item.dicomName);
    ui->patientIdEdit->setText(item.patientId);
    const int sex = ui->sexCombo->findData(item.sex);
    // If the entry's sex matches none of the stored codes, the combo falls back to the first item.
    ui->sexCombo->setCurrentIndex(sex < 0 ? 0 : sex);
    ui->birthDateEdit->setText(item.birthDate.isValid() ? item.birthDate.toString(Qt::ISODate)
                                                        : QString());
    ui->ageEdit->clear();
    ui->errorLabel->hide();
    // This shows the worklist label, which names the accession number and the procedure.
    retranslate();
}

void NewExaminationDialog::clear()
{
    m_fromWorklist = false;
    m_worklistItem = WorklistItem();
    for (QLineEdit *edit : {ui->nameEdit, ui->patientIdEdit, ui->birthDateEdit, ui->ageEdit})
        edit->clear();
    ui->sexCombo->setCurrentIndex(0);
    ui->errorLabel->hide();
    ui->worklistLabel->hide();
    ui->nameEdit->setFocus();
}

// When a problem is found, the dialog stays open with the message shown. Otherwise the examination
// is emitted before the dialog closes.
void NewExaminationDialog::accept()
{
    const QString wrong = problem();
    if (!wrong.isEmpty()) {
        ui->errorLabel->setText(wrong);
        ui->errorLabel->show();
        return;
    }
    ui->errorLabel->hide();
    emit examinationReady(examination());
    QDialog::accept();
}

bool NewExaminationDialog::hasWorklist() const
{
    // True only when a DicomService was given and its settings name a worklist host.
    return m_dicom && !m_dicom->settings().worklistHost.isEmpty();
}

void NewExaminationDialog::openWorklist()
{
    if (!m_dicom)
        return;
    // A new dialog is created on each click and deletes itself when it closes. `refresh` runs
    // after `show`, so the window appears before it loads the worklist.
    auto *dialog = new WorklistDialog(m_dicom, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &WorklistDialog::picked, this, &NewExaminationDialog::applyWorklistItem);
    dialog->show();
    dialog->refresh();
}

// The sex items are renamed in place, which keeps their codes and the current selection.
void NewExaminationDialog::retranslate()
{
    setWindowTitle(tr("新建检查"));
    const QString names[] = {tr("未知"), ExaminationText::sex(QStringLiteral("M")),
                             ExaminationText::sex(QStringLiteral("F")),
                             ExaminationText::sex(QStringLiteral("O"))};
    for (int i = 0; i < 4; ++i)
        ui->sexCombo->setItemText(i, names[i]);
    if (m_fromWorklist) {
        QStringList parts;
        if (!m_worklistItem.accessionNumber.isEmpty())
            parts << tr("检查号 %1").arg(m_worklistItem.accessionNumber);
        if (!m_worklistItem.procedure.isEmpty())
            parts << m_worklistItem.procedure;
        ui->worklistLabel->setText(tr("来自工作列表") +
                                   (parts.isEmpty()
                                        ? QString()
                                        : QStringLiteral(": ") + parts.join(QStringLiteral(", "))));
        ui->worklistLabel->show();
    }
    // `isVisibleTo` checks the label itself, not the dialog, so a message that is shown gets
    // re-evaluated in the new language even while the dialog is hidden.
    if (ui->errorLabel->isVisibleTo(this))
        ui->errorLabel->setText(problem());
}

void NewExaminationDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // `retranslateUi` resets the texts from the form first, so `retranslate` has to run after
        // it, or the texts set from code would be overwritten.
        ui->retranslateUi(this);
        retranslate();
    }
    QDialog::changeEvent(event);
}
