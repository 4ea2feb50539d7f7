#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// One examination report as the editor collects it and the writers print it.
// Texts are kept exactly as typed.
struct ReportData
{
    QString title = QStringLiteral("内窥镜检查报告单");
    QString patientName;
    QString gender;
    QString age;
    QString caseNo;
    QString phone;
    QString dept;
    QString bedNo;
    QString examDate;
    QString doctor;
    QString device;
    QString findings;
    QString diagnosis;
    QString conclusion;
    // A picture read from a file carries the file's time as text under
    // captureTimeKey() (ISO 8601): when the photo was taken.
    QList<QImage> images;
    // One caption per entry of images, same order.
    QStringList imageCaptions;

    // The name as the printed report shows it: the components of a DICOM name
    // ("Family^Given", as the worklist sends it and the form keeps it) apart by
    // a space.
    QString printedName() const
    {
        QString name = patientName;
        while (name.endsWith(QLatin1Char('^')))
            name.chop(1);
        return name.replace(QLatin1Char('^'), QLatin1Char(' '));
    }

    static QString captureTimeKey() { return QStringLiteral("CaptureTime"); }
};
