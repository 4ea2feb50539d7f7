#pragma once

#include "ReportData.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <atomic>

// Writes a ReportData as a Word (DOCX) package. A failed write returns false
// and leaves the reason in lastError(); success leaves it as is.
class DocxWriter
{
    Q_DECLARE_TR_FUNCTIONS(DocxWriter)

public:
    // When cancel is given and turns true, the write stops before its next
    // step and leaves no file.
    bool write(const ReportData &data, const QString &filePath,
               const std::atomic_bool *cancel = nullptr);

    QString lastError() const { return m_lastError; }

private:
    // The package's word/document.xml.
    QByteArray documentXml(const ReportData &data) const;

    QString m_lastError;
};
