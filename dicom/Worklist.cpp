/*
 * Builds and runs a Modality Worklist C-FIND for one day's ES procedures at this station's AE
 * title. Each answer becomes a WorklistItem, and each missing or malformed attribute is recorded
 * by keyword in `problems` rather than the answer being dropped. query() blocks on the association
 * and sorts the answers by scheduled time. start() runs query() through a DicomJob and emits
 * finished back on this object's thread.
 */
#include "Worklist.h"

#include "DicomUid.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDebug>

namespace {

// Missing or unreadable attributes give an empty string. Padding is trimmed, and several values
// come back joined by backslashes.
QString text(DcmItem &item, const DcmTagKey &tag)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromUtf8(value.c_str()).trimmed();
}

} // namespace

WorklistItem WorklistItem::fromDataset(DcmDataset &answer)
{
    WorklistItem item;
    // Answers in another character set are turned into UTF-8; one that cannot be
    // converted is read as it is and named.
    if (answer.convertToUTF8().bad())
        item.problems << QStringLiteral("SpecificCharacterSet");

    // text() decodes as UTF-8, so the conversion above must come first.
    QString name = text(answer, DCM_PatientName);
    // Only the alphabetic group of a person name is shown (before the first '=').
    name = name.section(QLatin1Char('='), 0, 0);
    // "Family^Given^^Dr" keeps dicomName as it is and gives patientName "Family Given Dr", since
    // empty components are skipped.
    item.dicomName = name.trimmed();
    item.patientName = name.split(QLatin1Char('^'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (item.patientName.isEmpty())
        item.problems << QStringLiteral("PatientName");
    item.patientId = text(answer, DCM_PatientID);
    if (item.patientId.isEmpty())
        item.problems << QStringLiteral("PatientID");

    item.birthDateText = text(answer, DCM_PatientBirthDate);
    // An empty date is no problem; an unparsable one is kept as text and named.
    item.birthDate = QDate::fromString(item.birthDateText, QStringLiteral("yyyyMMdd"));
    if (!item.birthDateText.isEmpty() && !item.birthDate.isValid())
        item.problems << QStringLiteral("PatientBirthDate");

    // Upper-cased, so "m" is accepted as M.
    const QString sex = text(answer, DCM_PatientSex).toUpper();
    if (sex == QLatin1String("M") || sex == QLatin1String("F") || sex == QLatin1String("O"))
        item.sex = sex;
    else if (!sex.isEmpty())
        item.problems << QStringLiteral("PatientSex");

    item.accessionNumber = text(answer, DCM_AccessionNumber);
    const QString uid = text(answer, DCM_StudyInstanceUID);
    // An invalid UID leaves studyUid empty and is named.
    if (DicomUid::isValid(uid))
        item.studyUid = uid;
    else
        item.problems << QStringLiteral("StudyInstanceUID");

    item.procedure = text(answer, DCM_RequestedProcedureDescription);
    item.referringPhysician = text(answer, DCM_ReferringPhysicianName);
    item.requestedProcedureId = text(answer, DCM_RequestedProcedureID);
    DcmItem *step = nullptr;
    // Only the first scheduled step is read.
    if (answer.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good() && step) {
        item.scheduledDate = text(*step, DCM_ScheduledProcedureStepStartDate);
        const QString time = text(*step, DCM_ScheduledProcedureStepStartTime);
        // "093000.00" is cut to "0930" and shown as "09:30". Text that doesn't parse is kept as
        // sent and still used when sorting.
        const QTime parsed = QTime::fromString(time.left(4), QStringLiteral("hhmm"));
        item.scheduledTime = parsed.isValid() ? parsed.toString(QStringLiteral("hh:mm")) : time;
        if (!time.isEmpty() && !parsed.isValid())
            item.problems << QStringLiteral("ScheduledProcedureStepStartTime");
        // Falls back to the step's description when the requested procedure has none.
        if (item.procedure.isEmpty())
            item.procedure = text(*step, DCM_ScheduledProcedureStepDescription);
        item.scheduledStepId = text(*step, DCM_ScheduledProcedureStepID);
    }
    return item;
}

WorklistQuery::WorklistQuery(QObject *parent) : QObject(parent)
{
    // Registered so WorklistResult can travel through queued signal connections.
    qRegisterMetaType<WorklistResult>();
}

WorklistResult WorklistQuery::query(const DicomPeer &worklist, const QString &stationAeTitle,
                                    const QDate &day, int timeoutSeconds, DicomCancel *cancel)
{
    WorklistResult result;
    DcmDataset query;
    // Asks for UTF-8 answers; fromDataset still converts any that come in another character set.
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // Empty elements are return keys: the worklist fills them in each answer.
    for (const DcmTagKey &key :
         {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex, DCM_AccessionNumber,
          DCM_StudyInstanceUID, DCM_RequestedProcedureDescription, DCM_RequestedProcedureID,
          DCM_ReferringPhysicianName})
        query.insertEmptyElement(key);
    DcmItem *step = nullptr;
    query.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
    // Matching keys: modality ES, this station's AE title and the day; the empty elements below
    // are return keys.
    step->putAndInsertString(DCM_Modality, "ES");
    step->putAndInsertString(DCM_ScheduledStationAETitle, stationAeTitle.toLatin1().constData());
    step->putAndInsertString(DCM_ScheduledProcedureStepStartDate,
                             day.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    step->insertEmptyElement(DCM_ScheduledProcedureStepStartTime);
    step->insertEmptyElement(DCM_ScheduledProcedureStepDescription);
    step->insertEmptyElement(DCM_ScheduledProcedureStepID);

    DicomAssociation association(worklist, stationAeTitle, timeoutSeconds, cancel);
    association.propose(UID_FINDModalityWorklistInformationModel);
    // If the association fails, the result has the error and no items.
    result.error = association.open();
    if (result.error.isError())
        return result;
    // Called once per answer; a malformed item is counted and still kept.
    result.error = association.find(UID_FINDModalityWorklistInformationModel, query,
                                    [&result](std::unique_ptr<DcmDataset> answer) {
                                        WorklistItem item = WorklistItem::fromDataset(*answer);
                                        if (!item.problems.isEmpty())
                                            ++result.malformed;
                                        result.items.append(item);
                                    });
    // Closed whether or not the find succeeded, and items received before a failure stay in the
    // result.
    association.close();
    // Stable, so items with equal times (two empty times, for example) keep the order the archive
    // sent.
    std::stable_sort(result.items.begin(), result.items.end(),
                     [](const WorklistItem &a, const WorklistItem &b) {
                         return a.scheduledTime < b.scheduledTime;
                     });
    return result;
}

void WorklistQuery::start(const DicomPeer &worklist, const QString &stationAeTitle,
                          const QDate &day, int timeoutSeconds)
{
    const bool started =
        m_job.start([this, worklist, stationAeTitle, day, timeoutSeconds](DicomCancel &cancel) {
            const WorklistResult result =
                query(worklist, stationAeTitle, day, timeoutSeconds, &cancel);
            // Runs on this object's thread, and only while it exists.
            return std::function<void()>([this, result] {
                m_running = false;
                emit finished(result);
            });
        });
    // m_running is set only when the job was accepted, and cleared when the finishing closure
    // runs.
    if (started)
        m_running = true;
}

bool WorklistQuery::isRunning() const
{
    return m_running;
}
