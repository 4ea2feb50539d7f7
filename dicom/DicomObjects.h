#pragma once

#include "DicomError.h"
#include "ExamInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

class DcmDataset;

// Builds the examination's DICOM objects and writes each as a DICOM file
// (Explicit VR Little Endian, character set ISO_IR 192 so Chinese names survive).
class DicomObjects
{
public:
    struct Instance
    {
        QString seriesUid;
        QString sopInstanceUid;
        int seriesNumber = 1;
        int instanceNumber = 1;
        // When the picture was taken or the document made; invalid: now.
        QDateTime contentTime;
    };

    // A picture as VL Endoscopic Image, modality ES, 8-bit RGB.
    static DicomError writeEndoscopicImage(const ExamInfo &exam, const Instance &instance,
                                           const QImage &picture, const QString &path);
    // A PDF as Encapsulated PDF, modality DOC.
    static DicomError writeEncapsulatedPdf(const ExamInfo &exam, const Instance &instance,
                                           const QByteArray &pdf, const QString &title,
                                           const QString &path);

    // The patient, study, series and equipment attributes every object carries.
    static void putCommonAttributes(DcmDataset &dataset, const ExamInfo &exam,
                                    const Instance &instance, const char *sopClass,
                                    const char *modality);

    static const char *endoscopicImageClass();
    static const char *encapsulatedPdfClass();
};
