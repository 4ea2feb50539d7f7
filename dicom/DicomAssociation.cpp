#include "DicomAssociation.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sys/socket.h>

namespace {

const char *TransferSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                                  UID_LittleEndianImplicitTransferSyntax};

bool isTimeout(const OFCondition &c)
{
    return c == DUL_READTIMEOUT || c == DIMSE_NODATAAVAILABLE;
}

QString hex(unsigned short status)
{
    return QStringLiteral("0x%1")
        .arg(status, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

// DCMTK's plain TCP connection, with its socket known to a DicomCancel for as
// long as it is open.
class WatchedConnection : public DcmTCPConnection
{
public:
    WatchedConnection(DcmNativeSocketType socket, DicomCancel *cancel)
        : DcmTCPConnection(socket), m_fd(int(socket)), m_cancel(cancel)
    {
        m_cancel->watch(m_fd);
    }
    ~WatchedConnection() override { forget(); }
    void close() override
    {
        forget();
        DcmTCPConnection::close();
    }

private:
    // Before the socket is closed: a shutdown must never reach a reused number.
    void forget()
    {
        if (m_fd >= 0)
            m_cancel->unwatch(m_fd);
        m_fd = -1;
    }

    int m_fd;
    DicomCancel *m_cancel;
};

class WatchedLayer : public DcmTransportLayer
{
public:
    explicit WatchedLayer(DicomCancel *cancel) : m_cancel(cancel) {}
    DcmTransportConnection *createConnection(DcmNativeSocketType socket,
                                             OFBool useSecureLayer) override
    {
        if (useSecureLayer)
            return nullptr;
        return new WatchedConnection(socket, m_cancel);
    }

private:
    DicomCancel *m_cancel;
};

} // namespace

void DicomCancel::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    // Wakes a read, a select or a send blocked on the socket; DCMTK then sees
    // a closed link. The socket itself is closed by its owner.
    for (int socket : qAsConst(m_sockets))
        ::shutdown(socket, SHUT_RDWR);
}

bool DicomCancel::isCancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

void DicomCancel::watch(int socket)
{
    QMutexLocker lock(&m_mutex);
    m_sockets.append(socket);
    if (m_cancelled)
        ::shutdown(socket, SHUT_RDWR);
}

void DicomCancel::unwatch(int socket)
{
    QMutexLocker lock(&m_mutex);
    m_sockets.removeOne(socket);
}

DicomAssociation::DicomAssociation(const DicomPeer &peer, const QString &callingAeTitle,
                                   int timeoutSeconds, DicomCancel *cancel)
    : m_peer(peer), m_callingAe(callingAeTitle), m_timeout(qMax(1, timeoutSeconds)),
      m_cancel(cancel ? cancel : &m_ownCancel)
{
}

DicomAssociation::~DicomAssociation()
{
    close();
}

void DicomAssociation::propose(const char *sopClassUid)
{
    m_sopClasses << QString::fromLatin1(sopClassUid);
}

QString DicomAssociation::aeTitleProblem(const QString &aeTitle)
{
    if (aeTitle.trimmed().isEmpty())
        return DicomError::tr("AE 名称不能为空");
    if (aeTitle.size() > 16)
        return DicomError::tr("AE 名称 \"%1\" 超过 16 个字符").arg(aeTitle);
    for (const QChar c : aeTitle) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('\\'))
            return DicomError::tr("AE 名称 \"%1\" 只能用英文字母、数字和符号 (不含反斜杠)")
                .arg(aeTitle);
    }
    return QString();
}

// The operator is told what to check; DCMTK's own words are for the log.
DicomError DicomAssociation::failure(const char *what, const OFCondition &condition) const
{
    if (isTimeout(condition))
        return DicomError::make(DicomError::Timeout, m_peer.address());
    qWarning() << "[DicomAssociation]" << m_peer.address() << what << condition.text();
    return DicomError::make(DicomError::Protocol, m_peer.address());
}

DicomError DicomAssociation::cancelled() const
{
    return DicomError::make(DicomError::Cancelled, m_peer.address());
}

DicomError DicomAssociation::open()
{
    close();
    if (m_cancel->isCancelled())
        return cancelled();
    for (const QString &ae : {m_callingAe, m_peer.aeTitle}) {
        const QString problem = aeTitleProblem(ae);
        if (!problem.isEmpty())
            return DicomError::make(DicomError::BadSettings, problem);
    }
    if (m_peer.host.trimmed().isEmpty())
        return DicomError::make(DicomError::BadSettings, DicomError::tr("未设置主机"));
    if (m_peer.port <= 0 || m_peer.port > 65535)
        return DicomError::make(DicomError::BadSettings, m_peer.address());

    // A global of DCMTK: every association of this program uses its own limit.
    dcmConnectionTimeout.set(m_timeout);
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, m_timeout, &m_network);
    if (cond.bad())
        return failure("network", cond);
    cond = ASC_setTransportLayer(m_network, new WatchedLayer(m_cancel), 1);
    if (cond.bad())
        return failure("network", cond);

    T_ASC_Parameters *params = nullptr;
    cond = ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    if (cond.bad())
        return failure("parameters", cond);
    ASC_setAPTitles(params, m_callingAe.toLatin1().constData(),
                    m_peer.aeTitle.toLatin1().constData(), nullptr);
    ASC_setPresentationAddresses(params, "localhost", m_peer.address().toLatin1().constData());
    unsigned char contextId = 1;
    for (const QString &sop : m_sopClasses) {
        ASC_addPresentationContext(params, contextId, sop.toLatin1().constData(), TransferSyntaxes,
                                   2);
        contextId += 2;
    }

    cond = ASC_requestAssociation(m_network, params, &m_association);
    if (cond.bad()) {
        DicomError error;
        if (m_cancel->isCancelled()) {
            error = cancelled();
        } else if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters reject;
            ASC_getRejectParameters(params, &reject);
            if (reject.reason == ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED)
                error = DicomError::make(DicomError::CalledAeUnknown, m_peer.aeTitle);
            else if (reject.reason == ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED)
                error = DicomError::make(DicomError::CallingAeUnknown, m_callingAe);
            else {
                OFString text;
                qWarning() << "[DicomAssociation]" << m_peer.address()
                           << "rejected:" << ASC_printRejectParameters(text, &reject).c_str();
                error = DicomError::make(DicomError::Rejected, m_peer.address());
            }
        } else if (isTimeout(cond)) {
            error = DicomError::make(DicomError::Timeout, m_peer.address());
        } else if (cond.module() == OFM_dcmnet && cond.code() == DULC_TCPINITERROR) {
            qWarning() << "[DicomAssociation]" << m_peer.address() << cond.text();
            error = DicomError::make(DicomError::ConnectFailed, m_peer.address());
        } else {
            error = failure("association", cond);
        }
        // The parameters belong to the association once one exists.
        if (m_association)
            ASC_destroyAssociation(&m_association);
        else
            ASC_destroyAssociationParameters(&params);
        close();
        return error;
    }
    if (ASC_countAcceptedPresentationContexts(params) == 0) {
        QStringList names;
        for (const QString &sop : qAsConst(m_sopClasses))
            names << QString::fromLatin1(
                dcmFindNameOfUID(sop.toLatin1().constData(), sop.toLatin1().constData()));
        const QString services = names.join(QLatin1String(", "));
        close();
        return DicomError::make(DicomError::NotSupported, services);
    }
    return {};
}

void DicomAssociation::close()
{
    if (m_association) {
        // A peer that went away makes the release fail; the abort then frees the link.
        if (m_cancel->isCancelled() || ASC_releaseAssociation(m_association).bad())
            ASC_abortAssociation(m_association);
        ASC_destroyAssociation(&m_association);
    }
    if (m_network)
        ASC_dropNetwork(&m_network);
}

DicomError DicomAssociation::echo()
{
    if (m_cancel->isCancelled())
        return cancelled();
    DIC_US status = 0;
    DcmDataset *detail = nullptr;
    const OFCondition cond = DIMSE_echoUser(m_association, m_messageId++, DIMSE_NONBLOCKING,
                                            m_timeout, &status, &detail);
    delete detail;
    if (cond.bad())
        return m_cancel->isCancelled() ? cancelled() : failure("C-ECHO", cond);
    if (status != STATUS_Success) {
        qWarning() << "[DicomAssociation]" << m_peer.address() << "C-ECHO status" << hex(status);
        return DicomError::make(DicomError::Protocol, m_peer.address());
    }
    return {};
}

DicomError DicomAssociation::echo(const DicomPeer &peer, const QString &callingAeTitle,
                                  int timeoutSeconds, DicomCancel *cancel)
{
    DicomAssociation association(peer, callingAeTitle, timeoutSeconds, cancel);
    association.propose(UID_VerificationSOPClass);
    DicomError error = association.open();
    if (!error.isError())
        error = association.echo();
    return error;
}

DicomError DicomAssociation::store(const QString &file, DicomObjectId *sent)
{
    if (m_cancel->isCancelled())
        return cancelled();
    const QString name = QFileInfo(file).fileName();
    DcmFileFormat format;
    if (format.loadFile(QFile::encodeName(file).constData()).bad())
        return DicomError::make(DicomError::FileUnreadable, name);
    DcmDataset *dataset = format.getDataset();
    OFString sopClass;
    OFString sopInstance;
    dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
    dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    if (sopClass.empty() || sopInstance.empty())
        return DicomError::make(DicomError::FileUnreadable, name);

    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(m_association, sopClass.c_str());
    if (presId == 0)
        return DicomError::make(DicomError::NotSupported, QString::fromLatin1(dcmFindNameOfUID(
                                                              sopClass.c_str(), sopClass.c_str())));

    T_DIMSE_C_StoreRQ request = {};
    request.MessageID = m_messageId++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass.c_str(),
                        sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance.c_str(),
                        sizeof(request.AffectedSOPInstanceUID));
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;

    T_DIMSE_C_StoreRSP response = {};
    DcmDataset *detail = nullptr;
    const OFCondition cond =
        DIMSE_storeUser(m_association, presId, &request, nullptr, dataset, nullptr, nullptr,
                        DIMSE_NONBLOCKING, m_timeout, &response, &detail);
    delete detail;
    if (cond.bad())
        return m_cancel->isCancelled() ? cancelled() : failure("C-STORE", cond);
    // Success and the warnings (0xB000, 0xB006, 0xB007) all mean the archive kept the object.
    if (response.DimseStatus != STATUS_Success && (response.DimseStatus & 0xF000) != 0xB000)
        return DicomError::make(DicomError::StoreFailed, hex(response.DimseStatus));
    if (sent) {
        OFString series;
        dataset->findAndGetOFString(DCM_SeriesInstanceUID, series);
        *sent = {QString::fromLatin1(series.c_str()), QString::fromLatin1(sopClass.c_str()),
                 QString::fromLatin1(sopInstance.c_str())};
    }
    return {};
}

namespace {

struct FindContext
{
    const std::function<void(std::unique_ptr<DcmDataset>)> *answer;
};

void onFindAnswer(void *data, T_DIMSE_C_FindRQ *, int, T_DIMSE_C_FindRSP *, DcmDataset *identifiers)
{
    auto *context = static_cast<FindContext *>(data);
    if (identifiers)
        (*context->answer)(std::make_unique<DcmDataset>(*identifiers));
}

} // namespace

DicomError DicomAssociation::find(const char *sopClassUid, DcmDataset &query,
                                  const std::function<void(std::unique_ptr<DcmDataset>)> &answer)
{
    if (m_cancel->isCancelled())
        return cancelled();
    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(m_association, sopClassUid);
    if (presId == 0)
        return DicomError::make(DicomError::NotSupported, QStringLiteral("C-FIND"));

    T_DIMSE_C_FindRQ request = {};
    request.MessageID = m_messageId++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClassUid,
                        sizeof(request.AffectedSOPClassUID));
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;

    FindContext context{&answer};
    int count = 0;
    T_DIMSE_C_FindRSP response = {};
    DcmDataset *detail = nullptr;
    const OFCondition cond =
        DIMSE_findUser(m_association, presId, &request, &query, count, onFindAnswer, &context,
                       DIMSE_NONBLOCKING, m_timeout, &response, &detail);
    delete detail;
    if (cond.bad())
        return m_cancel->isCancelled() ? cancelled() : failure("C-FIND", cond);
    if (response.DimseStatus != STATUS_Success)
        return DicomError::make(DicomError::FindFailed, hex(response.DimseStatus));
    return {};
}

DicomError DicomAssociation::normalized(T_DIMSE_Message &request, const char *sopClassUid,
                                        DcmDataset &data, const char *what,
                                        unsigned short *answered)
{
    if (answered)
        *answered = 0;
    if (m_cancel->isCancelled())
        return cancelled();
    if (!m_association)
        return failure(what, DIMSE_ILLEGALASSOCIATION);
    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(m_association, sopClassUid);
    if (presId == 0)
        return DicomError::make(DicomError::NotSupported,
                                QString::fromLatin1(dcmFindNameOfUID(sopClassUid, sopClassUid)));
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(m_association, presId, &request, nullptr,
                                                        &data, nullptr, nullptr);
    if (cond.bad())
        return m_cancel->isCancelled() ? cancelled() : failure(what, cond);

    // The answer; a peer may put event reports or other messages first, which are not ours.
    for (;;) {
        T_ASC_PresentationContextID answerId = 0;
        T_DIMSE_Message answer = {};
        DcmDataset *detail = nullptr;
        cond = DIMSE_receiveCommand(m_association, DIMSE_NONBLOCKING, m_timeout, &answerId, &answer,
                                    &detail);
        delete detail;
        if (cond.bad())
            return m_cancel->isCancelled() ? cancelled() : failure(what, cond);
        DIC_US status = 0;
        T_DIMSE_DataSetType dataType = DIMSE_DATASET_NULL;
        bool ours = true;
        switch (answer.CommandField) {
        case DIMSE_N_ACTION_RSP:
            status = answer.msg.NActionRSP.DimseStatus;
            dataType = answer.msg.NActionRSP.DataSetType;
            ours = request.CommandField == DIMSE_N_ACTION_RQ;
            break;
        case DIMSE_N_CREATE_RSP:
            status = answer.msg.NCreateRSP.DimseStatus;
            dataType = answer.msg.NCreateRSP.DataSetType;
            ours = request.CommandField == DIMSE_N_CREATE_RQ;
            break;
        case DIMSE_N_SET_RSP:
            status = answer.msg.NSetRSP.DimseStatus;
            dataType = answer.msg.NSetRSP.DataSetType;
            ours = request.CommandField == DIMSE_N_SET_RQ;
            break;
        default:
            ours = false;
            break;
        }
        if (!ours)
            return DicomError::make(DicomError::Protocol,
                                    QStringLiteral("%1: unexpected answer 0x%2")
                                        .arg(QLatin1String(what))
                                        .arg(unsigned(answer.CommandField), 0, 16));
        if (dataType != DIMSE_DATASET_NULL) {
            DcmDataset *reply = nullptr;
            cond = DIMSE_receiveDataSetInMemory(m_association, DIMSE_NONBLOCKING, m_timeout,
                                                &answerId, &reply, nullptr, nullptr);
            delete reply;
            if (cond.bad())
                return m_cancel->isCancelled() ? cancelled() : failure(what, cond);
        }
        if (answered)
            *answered = status;
        // Warnings (0x0001, 0xBxxx) still did what was asked.
        if (status != STATUS_Success && status != 0x0001 && (status & 0xF000) != 0xB000)
            return DicomError::make(DicomError::Protocol,
                                    QStringLiteral("%1 %2").arg(QLatin1String(what), hex(status)));
        return {};
    }
}

DicomError DicomAssociation::nAction(const char *sopClassUid, const char *sopInstanceUid,
                                     unsigned short actionType, DcmDataset &information,
                                     unsigned short *status)
{
    T_DIMSE_Message request = {};
    request.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ &r = request.msg.NActionRQ;
    r.MessageID = m_messageId++;
    OFStandard::strlcpy(r.RequestedSOPClassUID, sopClassUid, sizeof(r.RequestedSOPClassUID));
    OFStandard::strlcpy(r.RequestedSOPInstanceUID, sopInstanceUid,
                        sizeof(r.RequestedSOPInstanceUID));
    r.ActionTypeID = actionType;
    r.DataSetType = DIMSE_DATASET_PRESENT;
    return normalized(request, sopClassUid, information, "N-ACTION", status);
}

DicomError DicomAssociation::nCreate(const char *sopClassUid, const char *sopInstanceUid,
                                     DcmDataset &attributes, unsigned short *status)
{
    T_DIMSE_Message request = {};
    request.CommandField = DIMSE_N_CREATE_RQ;
    T_DIMSE_N_CreateRQ &r = request.msg.NCreateRQ;
    r.MessageID = m_messageId++;
    OFStandard::strlcpy(r.AffectedSOPClassUID, sopClassUid, sizeof(r.AffectedSOPClassUID));
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, sopInstanceUid, sizeof(r.AffectedSOPInstanceUID));
    r.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
    r.DataSetType = DIMSE_DATASET_PRESENT;
    return normalized(request, sopClassUid, attributes, "N-CREATE", status);
}

DicomError DicomAssociation::nSet(const char *sopClassUid, const char *sopInstanceUid,
                                  DcmDataset &modifications, unsigned short *status)
{
    T_DIMSE_Message request = {};
    request.CommandField = DIMSE_N_SET_RQ;
    T_DIMSE_N_SetRQ &r = request.msg.NSetRQ;
    r.MessageID = m_messageId++;
    OFStandard::strlcpy(r.RequestedSOPClassUID, sopClassUid, sizeof(r.RequestedSOPClassUID));
    OFStandard::strlcpy(r.RequestedSOPInstanceUID, sopInstanceUid,
                        sizeof(r.RequestedSOPInstanceUID));
    r.DataSetType = DIMSE_DATASET_PRESENT;
    return normalized(request, sopClassUid, modifications, "N-SET", status);
}
