#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// What every object of one examination says about the patient and the study,
// in DICOM's own value formats (sex M/F/O, age as "045Y", dates yyyyMMdd).
struct ExamInfo
{
    QString patientName;
    QString patientId;
    QString patientSex;
    QString patientAge;
    QString birthDate;
    QString studyUid;
    QString accessionNumber;
    QDate studyDate;
    QTime studyTime;
    QString doctor;
    QString department;
    QString institution;
    QString stationAeTitle;
    QString stationName; // empty: the AE title
    QString studyDescription;
    // The worklist's order; all empty for a patient typed by hand.
    QString referringPhysician;
    QString requestedProcedureId;
    QString scheduledStepId;

    // "男"/"女", "M"/"F", "male"/"female" (any case) and the like; empty when unknown.
    static QString dicomSex(const QString &typed);
    // "45", "45岁", "45 years", "3个月", "3 months", "045Y": an age string, or empty.
    static QString dicomAge(const QString &typed);
    // Whole years between birth and the day, or -1 when the birth date is not usable.
    static int ageInYears(const QDate &birth, const QDate &day);
};
