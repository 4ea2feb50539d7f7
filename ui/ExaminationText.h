#pragma once

#include "RecordTypes.h"

#include <QCoreApplication>
#include <QString>

// How the examination windows show a patient: readable, in the window's language,
// never changing what is stored.
class ExaminationText
{
    Q_DECLARE_TR_FUNCTIONS(ExaminationText)

public:
    // A DICOM person name with its components as words: "SMITH^JOHN" reads "SMITH JOHN";
    // only the alphabetic group (before the first '=') is shown.
    static QString readableName(const QString &dicomName);
    // "男", "女", "其他", or empty when not known.
    static QString sex(const QString &code);
    // The age on `day`: from the birth date when known, else the given DICOM age ("045Y").
    static QString age(const records::Patient &patient, const QDate &day);
    // "mm:ss" (hours added when needed).
    static QString duration(qint64 milliseconds);
};
