#pragma once

#include "DicomAssociation.h"
#include "DicomError.h"
#include "DicomJob.h"

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

class DcmDataset;

// One scheduled procedure from the modality worklist, as far as the answer
// carried usable values; what was missing or malformed is named in `problems`.
struct WorklistItem
{
    QString patientName; // "Family^Given" turned into "Family Given"
    QString dicomName;   // the alphabetic group as sent: "Family^Given"
    QString patientId;
    QDate birthDate;
    QString birthDateText; // as sent, yyyyMMdd when valid
    QString sex;           // M, F, O or empty
    QString accessionNumber;
    QString studyUid; // empty when missing or not a valid UID
    QString scheduledDate;
    QString scheduledTime; // hh:mm when readable, else as sent
    QString procedure;
    // The order as the archive's objects repeat it (Request Attributes Sequence).
    QString referringPhysician; // a person name as sent: "Family^Given"
    QString requestedProcedureId;
    QString scheduledStepId;
    QStringList problems;

    static WorklistItem fromDataset(DcmDataset &answer);
};

struct WorklistResult
{
    DicomError error;
    QList<WorklistItem> items;
    int malformed = 0; // items with at least one problem
};

Q_DECLARE_METATYPE(WorklistResult)

// Asks the worklist for one day's procedures scheduled for this station (modality
// ES and its AE title). `query` blocks; `start` runs it on a thread of its own and
// answers with `finished` on the caller's thread. Destroying the query cancels
// one in flight.
class WorklistQuery : public QObject
{
    Q_OBJECT

public:
    explicit WorklistQuery(QObject *parent = nullptr);

    static WorklistResult query(const DicomPeer &worklist, const QString &stationAeTitle,
                                const QDate &day, int timeoutSeconds,
                                DicomCancel *cancel = nullptr);

    void start(const DicomPeer &worklist, const QString &stationAeTitle, const QDate &day,
               int timeoutSeconds);
    bool isRunning() const;

signals:
    void finished(const WorklistResult &result);

private:
    bool m_running = false;
    DicomJob m_job{this};
};
