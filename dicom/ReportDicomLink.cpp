/*
 * Adds DICOM tools to a report editor and turns each saved report into outbox objects for the
 * archive. One ExamSession is kept. Picking a worklist item starts it, useExamination binds it to
 * an examination, and otherwise a save for a different patient key starts a fresh one, so repeated
 * saves of one patient add to one study. onReportSaved obtains a PDF, gathers the optional extra
 * photos, hands everything to ReportExporter, records the examination's end and prompts the
 * sender. sendVideos later queues recordings into the same study, using the ExamInfo kept from the
 * last save.
 */
#include "ReportDicomLink.h"

#include "DicomService.h"
#include "DicomUid.h"
#include "ExamInfo.h"
#include "Outbox.h"
#include "OutboxSender.h"
#include "PdfWriter.h"
#include "ReportEditDialog.h"
#include "VideoSender.h"
#include "Worklist.h"
#include "WorklistDialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

ReportDicomLink::ReportDicomLink(DicomService *service, ReportEditDialog *editor,
                                 const QString &photoFolder)
    : QObject(editor), m_service(service), m_editor(editor), m_photoFolder(photoFolder)
{
    auto *tools = new QWidget(editor);
    tools->setObjectName(QStringLiteral("dicomTools"));
    // The rules select by the object names set below, so renaming those widgets drops their
    // colours.
    tools->setStyleSheet(QStringLiteral(
        "QCheckBox { color: white; } QLabel#outboxLabel { color: rgb(190, 190, 190); }"));
    auto *layout = new QGridLayout(tools);
    layout->setContentsMargins(0, 0, 0, 0);
    m_worklistButton = new QPushButton(tools);
    m_worklistButton->setObjectName(QStringLiteral("worklistBtn"));
    m_worklistButton->setMinimumSize(140, 44);
    m_extraPhotos = new QCheckBox(tools);
    m_extraPhotos->setObjectName(QStringLiteral("sendOtherPhotosBox"));
    m_status = new QLabel(tools);
    m_status->setObjectName(QStringLiteral("outboxLabel"));
    m_status->setWordWrap(true);
    layout->addWidget(m_worklistButton, 0, 0);
    layout->addWidget(m_extraPhotos, 0, 1);
    // The status line spans both columns of the second row, under the button and the box.
    layout->addWidget(m_status, 1, 0, 1, 2);
    editor->addTool(tools);

    connect(m_worklistButton, &QPushButton::clicked, this, &ReportDicomLink::openWorklist);
    connect(editor, &ReportEditDialog::reportSaved, this, &ReportDicomLink::onReportSaved);
    connect(service, &DicomService::statusChanged, this, &ReportDicomLink::showStatus);
    // The filter exists only to catch the editor's language changes.
    editor->installEventFilter(this);
    retranslate();
}

bool ReportDicomLink::eventFilter(QObject *watched, QEvent *event)
{
    // The event is always passed on; the filter only reacts to it.
    if (watched == m_editor && event->type() == QEvent::LanguageChange)
        retranslate();
    return QObject::eventFilter(watched, event);
}

void ReportDicomLink::retranslate()
{
    m_worklistButton->setText(tr("工作列表"));
    m_extraPhotos->setText(tr("同时发送未放入报告的照片"));
    showStatus();
}

void ReportDicomLink::showStatus()
{
    m_status->setText(m_service->outboxText());
}

// For example, name "Li" with case number " 123 " gives "123", and a blank case number gives "Li".
// Two saves with the same name and no record number therefore count as the same patient.
QString ReportDicomLink::patientKey(const QString &name, const QString &caseNo)
{
    // The record number identifies the patient; the name only when there is none.
    return caseNo.trimmed().isEmpty() ? name.trimmed() : caseNo.trimmed();
}

void ReportDicomLink::openWorklist()
{
    // Created on first use. The QPointer turns null if the dialog is destroyed, and a new one is
    // then made.
    if (!m_dialog) {
        m_dialog = new WorklistDialog(m_service, m_editor);
        connect(m_dialog, &WorklistDialog::picked, this, &ReportDicomLink::applyWorklistItem);
    }
    m_dialog->show();
    m_dialog->raise();
    // The list is refreshed on every opening, not only the first.
    m_dialog->refresh();
}

void ReportDicomLink::applyWorklistItem(const WorklistItem &item)
{
    QString sex;
    // Only the codes M, F and O are mapped; any other code leaves the sex empty.
    if (item.sex == QLatin1String("M"))
        sex = tr("男");
    else if (item.sex == QLatin1String("F"))
        sex = tr("女");
    else if (item.sex == QLatin1String("O"))
        sex = tr("其他");
    const int years = ExamInfo::ageInYears(item.birthDate, QDate::currentDate());
    // The name keeps its components, so what the form shows is what the archive gets.
    const QString name = item.dicomName.isEmpty() ? item.patientName : item.dicomName;
    // A negative age from ageInYears leaves the age field empty.
    m_editor->setPatient(name, sex, years >= 0 ? QString::number(years) : QString(),
                         item.patientId);

    // The form is still filled, but a bound examination keeps its session and study.
    if (m_examinationBound)
        return;
    // The study starts now, when the patient is picked, not when the previous one ended.
    m_session = ExamSession::fromWorklist(item, QDateTime::currentDateTime());
    // The key is built the same way onReportSaved builds it from the form, so saving the form as
    // filled keeps this session instead of starting another.
    m_session.patientKey = patientKey(name, item.patientId);
    qDebug() << "[ReportDicomLink] 已选择工作列表患者:" << item.patientId << item.accessionNumber;
}

void ReportDicomLink::useExamination(const ExamSession &session)
{
    m_session = session;
    // Nothing in this link unbinds the editor again.
    m_examinationBound = true;
}

void ReportDicomLink::onReportSaved(const ReportData &data, const QString &path)
{
    const DicomSettings settings = m_service->settings();
    // Without an archive host nothing is exported and the session is left untouched.
    if (settings.archiveHost.isEmpty()) {
        qDebug() << "[ReportDicomLink] 未设置存档，报告不发送";
        return;
    }

    // Another patient means another examination, and so another study.
    const QString key = patientKey(data.patientName, data.caseNo);
    if (!m_examinationBound && m_session.patientKey != key) {
        // The fresh session has only a key and a start time; the exporter gives it new study and
        // series UIDs.
        m_session = ExamSession();
        m_session.patientKey = key;
        m_session.started = QDateTime::currentDateTime();
    }

    QByteArray pdf;
    if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        QFile file(path);
        // If the file cannot be opened, pdf stays empty and the warning below reports it.
        if (file.open(QIODevice::ReadOnly))
            pdf = file.readAll();
    } else {
        // A Word report still reaches the archive, as the PDF of the same data.
        QTemporaryDir scratch;
        PdfWriter writer;
        const QString pdfPath = scratch.filePath(QStringLiteral("report.pdf"));
        QFile file(pdfPath);
        if (writer.write(data, pdfPath) && file.open(QIODevice::ReadOnly))
            pdf = file.readAll();
    }

    // An examination's own photos are those since it started; without one, those
    // since the previous examination was sent.
    const QDateTime since =
        m_examinationBound ? m_session.started : m_service->lastExaminationEnd();
    const QStringList extra = m_extraPhotos->isChecked()
                                  ? ReportExporter::photosSince(m_photoFolder, since)
                                  : QStringList();
    Outbox outbox(m_service->sender()->folder());
    const ReportExporter::Result result =
        ReportExporter::exportReport(data, pdf, extra, m_session, settings, outbox);
    m_exam = ReportExporter::examInfo(data, m_session, settings);
    // Set even when exporting partly failed, so the next unbound save picks extra photos from this
    // moment on.
    m_service->setLastExaminationEnd(QDateTime::currentDateTime());
    m_service->sender()->sendNow();
    showStatus();
    qDebug() << "[ReportDicomLink] 已放入发送队列:" << result.files.size();

    // The objects that were written are already queued; the warning only tells what is missing.
    if (pdf.isEmpty() || result.error.isError()) {
        const QString reason =
            result.error.isError() ? result.error.text() : tr("报告 PDF 无法读取");
        QMessageBox::warning(m_editor, tr("PACS"), tr("检查未能完整放入发送队列: %1").arg(reason),
                             QMessageBox::Ok);
    }
}

int ReportDicomLink::sendVideos(const QStringList &recordings)
{
    const DicomSettings settings = m_service->settings();
    // With no study UID there is no study to add the recordings to yet.
    if (!settings.sendVideos || settings.archiveHost.isEmpty() || m_session.studyUid.isEmpty())
        return 0;
    int queued = 0;
    for (const QString &recording : recordings) {
        if (m_session.sentVideos.contains(recording))
            continue;
        // The video series is made with the first recording and reused by later calls.
        if (m_session.videoSeriesUid.isEmpty())
            m_session.videoSeriesUid = DicomUid::make(settings.uidRoot);
        DicomObjects::Instance instance;
        instance.seriesUid = m_session.videoSeriesUid;
        // Series 3 follows the pictures (1) and the reports (2) that the exporter numbers.
        instance.seriesNumber = 3;
        instance.instanceNumber = ++m_session.videoCount;
        instance.sopInstanceUid = DicomUid::make(settings.uidRoot);
        // Each item carries m_exam as the last save left it. The recording counts as sent once it
        // is queued, whatever its conversion later does.
        m_service->videos()->queue({recording, m_exam, instance});
        m_session.sentVideos.insert(recording);
        ++queued;
    }
    if (queued > 0)
        qDebug() << "[ReportDicomLink] 录像已排队转换:" << queued;
    return queued;
}
