/*
 * Builds DICOM files for an examination with DCMTK: a VL endoscopic image from a QImage and an
 * encapsulated PDF document. Both writers first fill the patient, study, series, equipment and
 * request attributes through putCommon. putCommon routes the typed values through put and fitted
 * so that each one fits its attribute's VR. The writers then add the attributes of their own class
 * and the pixel or document data, and hand the result to save. save writes under a .part name and
 * renames, so a failure becomes a WriteFailed error naming the file.
 */
#include "DicomObjects.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

// A value as the attribute's VR can hold it. Typed text may carry a backslash,
// which would split it into two values, or be longer than a strict archive
// accepts; the PDF keeps the text as typed.
OFString fitted(const DcmTagKey &tag, const QString &value)
{
    // The VR comes from the tag's dictionary entry, so the rules below depend on the attribute and
    // not on the value.
    const DcmVR vr(DcmTag(tag).getEVR());
    QString text = value;
    const DcmEVR evr = vr.getEVR();
    // Only LT, ST and UT text is left as typed; for any other VR a backslash becomes '/' and each
    // character below 0x20 (a tab, a line break) becomes a space.
    if (evr != EVR_LT && evr != EVR_ST && evr != EVR_UT) {
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (QChar &c : text) {
            if (c.unicode() < 0x20)
                c = QLatin1Char(' ');
        }
    }
    // The limit counts bytes; cut at a whole character.
    const int limit = int(qMin<Uint32>(vr.getMaxValueLength(), 1u << 30));
    // The limit is capped at 2^30 above so it fits an int. With a limit of 64 and 30 characters of
    // three UTF-8 bytes each (90 bytes), length falls from 30 to 21, the first prefix whose
    // encoding (63 bytes) fits.
    int length = text.size();
    while (length > 0 && text.leftRef(length).toUtf8().size() > limit)
        --length;
    // A cut right after the first half of a surrogate pair would leave half a character, so that
    // half goes too.
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    // A value is only changed here when it was too long, and a warning names the attribute.
    if (length < text.size()) {
        qWarning() << "[DicomObjects] value shortened to fit" << DcmTag(tag).getTagName();
        text.truncate(length);
    }
    // Encoded as UTF-8, the character set putCommon declares with ISO_IR 192.
    return OFString(text.toUtf8().constData());
}

void put(DcmItem &d, const DcmTagKey &tag, const QString &value)
{
    // DCMTK replaces any element the item already holds for this tag.
    d.putAndInsertOFStringArray(tag, fitted(tag, value));
}

// The attributes the patient, study, series and equipment modules share.
void putCommon(DcmDataset &d, const ExamInfo &exam, const DicomObjects::Instance &instance,
               const char *sopClass, const char *modality)
{
    // Now is read once, so the creation stamp and every missing study or content time come from
    // the same instant.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime content = instance.contentTime.isValid() ? instance.contentTime : now;
    const QDate studyDate = exam.studyDate.isValid() ? exam.studyDate : now.date();
    const QTime studyTime = exam.studyTime.isValid() ? exam.studyTime : now.time();

    // UTF-8, matching the encoding fitted produces for every put value.
    d.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d.putAndInsertString(DCM_SOPClassUID, sopClass);
    put(d, DCM_SOPInstanceUID, instance.sopInstanceUid);
    put(d, DCM_StudyDate, studyDate.toString(QStringLiteral("yyyyMMdd")));
    put(d, DCM_StudyTime, studyTime.toString(QStringLiteral("hhmmss")));
    put(d, DCM_ContentDate, content.toString(QStringLiteral("yyyyMMdd")));
    put(d, DCM_ContentTime, content.toString(QStringLiteral("hhmmss.zzz")));
    put(d, DCM_InstanceCreationDate, now.toString(QStringLiteral("yyyyMMdd")));
    put(d, DCM_InstanceCreationTime, now.toString(QStringLiteral("hhmmss")));
    put(d, DCM_AccessionNumber, exam.accessionNumber);
    d.putAndInsertString(DCM_Modality, modality);
    d.putAndInsertString(DCM_Manufacturer, "Orvik");
    d.putAndInsertString(DCM_ManufacturerModelName, "Orvik Station");
    d.putAndInsertString(DCM_SoftwareVersions, ORVIK_VERSION);
    put(d, DCM_InstitutionName, exam.institution);
    put(d, DCM_InstitutionalDepartmentName, exam.department);
    // An empty station name falls back to the station's AE title.
    put(d, DCM_StationName, exam.stationName.isEmpty() ? exam.stationAeTitle : exam.stationName);
    put(d, DCM_ReferringPhysicianName, exam.referringPhysician);
    put(d, DCM_StudyDescription, exam.studyDescription);
    put(d, DCM_PatientName, exam.patientName);
    put(d, DCM_PatientID, exam.patientId);
    put(d, DCM_PatientBirthDate, exam.birthDate);
    put(d, DCM_PatientSex, exam.patientSex);
    // Unlike the other values, which are written even when empty, the age is left out entirely
    // when unknown.
    if (!exam.patientAge.isEmpty())
        put(d, DCM_PatientAge, exam.patientAge);
    put(d, DCM_StudyInstanceUID, exam.studyUid);
    put(d, DCM_SeriesInstanceUID, instance.seriesUid);
    // The same for every object of the study: the order's requested procedure
    // (what a worklist-driven archive expects), else the study's start.
    put(d, DCM_StudyID,
        !exam.requestedProcedureId.isEmpty()
            ? exam.requestedProcedureId.left(16)
            : QDateTime(studyDate, studyTime).toString(QStringLiteral("yyyyMMddhhmm")));
    // The numbers go in as decimal text.
    put(d, DCM_SeriesNumber, QString::number(instance.seriesNumber));
    put(d, DCM_InstanceNumber, QString::number(instance.instanceNumber));

    // The order the examination was done for, so the archive can tie the
    // objects to the worklist entry.
    if (!exam.requestedProcedureId.isEmpty() || !exam.scheduledStepId.isEmpty()) {
        // request stays null if the sequence item can't be found or made, hence both checks.
        DcmItem *request = nullptr;
        // Item 0, the first in the sequence, is created when the sequence or item is missing.
        if (d.findOrCreateSequenceItem(DCM_RequestAttributesSequence, request, 0).good() &&
            request) {
            // Only values that are known go into the request item.
            const auto putIfAny = [request](const DcmTagKey &tag, const QString &value) {
                if (!value.isEmpty())
                    put(*request, tag, value);
            };
            putIfAny(DCM_RequestedProcedureID, exam.requestedProcedureId);
            putIfAny(DCM_ScheduledProcedureStepID, exam.scheduledStepId);
            putIfAny(DCM_AccessionNumber, exam.accessionNumber);
            putIfAny(DCM_StudyInstanceUID, exam.studyUid);
            putIfAny(DCM_RequestedProcedureDescription, exam.studyDescription);
        }
    }
}

// Written beside the target and renamed into place, so a reader of the folder
// never meets half an object.
DicomError save(DcmFileFormat &format, const QString &path)
{
    // The partial file sits in the target's folder, so the rename stays within one file system.
    const QString partial = path + QStringLiteral(".part");
    const OFCondition cond =
        format.saveFile(QFile::encodeName(partial).constData(), EXS_LittleEndianExplicit);
    // QFile::rename fails when path already exists, so an existing file is not overwritten and the
    // save reports WriteFailed.
    if (cond.bad() || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        return DicomError::make(DicomError::WriteFailed, QFileInfo(path).fileName());
    }
    return {};
}

} // namespace

// The same UID that writeEndoscopicImage puts into SOP Class UID.
const char *DicomObjects::endoscopicImageClass()
{
    return UID_VLEndoscopicImageStorage;
}

// The same UID that writeEncapsulatedPdf puts into SOP Class UID.
const char *DicomObjects::encapsulatedPdfClass()
{
    return UID_EncapsulatedPDFStorage;
}

DicomError DicomObjects::writeEndoscopicImage(const ExamInfo &exam, const Instance &instance,
                                              const QImage &picture, const QString &path)
{
    // Three bytes per pixel in R, G, B order, matching SamplesPerPixel 3, RGB and planar
    // configuration 0 below; a null picture gives a null result.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // Rows and Columns are 16-bit values, so larger pictures can't be described.
    if (rgb.isNull() || rgb.width() > 65535 || rgb.height() > 65535)
        return DicomError::make(DicomError::WriteFailed, QFileInfo(path).fileName());

    DcmFileFormat format;
    DcmDataset &d = *format.getDataset();
    putCommon(d, exam, instance, UID_VLEndoscopicImageStorage, "ES");
    // A series attribute: a document's series has no place for it.
    put(d, DCM_PerformingPhysicianName, exam.doctor);
    // Endoscopic pictures have no side; the attribute is still expected, empty.
    d.putAndInsertString(DCM_Laterality, "");
    // Two values joined by the backslash separator, put directly because fitted would turn the
    // backslash into '/'.
    d.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
    d.putAndInsertString(DCM_PatientOrientation, "");
    d.putAndInsertString(DCM_LossyImageCompression, "00");
    put(d, DCM_AcquisitionDateTime,
        (instance.contentTime.isValid() ? instance.contentTime : QDateTime::currentDateTime())
            .toString(QStringLiteral("yyyyMMddhhmmss.zzz")));
    d.insertEmptyElement(DCM_AcquisitionContextSequence);
    d.putAndInsertUint16(DCM_SamplesPerPixel, 3);
    d.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    d.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rgb.height()));
    d.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(rgb.width()));
    d.putAndInsertUint16(DCM_BitsAllocated, 8);
    d.putAndInsertUint16(DCM_BitsStored, 8);
    d.putAndInsertUint16(DCM_HighBit, 7);
    d.putAndInsertUint16(DCM_PixelRepresentation, 0);

    // QImage pads its lines to four bytes; DICOM rows are packed.
    const size_t rowBytes = size_t(rgb.width()) * 3;
    std::vector<Uint8> pixels(rowBytes * size_t(rgb.height()));
    // For a width of 101, rowBytes is 303 while each QImage line takes 304 bytes; copying line by
    // line drops the pad byte.
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(pixels.data() + rowBytes * size_t(y), rgb.constScanLine(y), rowBytes);
    // The packed rows become the pixel data, 8 bits per sample.
    d.putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                             static_cast<unsigned long>(pixels.size()));
    return save(format, path);
}

DicomError DicomObjects::writeEncapsulatedPdf(const ExamInfo &exam, const Instance &instance,
                                              const QByteArray &pdf, const QString &title,
                                              const QString &path)
{
    DcmFileFormat format;
    DcmDataset &d = *format.getDataset();
    putCommon(d, exam, instance, UID_EncapsulatedPDFStorage, "DOC");
    // The date and time below differ from the image's in having no fraction of a second.
    d.putAndInsertString(DCM_ConversionType, "WSD");
    put(d, DCM_AcquisitionDateTime,
        (instance.contentTime.isValid() ? instance.contentTime : QDateTime::currentDateTime())
            .toString(QStringLiteral("yyyyMMddhhmmss")));
    d.putAndInsertString(DCM_BurnedInAnnotation, "YES");
    put(d, DCM_DocumentTitle, title);
    d.insertEmptyElement(DCM_ConceptNameCodeSequence);
    d.putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // The value is padded to an even length; the length attribute keeps the true size.
    d.putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(pdf.size()));
    // A PDF of 12345 bytes gives 12345 in the length attribute while the stored value is padded to
    // 12346.
    d.putAndInsertUint8Array(DCM_EncapsulatedDocument,
                             reinterpret_cast<const Uint8 *>(pdf.constData()),
                             static_cast<unsigned long>(pdf.size()));
    return save(format, path);
}

// Lets a data set built elsewhere carry the same shared attributes as the files written here.
void DicomObjects::putCommonAttributes(DcmDataset &dataset, const ExamInfo &exam,
                                       const Instance &instance, const char *sopClass,
                                       const char *modality)
{
    putCommon(dataset, exam, instance, sopClass, modality);
}
