#pragma once

#include "ReportData.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

// Turns a ReportData into a Word (DOCX) or PDF file. A writer that fails
// returns false and leaves the reason in lastError(); success leaves it as is.
class DocumentGenerator : public QObject
{
    Q_OBJECT

public:
    explicit DocumentGenerator(QObject *parent = nullptr);

    bool generateDocx(const ReportData &data, const QString &filePath);
    QByteArray generateDocxXml(const ReportData &data);
    bool generatePdf(const ReportData &data, const QString &filePath);

    // Writes a ZIP archive of stored (uncompressed) entries in list order,
    // replacing any file at zipPath.
    bool createZip(const QString &zipPath, const QList<QPair<QString, QByteArray>> &files);

    QString lastError() const { return m_lastError; }

private:
    QString m_lastError;
};
