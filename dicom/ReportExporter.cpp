/*
 * Builds an examination's DICOM objects in the outbox and the session data that ties successive
 * saves together. ExamSession's factories fill a session from a worklist item or from an
 * examination the station opened. examInfo merges form fields, session and settings into the
 * ExamInfo every object carries. exportReport fills in missing UIDs, writes each new picture and
 * the PDF to paths from outbox.newPath, and records in the session what it wrote. Pictures are
 * matched by a content digest, so a picture repeated in a later report of the same session is
 * skipped.
 */
#include "ReportExporter.h"

#include "DicomObjects.h"
#include "DicomUid.h"
#include "Outbox.h"
#include "Worklist.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace {

QByteArray digest(const QImage &picture)
{
    // Converting first makes the same picture in different formats hash alike.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QByteArray size =
        QByteArray::number(rgb.width()) + 'x' + QByteArray::number(rgb.height());
    // The size is hashed too, so a 2x1 and a 1x2 picture with the same six bytes still differ.
    hash.addData(size);
    for (int y = 0; y < rgb.height(); ++y)
        hash.addData(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    return hash.result();
}

} // namespace

QString ExamSession::keyOf(const QString &name, const QString &caseNo)
{
    // For example, "Li" and "123" give "Li\n123".
    return name.trimmed() + QLatin1Char('\n') + caseNo.trimmed();
}

ExamSession ExamSession::fromWorklist(const WorklistItem &item, const QDateTime &started)
{
    ExamSession session;
    session.started = started;
    session.studyUid = item.studyUid;
    session.accessionNumber = item.accessionNumber;
    session.birthDate =
        item.birthDate.isValid() ? item.birthDate.toString(QStringLiteral("yyyyMMdd")) : QString();
    session.procedure = item.procedure;
    session.dicomName = item.dicomName;
    session.referringPhysician = item.referringPhysician;
    session.requestedProcedureId = item.requestedProcedureId;
    session.scheduledStepId = item.scheduledStepId;
    return session;
}

QString ExamSession::readableName(const QString &dicomName)
{
    // The first '='-separated group is split on '^' with empty parts dropped, so "SMITH^JOHN^^^"
    // reads "SMITH JOHN".
    return dicomName.section(QLatin1Char('='), 0, 0)
        .split(QLatin1Char('^'), Qt::SkipEmptyParts)
        .join(QLatin1Char(' '))
        .trimmed();
}

ExamSession ExamSession::forExamination(const QDateTime &started, const QString &dicomName,
                                        const QString &studyUid, const QString &accessionNumber,
                                        const QDate &birthDate, const QJsonObject &worklist)
{
    ExamSession session;
    session.started = started;
    session.dicomName = dicomName;
    // A valid studyTime is what examInfo takes as the sign of an examination the station opened.
    session.studyTime = started.time();
    session.studyUid = studyUid;
    session.accessionNumber = accessionNumber;
    session.birthDate =
        birthDate.isValid() ? birthDate.toString(QStringLiteral("yyyyMMdd")) : QString();
    const auto sent = [&worklist](const char *key) {
        // A key the examination did not keep gives an empty string.
        return worklist.value(QLatin1String(key)).toString();
    };
    session.procedure = sent("procedure");
    session.referringPhysician = sent("referringPhysician");
    session.requestedProcedureId = sent("requestedProcedureId");
    session.scheduledStepId = sent("scheduledStepId");
    return session;
}

ExamInfo ReportExporter::examInfo(const ReportData &data, const ExamSession &session,
                                  const DicomSettings &settings)
{
    ExamInfo exam;
    exam.patientName = data.patientName.trimmed();
    // The typed name is replaced by the DICOM form only while it still reads the same. With
    // dicomName "SMITH^JOHN", a typed "SMITH JOHN" becomes "SMITH^JOHN", while a typed "SMITH J"
    // stays as typed.
    if (!session.dicomName.isEmpty() &&
        (exam.patientName == session.dicomName ||
         exam.patientName == ExamSession::readableName(session.dicomName)))
        exam.patientName = session.dicomName;
    exam.patientId = data.caseNo.trimmed();
    exam.patientSex = ExamInfo::dicomSex(data.gender);
    exam.patientAge = ExamInfo::dicomAge(data.age);
    exam.birthDate = session.birthDate;
    exam.studyUid = session.studyUid;
    exam.accessionNumber = session.accessionNumber;
    const QDate typed = QDate::fromString(data.examDate.trimmed(), QStringLiteral("yyyy-MM-dd"));
    // An examination the station opened dates its study itself; otherwise the
    // form's date says which day it was.
    exam.studyDate =
        session.studyTime.isValid() || !typed.isValid() ? session.started.date() : typed;
    exam.studyTime = session.studyTime.isValid() ? session.studyTime : session.started.time();
    exam.doctor = data.doctor.trimmed();
    exam.department = data.dept.trimmed();
    exam.institution = settings.institution;
    exam.stationAeTitle = settings.stationAeTitle;
    exam.stationName = settings.stationName;
    // The worklist's procedure takes priority; the report title is used only without one.
    exam.studyDescription = session.procedure.isEmpty() ? data.title : session.procedure;
    exam.referringPhysician = session.referringPhysician;
    exam.requestedProcedureId = session.requestedProcedureId;
    exam.scheduledStepId = session.scheduledStepId;
    return exam;
}

ReportExporter::Result ReportExporter::exportReport(const ReportData &data, const QByteArray &pdf,
                                                    const QStringList &extraPhotos,
                                                    ExamSession &session,
                                                    const DicomSettings &settings, Outbox &outbox)
{
    Result result;
    // Filled in place in the caller's session, so later saves reuse this start time and these
    // UIDs.
    if (!session.started.isValid())
        session.started = QDateTime::currentDateTime();
    if (session.studyUid.isEmpty())
        session.studyUid = DicomUid::make(settings.uidRoot);
    if (session.imageSeriesUid.isEmpty())
        session.imageSeriesUid = DicomUid::make(settings.uidRoot);
    if (session.reportSeriesUid.isEmpty())
        session.reportSeriesUid = DicomUid::make(settings.uidRoot);
    // Built after the UIDs exist, so every object names the same study.
    const ExamInfo exam = examInfo(data, session, settings);

    const auto fail = [&result](const DicomError &error) {
        qWarning() << "[ReportExporter] 生成对象失败:" << error.text();
        // Every failure is logged, but only the first is kept in the result; export carries on
        // after it.
        if (!result.error.isError())
            result.error = error;
    };
    const auto addPicture = [&](const QImage &picture, const QDateTime &taken) {
        const QByteArray key = digest(picture);
        // A picture already in this session is skipped; this covers report pictures and extra
        // photos alike.
        if (session.sentPictures.contains(key))
            return;
        DicomObjects::Instance instance;
        instance.seriesUid = session.imageSeriesUid;
        instance.seriesNumber = 1;
        // imageCount grows only after a successful write, so a failed picture does not use up an
        // instance number and is tried again on the next save.
        instance.instanceNumber = session.imageCount + 1;
        instance.sopInstanceUid = DicomUid::make(settings.uidRoot);
        instance.contentTime = taken;
        const QString path = outbox.newPath();
        const DicomError error = DicomObjects::writeEndoscopicImage(exam, instance, picture, path);
        if (error.isError())
            return fail(error);
        session.sentPictures.insert(key, instance.sopInstanceUid);
        ++session.imageCount;
        result.files << path;
    };

    for (const QImage &picture : data.images)
        addPicture(picture, captureTime(picture));
    for (const QString &file : extraPhotos) {
        const QImage picture(file);
        // An unreadable extra photo is noted as an error and the remaining files are still
        // exported.
        if (picture.isNull())
            fail(DicomError::make(DicomError::FileUnreadable, QFileInfo(file).fileName()));
        else
            addPicture(picture, QFileInfo(file).lastModified());
    }

    // The PDF is not deduplicated: each save adds another report instance, numbered 1, 2, 3 within
    // the session.
    if (!pdf.isEmpty()) {
        DicomObjects::Instance instance;
        instance.seriesUid = session.reportSeriesUid;
        instance.seriesNumber = 2;
        instance.instanceNumber = ++session.reportCount;
        instance.sopInstanceUid = DicomUid::make(settings.uidRoot);
        const QString path = outbox.newPath();
        const DicomError error =
            DicomObjects::writeEncapsulatedPdf(exam, instance, pdf, data.title, path);
        if (error.isError())
            fail(error);
        else
            result.files << path;
    }
    return result;
}

QDateTime ReportExporter::captureTime(const QImage &picture)
{
    // Without the text key or with an unparsable value, the result is invalid.
    return QDateTime::fromString(picture.text(ReportData::captureTimeKey()), Qt::ISODateWithMs);
}

QStringList ReportExporter::photosSince(const QString &photoFolder, const QDateTime &since)
{
    // Only today's folder is searched, so photos taken before midnight are not found after it.
    const QDir day(
        QDir(photoFolder)
            .filePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd"))));
    QFileInfoList found;
    for (const QFileInfo &info :
         day.entryInfoList({QStringLiteral("*.bmp"), QStringLiteral("*.jpg"),
                            QStringLiteral("*.jpeg"), QStringLiteral("*.png")},
                           QDir::Files, QDir::Time | QDir::Reversed)) {
        // An invalid `since` takes every photo in today's folder.
        if (!since.isValid() || info.lastModified() >= since)
            found << info;
    }
    QStringList paths;
    for (const QFileInfo &info : found)
        paths << info.absoluteFilePath();
    return paths;
}
