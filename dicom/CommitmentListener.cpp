/*
 * Accepts storage commitment reports that an archive sends on an association it opens itself.
 * listen() binds a non-blocking socket and starts a thread that runs Shared::run(). run() polls
 * that socket and hands each accepted connection to serve(), one connection at a time. serve()
 * negotiates the association, answers echoes and passes each N-EVENT-REPORT to handleReport(),
 * which turns it into a CommitmentReport for the handler and then replies. stop() marks the shared
 * state as stopping, shuts the live connection through the DicomCancel and waits a bounded time
 * for the thread.
 */
#include "CommitmentListener.h"

#include "BackgroundWork.h"
#include "DicomAssociation.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// kEndWaitMs is how long stop() waits for the thread. kPollMs bounds how long run() takes to
// notice a stop while no connection arrives.
constexpr unsigned long kEndWaitMs = 3000;
constexpr int kPollMs = 200;

// DCMTK takes a connection accepted elsewhere only through a process-wide
// setting; acceptors of this program take turns with it.
QMutex &acceptorMutex()
{
    // A function-local static, so it is built on first use and is the same mutex for every
    // listener in the process.
    static QMutex mutex;
    return mutex;
}

// Collects the Referenced SOP Instance UID of each item in the sequence, stopping at the first
// index with no item. Items that lack the UID or have an empty one are skipped, so three items
// with one empty UID give two entries.
QStringList sopInstances(DcmDataset &data, const DcmTagKey &sequence)
{
    QStringList uids;
    DcmItem *item = nullptr;
    for (unsigned long i = 0; data.findAndGetSequenceItem(sequence, item, signed(i)).good() && item;
         ++i) {
        OFString uid;
        if (item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, uid).good() && !uid.empty())
            uids << QString::fromLatin1(uid.c_str());
        item = nullptr;
    }
    return uids;
}

} // namespace

// Held through a shared_ptr by both the listener and its thread, so a thread that stop() gives up
// on still has valid state. The mutex guards stopping, listenFd and timeout, which the owning
// thread and the listener thread both read.
struct CommitmentListener::Shared
{
    Handler handler;
    mutable QMutex mutex;
    bool stopping = false;
    int listenFd = -1;
    int timeout = 15;
    QString error;
    DicomCancel cancel;

    void run();
    void serve(int connection);
    bool handleReport(T_ASC_Association *association, T_ASC_PresentationContextID presId,
                      const T_DIMSE_N_EventReportRQ &request);
};

// Serving happens inline on this thread, so a second archive waits in the listen backlog until the
// current association ends.
void CommitmentListener::Shared::run()
{
    for (;;) {
        int fd = -1;
        {
            QMutexLocker lock(&mutex);
            if (stopping)
                return;
            fd = listenFd;
        }
        pollfd p = {fd, POLLIN, 0};
        // A timeout, an error or an event other than readable all lead back to the stop check, so
        // a stop is seen within kPollMs while the listener is idle.
        if (::poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN))
            continue;
        // Not blocking: a peer gone between the poll and here leaves nothing to wait for.
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
    }
}

// One association: storage commitment reports (and echoes) until the peer releases it.
void CommitmentListener::Shared::serve(int connection)
{
    // A snapshot of the timeout taken under the lock, so one association keeps one limit
    // throughout.
    int limit = 15;
    {
        QMutexLocker lock(&mutex);
        limit = timeout;
    }
    // Watched before DCMTK sees the socket, so a cancel issued from now on shuts it and wakes any
    // receive below.
    cancel.watch(connection);
    T_ASC_Network *network = nullptr;
    T_ASC_Association *association = nullptr;
    OFCondition cond;
    {
        // dcmExternalSocketHandle is process-wide. It is set and cleared inside the lock so
        // another acceptor never adopts this connection.
        QMutexLocker lock(&acceptorMutex());
        dcmExternalSocketHandle.set(connection);
        cond = ASC_initializeNetwork(NET_ACCEPTOR, 0, limit, &network);
        if (cond.good())
            cond = ASC_receiveAssociation(network, &association, ASC_DEFAULTMAXPDU, nullptr,
                                          nullptr, OFFalse, DUL_NOBLOCK, limit);
        dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
    }
    // Once an association exists, dropping it closes the socket. Without one, the raw connection
    // is closed by hand at the end.
    const bool owned = association != nullptr; // the association closes the socket
    if (cond.good()) {
        T_ASC_Parameters *params = association->params;
        const char *syntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                                  UID_LittleEndianImplicitTransferSyntax};
        for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
            T_ASC_PresentationContext pc;
            ASC_getPresentationContext(params, i, &pc);
            const OFString sop = pc.abstractSyntax;
            const char *accepted = nullptr;
            // Only storage commitment push and verification are accepted, and only in the two
            // little-endian syntaxes. Every other context is refused one by one.
            if (sop == UID_StorageCommitmentPushModelSOPClass || sop == UID_VerificationSOPClass) {
                for (int t = 0; t < pc.transferSyntaxCount && !accepted; ++t) {
                    for (const char *mine : syntaxes) {
                        if (OFString(pc.proposedTransferSyntaxes[t]) == mine)
                            accepted = mine;
                    }
                }
            }
            if (accepted)
                // The archive sends the reports as the commitment's provider: it asks for
                // that role, and gets what it asked for.
                ASC_acceptPresentationContext(params, pc.presentationContextID, accepted,
                                              pc.proposedRole, OFTrue);
            else
                ASC_refusePresentationContext(params, pc.presentationContextID,
                                              ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
        }
        // With nothing accepted, the association is rejected. cond is set to the rejected
        // condition so the abort further down is skipped for it.
        if (ASC_countAcceptedPresentationContexts(params) == 0) {
            T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                             ASC_REASON_SU_NOREASON};
            ASC_rejectAssociation(association, &reject);
            cond = DUL_ASSOCIATIONREJECTED;
        } else {
            cond = ASC_acknowledgeAssociation(association);
        }
    }
    // Each pass handles one command. Any bad condition, including the peer's timeout, ends the
    // association.
    while (cond.good()) {
        T_ASC_PresentationContextID presId = 0;
        T_DIMSE_Message message = {};
        cond =
            DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, limit, &presId, &message, nullptr);
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(association);
            break;
        }
        if (cond.bad())
            break;
        if (message.CommandField == DIMSE_C_ECHO_RQ) {
            cond = DIMSE_sendEchoResponse(association, presId, &message.msg.CEchoRQ, STATUS_Success,
                                          nullptr);
        } else if (message.CommandField == DIMSE_N_EVENT_REPORT_RQ) {
            // A report that could not be read or answered is turned into a bad condition, which
            // aborts the association below.
            if (!handleReport(association, presId, message.msg.NEventReportRQ))
                cond = DIMSE_BADMESSAGE;
        } else {
            qWarning() << "[CommitmentListener] 不支持的请求:" << unsigned(message.CommandField);
            cond = DIMSE_BADCOMMANDTYPE;
        }
    }
    // An association that the peer aborted or that was rejected is not aborted a second time.
    // Every other failure is aborted before it is dropped.
    if (cond.bad() && cond != DUL_PEERABORTEDASSOCIATION && cond != DUL_ASSOCIATIONREJECTED &&
        association)
        ASC_abortAssociation(association);
    // Forgotten before it is closed, so a cancel never reaches a reused number.
    cancel.unwatch(connection);
    if (association) {
        ASC_dropSCPAssociation(association);
        ASC_destroyAssociation(&association);
    }
    if (network)
        ASC_dropNetwork(&network);
    // Closed here only when no association took ownership of the socket.
    if (!owned)
        ::close(connection);
}

// Reads the report's dataset, if any, on the same limit as the command. It calls the handler and
// answers with a status. It returns false only when the dataset or the answer could not be moved.
bool CommitmentListener::Shared::handleReport(T_ASC_Association *association,
                                              T_ASC_PresentationContextID presId,
                                              const T_DIMSE_N_EventReportRQ &request)
{
    int limit = 15;
    {
        QMutexLocker lock(&mutex);
        limit = timeout;
    }
    DcmDataset *data = nullptr;
    if (request.DataSetType != DIMSE_DATASET_NULL) {
        T_ASC_PresentationContextID dataId = presId;
        if (DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, limit, &dataId, &data,
                                         nullptr, nullptr)
                .bad())
            return false;
    }
    std::unique_ptr<DcmDataset> information(data);
    DIC_US status = STATUS_Success;
    const bool commitment =
        OFString(request.AffectedSOPClassUID) == UID_StorageCommitmentPushModelSOPClass;
    // Event types 1 and 2 are the only ones handled. For example, event type 3, or a report
    // without a dataset, is answered with No Such Event Type and never reaches the handler.
    if (!commitment || !information || (request.EventTypeID != 1 && request.EventTypeID != 2)) {
        status = STATUS_N_NoSuchEventType;
    } else {
        CommitmentReport report;
        OFString uid;
        information->findAndGetOFString(DCM_TransactionUID, uid);
        report.transactionUid = QString::fromLatin1(uid.c_str());
        report.committed = sopInstances(*information, DCM_ReferencedSOPSequence);
        report.failed = sopInstances(*information, DCM_FailedSOPSequence);
        report.callingAeTitle = QString::fromLatin1(association->params->DULparams.callingAPTitle);
        qDebug() << "[CommitmentListener] 存储确认:" << report.callingAeTitle
                 << report.transactionUid << "已确认:" << report.committed.size()
                 << "被拒绝:" << report.failed.size();
        if (handler)
            handler(report);
    }

    // The answer echoes the request's message ID, SOP class and instance and event type, and
    // carries no dataset.
    T_DIMSE_Message answer = {};
    answer.CommandField = DIMSE_N_EVENT_REPORT_RSP;
    T_DIMSE_N_EventReportRSP &r = answer.msg.NEventReportRSP;
    r.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(r.AffectedSOPClassUID, request.AffectedSOPClassUID,
                        sizeof(r.AffectedSOPClassUID));
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                        sizeof(r.AffectedSOPInstanceUID));
    r.DimseStatus = status;
    r.EventTypeID = request.EventTypeID;
    r.DataSetType = DIMSE_DATASET_NULL;
    r.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
             O_NEVENTREPORT_EVENTTYPEID;
    return DIMSE_sendMessageUsingMemoryData(association, presId, &answer, nullptr, nullptr, nullptr,
                                            nullptr)
        .good();
}

CommitmentListener::CommitmentListener(Handler handler) : m_handler(std::move(handler)) {}

CommitmentListener::~CommitmentListener()
{
    stop();
}

// A listen replaces any earlier one and gets a fresh Shared. The timeout is clamped to at least
// one second.
bool CommitmentListener::listen(const QString &address, int port, int timeoutSeconds)
{
    stop();
    auto shared = std::make_shared<Shared>();
    shared->handler = m_handler;
    shared->timeout = qMax(1, timeoutSeconds);
    // d is set before any failure below, so error() can report why a failed listen failed.
    d = shared;

    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_PASSIVE, an empty address gives the wildcard address. AI_NUMERICSERV keeps the port
    // from being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray host = address.trimmed().toLatin1();
    const QByteArray service = QByteArray::number(port);
    const int lookup = ::getaddrinfo(host.isEmpty() ? nullptr : host.constData(),
                                     service.constData(), &hints, &found);
    // An out-of-range port also fails here, even when the lookup itself succeeded.
    if (lookup != 0 || port <= 0 || port > 65535) {
        d->error = QStringLiteral("%1:%2: %3")
                       .arg(address)
                       .arg(port)
                       .arg(QString::fromLocal8Bit(::gai_strerror(lookup)));
        if (found)
            ::freeaddrinfo(found);
        return false;
    }
    int fd = -1;
    QString problem;
    // Each resolved address is tried in order until one binds and listens. problem keeps the errno
    // text of the last failure.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking, so the accept4() after a poll never blocks the thread.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
            problem = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        d->error = QStringLiteral("%1:%2: %3").arg(address).arg(port).arg(problem);
        qWarning() << "[CommitmentListener] 无法监听:" << d->error;
        return false;
    }
    d->listenFd = fd;
    // The lambda holds its own reference to Shared, which keeps the state alive for as long as the
    // thread runs.
    m_thread = QThread::create([shared] { shared->run(); });
    m_thread->setObjectName(QStringLiteral("CommitmentListener"));
    m_thread->start();
    qDebug() << "[CommitmentListener] 等待存储确认报告:" << address << port;
    return true;
}

// Raises the stop flag first and then cancels, so serve() is woken and run() returns at its next
// check. The listening socket is closed only when the thread has ended, and d is always released.
void CommitmentListener::stop()
{
    if (!d)
        return;
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
    }
    d->cancel.cancel();
    if (m_thread) {
        // A thread given up on keeps its socket: it still polls it.
        if (BackgroundWork::end(m_thread, kEndWaitMs, "CommitmentListener") && d->listenFd >= 0)
            ::close(d->listenFd);
    } else if (d->listenFd >= 0) {
        ::close(d->listenFd);
    }
    m_thread = nullptr;
    d.reset();
}

bool CommitmentListener::isListening() const
{
    // After a failed listen, d is set but no thread was started, so this is false while error()
    // still has text.
    return d && m_thread;
}

QString CommitmentListener::error() const
{
    return d ? d->error : QString();
}
