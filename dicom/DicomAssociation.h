#pragma once

#include "DicomError.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DcmDataset;
struct T_ASC_Association;
struct T_ASC_Network;
struct T_ASC_Parameters;

struct DicomSettings;

// TLS for the associations to a peer: this station's certificate and private key
// (both optional when the peer asks for none) and the certificates it trusts, PEM
// files. Off, the associations are plain TCP.
struct DicomTls
{
    bool enabled = false;
    QString certificate;
    QString privateKey;
    QString trustedCertificates;

    static DicomTls from(const DicomSettings &settings);
};

// Where a DICOM peer listens and what it calls itself.
struct DicomPeer
{
    DicomPeer() = default;
    DicomPeer(const QString &host, int port, const QString &aeTitle, const DicomTls &tls = {})
        : host(host), port(port), aeTitle(aeTitle), tls(tls)
    {
    }

    QString host;
    int port = 104;
    QString aeTitle;
    DicomTls tls;

    QString address() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

// Which object a DICOM file holds.
struct DicomObjectId
{
    QString seriesUid;
    QString sopClass;
    QString sopInstance;
};
Q_DECLARE_METATYPE(DicomObjectId)

// Ends the exchanges of associations from another thread: a wait in progress
// (the answer to the association request, a response, a send the peer does not
// read) returns at once as an error, and nothing new starts. Only a TCP
// connect already under way runs to its own time limit.
class DicomCancel
{
public:
    void cancel();
    bool isCancelled() const;

    // For the transport: the sockets of the associations it watches.
    void watch(int socket);
    void unwatch(int socket);

private:
    mutable QMutex m_mutex;
    bool m_cancelled = false;
    QList<int> m_sockets;
};

// One association from this station to a peer, on DCMTK's association and
// DIMSE layers. Every wait (connect, negotiation, each answer) is bounded by
// the time limit, so a silent peer ends as a time-out instead of a hang.
// Blocking: use it off the window's thread.
class DicomAssociation
{
public:
    // `cancel`, when given, must outlive the association.
    DicomAssociation(const DicomPeer &peer, const QString &callingAeTitle, int timeoutSeconds,
                     DicomCancel *cancel = nullptr);
    ~DicomAssociation();
    DicomAssociation(const DicomAssociation &) = delete;
    DicomAssociation &operator=(const DicomAssociation &) = delete;

    // Proposes a service (SOP class) with the uncompressed little-endian syntaxes.
    void propose(const char *sopClassUid);
    // Proposes a service whose objects travel in these syntaxes as they are
    // (compressed video): one presentation context for each.
    void propose(const char *sopClassUid, const QStringList &transferSyntaxes);
    DicomError open();
    void close();

    DicomError echo();
    // Sends one DICOM file; success also covers the archive's warnings (it kept the object).
    DicomError store(const QString &file, DicomObjectId *sent = nullptr);
    // Runs a C-FIND; every answer's identifier is handed to `answer` (owned by the callee).
    DicomError find(const char *sopClassUid, DcmDataset &query,
                    const std::function<void(std::unique_ptr<DcmDataset>)> &answer);
    // The normalized services: each sends its request with the data set and waits for the
    // answer; a status other than success or a warning is an error naming the status.
    // `status`, when given, gets the peer's status, 0 when no answer came.
    DicomError nAction(const char *sopClassUid, const char *sopInstanceUid,
                       unsigned short actionType, DcmDataset &information,
                       unsigned short *status = nullptr);
    DicomError nCreate(const char *sopClassUid, const char *sopInstanceUid, DcmDataset &attributes,
                       unsigned short *status = nullptr);
    DicomError nSet(const char *sopClassUid, const char *sopInstanceUid, DcmDataset &modifications,
                    unsigned short *status = nullptr);

    // Empty when fine, else what is wrong with the title (1 to 16 printable ASCII characters).
    static QString aeTitleProblem(const QString &aeTitle);

    // Opens an association for verification and sends one C-ECHO.
    static DicomError echo(const DicomPeer &peer, const QString &callingAeTitle, int timeoutSeconds,
                           DicomCancel *cancel = nullptr);

private:
    // Sets up the network's TLS layer; an error names the file to check.
    DicomError secureNetwork();
    // A failed association request told as a certificate problem, when it is a TLS one.
    DicomError tlsFailure(const class OFCondition &condition) const;
    DicomError failure(const char *what, const class OFCondition &condition) const;
    DicomError cancelled() const;
    DicomError normalized(struct T_DIMSE_Message &request, const char *sopClassUid,
                          DcmDataset &data, const char *what, unsigned short *status);

    DicomPeer m_peer;
    QString m_callingAe;
    int m_timeout;
    struct Context
    {
        QString sopClass;
        QStringList transferSyntaxes; // empty: the uncompressed ones
    };
    QList<Context> m_contexts;
    T_ASC_Network *m_network = nullptr;
    T_ASC_Association *m_association = nullptr;
    unsigned short m_messageId = 1;
    DicomCancel m_ownCancel;
    DicomCancel *m_cancel;
};
