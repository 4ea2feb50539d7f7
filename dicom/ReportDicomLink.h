#pragma once

#include "ReportExporter.h"

#include <QObject>
#include <QPointer>

class DicomService;
class QCheckBox;
class QLabel;
class QPushButton;
class ReportEditDialog;
class WorklistDialog;
struct WorklistItem;

// What a report editor gains from the archive link: a worklist button that
// fills the patient's fields, a box to send the examination's other photos
// too, a line showing the outbox, and the export of every saved report.
class ReportDicomLink : public QObject
{
    Q_OBJECT

public:
    ReportDicomLink(DicomService *service, ReportEditDialog *editor, const QString &photoFolder);

    void openWorklist();
    void applyWorklistItem(const WorklistItem &item);
    // Reports of this editor belong to that examination's study from now on,
    // whatever is typed into the patient's fields.
    void useExamination(const ExamSession &session);
    // The examination's recordings go to its study as video, when the settings say
    // so and a report of it went out; each recording once. How many were queued.
    int sendVideos(const QStringList &recordings);
    QCheckBox *extraPhotosBox() const { return m_extraPhotos; }
    const ExamSession &session() const { return m_session; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onReportSaved(const ReportData &data, const QString &path);
    void retranslate();
    void showStatus();
    static QString patientKey(const QString &name, const QString &caseNo);

    DicomService *m_service;
    ReportEditDialog *m_editor;
    QString m_photoFolder;
    QPushButton *m_worklistButton;
    QCheckBox *m_extraPhotos;
    QLabel *m_status;
    QPointer<WorklistDialog> m_dialog;
    ExamSession m_session;
    ExamInfo m_exam; // as the last report sent it
    bool m_examinationBound = false;
};
