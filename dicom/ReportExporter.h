#pragma once

#include "DicomError.h"
#include "ExamInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ReportData.h"
#include "StationSettings.h"

class Outbox;
struct WorklistItem;

// One examination as the archive sees it: one study, a series of pictures and
// a series of reports. Kept across saves of the same patient so a second save
// adds to the study instead of starting another, and a picture already sent
// is not sent again.
struct ExamSession
{
    QDateTime started;
    QString patientKey; // name and record number the session belongs to
    // The name as the worklist or the examination has it ("SMITH^JOHN"); the
    // archive gets it in that form while the typed name still reads the same.
    QString dicomName;
    QString studyUid;
    QString accessionNumber;
    QString birthDate;
    QString procedure;
    QString referringPhysician;
    QString requestedProcedureId;
    QString scheduledStepId;
    QTime studyTime;
    QString imageSeriesUid;
    QString reportSeriesUid;
    QHash<QByteArray, QString> sentPictures; // picture digest -> SOP instance UID
    int imageCount = 0;
    int reportCount = 0;
    QString videoSeriesUid;
    QSet<QString> sentVideos; // recordings queued already
    int videoCount = 0;

    static QString keyOf(const QString &name, const QString &caseNo);
    // "SMITH^JOHN" as a person reads it: "SMITH JOHN" (the alphabetic group only).
    static QString readableName(const QString &dicomName);
    // A session for a patient picked from the worklist: its study and accession number.
    static ExamSession fromWorklist(const WorklistItem &item, const QDateTime &started);
    // The session of an examination the station opened at `started`: the study is
    // dated from then, whenever the report is saved. `worklist` is what the
    // examination kept of its worklist entry (the keys NewExaminationDialog writes).
    static ExamSession forExamination(const QDateTime &started, const QString &dicomName,
                                      const QString &studyUid, const QString &accessionNumber,
                                      const QDate &birthDate,
                                      const QJsonObject &worklist = QJsonObject());
};

// Turns a saved report into the examination's DICOM objects in the outbox.
class ReportExporter
{
public:
    struct Result
    {
        QStringList files; // written into the outbox
        DicomError error;  // the first failure; the other objects were still written
    };

    static ExamInfo examInfo(const ReportData &data, const ExamSession &session,
                             const DicomSettings &settings);

    // The report's pictures, the PDF and any extra photos (skipping pictures this
    // session already sent) become objects of the session's study.
    static Result exportReport(const ReportData &data, const QByteArray &pdf,
                               const QStringList &extraPhotos, ExamSession &session,
                               const DicomSettings &settings, Outbox &outbox);

    // When a picture was taken: the time a file-read picture carries (see
    // ReportData::captureTimeKey), else invalid.
    static QDateTime captureTime(const QImage &picture);
    // Photos in `photoFolder`/yyyyMMdd taken since `since`, oldest first.
    static QStringList photosSince(const QString &photoFolder, const QDateTime &since);
};
