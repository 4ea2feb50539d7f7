#pragma once

#include "ReportData.h"

#include <QCoreApplication>
#include <QString>

// Writes a ReportData as an A4 PDF. Safe to call from any thread; the
// pictures are encoded on threads of its own. A failed write returns false and
// leaves the reason in lastError(); success leaves it as is.
class PdfWriter
{
    Q_DECLARE_TR_FUNCTIONS(PdfWriter)

public:
    bool write(const ReportData &data, const QString &filePath);

    QString lastError() const { return m_lastError; }

private:
    QString m_lastError;
};
