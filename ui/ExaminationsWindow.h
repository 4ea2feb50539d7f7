#pragma once

#include "RecordTypes.h"

#include <QAtomicInt>
#include <QMutex>
#include <QWidget>

#include <memory>

class CaptureStrip;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QThread;

namespace records {
class StationDatabase;
}

// Past examinations: found by name, patient ID and a range of days, each with its
// captures and reports; sent to the archive again, given a day's unassigned
// captures, or copied onto a stick (on a thread of this window's own).
class ExaminationsWindow : public QWidget
{
    Q_OBJECT

public:
    enum class ExportKind
    {
        Complete,
        Anonymised, // no name, no patient ID, no report
    };

    explicit ExaminationsWindow(records::StationDatabase *database, QWidget *parent = nullptr);
    // Stops an export in progress, waiting for it a bounded time.
    ~ExaminationsWindow() override;

    qint64 selectedExamination() const;
    // Selects the examination's row when the last search found it.
    bool selectExamination(qint64 examinationId);
    QList<records::Examination> results() const { return m_results; }
    CaptureStrip *captureStrip() const { return m_strip; }
    bool isExporting() const { return m_exportThread != nullptr; }
    records::ExportResult lastExport() const { return m_lastExport; }

public slots:
    // Searches with the fields' values and shows what was found, newest first; the
    // selected examination stays selected when it is found again.
    void search();
    // Reads the selected examination's captures and reports again.
    void refreshSelected();
    // Copies the selected examination into `folder` (see records::exportExamination).
    void exportTo(const QString &folder, ExportKind kind = ExportKind::Complete);
    // Asks, then gives that day's unassigned captures to the selected examination.
    void assignUnassigned(const QDate &day);

signals:
    void sendToArchiveRequested(qint64 examinationId);
    void capturesAssigned(qint64 examinationId, int count);
    void exportFinished(bool ok);

protected:
    void changeEvent(QEvent *event) override;
    // Searches again each time the window is opened.
    void showEvent(QShowEvent *event) override;

private:
    void buildTable();
    void selectionChanged();
    void chooseExportFolder(ExportKind kind);
    void openReport();
    void exportDone(const records::ExportResult &result);
    void showExportResult();
    void retranslate();

    records::StationDatabase *m_database;
    QList<records::Examination> m_results;
    records::ExportResult m_lastExport;
    bool m_exported = false;

    // The export's stop flag and its way back, shared with its thread: a thread given
    // up on when the window goes finds no window to answer.
    struct ExportLink
    {
        QAtomicInt stop;
        QMutex mutex;
        ExaminationsWindow *owner = nullptr;
    };
    QThread *m_exportThread = nullptr;
    std::shared_ptr<ExportLink> m_export;

    QLabel *m_nameLabel;
    QLineEdit *m_nameEdit;
    QLabel *m_patientIdLabel;
    QLineEdit *m_patientIdEdit;
    QLabel *m_fromLabel;
    QDateEdit *m_fromEdit;
    QLabel *m_toLabel;
    QDateEdit *m_toEdit;
    QPushButton *m_searchButton;
    QTableWidget *m_table;
    QLabel *m_capturesLabel;
    CaptureStrip *m_strip;
    QPushButton *m_reportButton;
    QPushButton *m_sendButton;
    QPushButton *m_exportButton;
    QPushButton *m_anonymisedExportButton;
    QDateEdit *m_assignDayEdit;
    QPushButton *m_assignButton;
    QLabel *m_statusLabel;
    QPushButton *m_closeButton;
};
