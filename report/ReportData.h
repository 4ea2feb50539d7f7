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
    QList<QImage> images;
    // One caption per entry of images, same order.
    QStringList imageCaptions;
};
