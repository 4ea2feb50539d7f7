#pragma once

#include "DicomAssociation.h"
#include "DicomError.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QThread;

// What the performed procedure step says about the examination.
struct MppsStep
{
    QString patientName; // as DICOM writes it ("Family^Given" or as typed)
    QString patientId;
    QDate birthDate;
    QString sex;      // M, F, O or empty
    QString studyUid; // the worklist's; empty makes one
    QString accessionNumber;
    QString procedure; // the requested procedure's description
    QDateTime start;
};

// Tells the clinic's performed procedure step peer when an examination starts
// (N-CREATE "IN PROGRESS") and ends (N-SET "COMPLETED" with the objects made, or
// "DISCONTINUED" without any), on a thread of its own. Every message is a file of
// a queue folder first and leaves it once the peer took it, so a peer that is
// down or a restart loses nothing; they go in the order they were made. A
// message the peer refuses is kept aside (".refused") and the queue goes on.
class MppsSender : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        int waiting = 0;
        int sent = 0; // by this sender since it started
        DicomError lastError;
    };

    explicit MppsSender(const QString &queueFolder, QObject *parent = nullptr);
    ~MppsSender() override;

    // An empty host sends nothing; the messages wait.
    void setPeer(const DicomPeer &peer, const QString &callingAeTitle);
    void setRetryDelays(int firstMs, int maxMs);
    void setTimeout(int seconds);
    QString folder() const;
    Status status() const;

    // Queues the step's creation; returns its SOP instance UID (empty when it could not be
    // written).
    QString begin(const MppsStep &step, const QString &stationAeTitle, const QString &uidRoot);
    // Queues the step's end: COMPLETED listing `objects`, DISCONTINUED when there are none.
    bool end(const QString &stepUid, const QDateTime &when, const QList<DicomObjectId> &objects);

public slots:
    void sendNow();

signals:
    // Emitted from the sender's thread.
    void statusChanged();

private:
    struct Shared;
    std::shared_ptr<Shared> d;
    QThread *m_thread;
};
