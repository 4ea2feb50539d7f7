/*
 * Opens a requesting DICOM association to one peer and runs C-ECHO, C-STORE, C-FIND, N-ACTION,
 * N-CREATE and N-SET over it. DicomCancel keeps a list of live sockets and shuts them down to
 * abort a blocked call from another thread. The transport classes register each DCMTK connection
 * with that list while it is open. The sequence is propose() for each service, open() to validate
 * settings and negotiate, then any number of operations and close(). Each operation first checks
 * for a cancel, and failures become DicomError values that name what the operator should check,
 * while DCMTK's own text goes to the log.
 */
#include "DicomAssociation.h"

#include "StationSettings.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlscond.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sys/socket.h>

namespace {

// A context proposed without its own syntax offers both of these, explicit VR first.
const char *TransferSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                                  UID_LittleEndianImplicitTransferSyntax};

// Both a silent socket and DIMSE running out of wait time count as a timeout.
bool isTimeout(const OFCondition &c)
{
    return c == DUL_READTIMEOUT || c == DIMSE_NODATAAVAILABLE;
}

// Four upper-case hex digits after a lower-case prefix. For example, 0xa700 becomes "0XA700" after
// toUpper() and then "0xA700".
QString hex(unsigned short status)
{
    return QStringLiteral("0x%1")
        .arg(status, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

// A connection of DCMTK's (plain TCP or TLS) with its socket known to a
// DicomCancel for as long as it is open.
class WatchedConnection : public DcmTransportConnection
{
public:
    // Takes ownership of inner and registers the socket with the cancel for as long as this
    // connection lives.
    WatchedConnection(DcmNativeSocketType socket, DcmTransportConnection *inner,
                      DicomCancel *cancel)
        : DcmTransportConnection(socket), m_inner(inner), m_fd(int(socket)), m_cancel(cancel)
    {
        m_cancel->watch(m_fd);
    }
    // Forgets the socket before the inner connection is destroyed, so the number is off the list
    // before it can be reused.
    ~WatchedConnection() override
    {
        forget();
        m_inner.reset();
    }
    // Every transport call is passed to the wrapped TCP or TLS connection. This class only adds
    // the watch bookkeeping.
    OFCondition serverSideHandshake() override { return m_inner->serverSideHandshake(); }
    OFCondition clientSideHandshake() override { return m_inner->clientSideHandshake(); }
    OFCondition renegotiate(const char *suite) override { return m_inner->renegotiate(suite); }
    ssize_t read(void *buf, size_t size) override { return m_inner->read(buf, size); }
    ssize_t write(void *buf, size_t size) override { return m_inner->write(buf, size); }
    // Both close paths forget the socket first, so a cancel arriving afterwards cannot shut a
    // socket number that has been handed out again.
    void close() override
    {
        forget();
        m_inner->close();
    }
    void closeTransportConnection() override
    {
        forget();
        m_inner->closeTransportConnection();
    }
    unsigned long getPeerCertificateLength() override
    {
        return m_inner->getPeerCertificateLength();
    }
    unsigned long getPeerCertificate(void *buf, unsigned long size) override
    {
        return m_inner->getPeerCertificate(buf, size);
    }
    OFBool networkDataAvailable(int timeout) override
    {
        return m_inner->networkDataAvailable(timeout);
    }
    OFBool isTransparentConnection() override { return m_inner->isTransparentConnection(); }
    OFString &dumpConnectionParameters(OFString &text) override
    {
        return m_inner->dumpConnectionParameters(text);
    }

private:
    // Before the socket is closed: a shutdown must never reach a reused number.
    void forget()
    {
        // m_fd is set to -1 once forgotten, so the later close paths and the destructor do not
        // unwatch a second time.
        if (m_fd >= 0)
            m_cancel->unwatch(m_fd);
        m_fd = -1;
    }

    std::unique_ptr<DcmTransportConnection> m_inner;
    int m_fd;
    DicomCancel *m_cancel;
};

// Plain TCP, or TLS when a TLS layer is given.
class WatchedLayer : public DcmTransportLayer
{
public:
    // m_tls empty means plain TCP.
    WatchedLayer(DicomCancel *cancel, std::unique_ptr<DcmTLSTransportLayer> tls)
        : m_cancel(cancel), m_tls(std::move(tls))
    {
    }
    DcmTransportConnection *createConnection(DcmNativeSocketType socket,
                                             OFBool useSecureLayer) override
    {
        // Refuses a connection whose secure flag does not match whether this layer carries TLS, so
        // a TLS request never falls back to plain TCP or the reverse.
        if (bool(useSecureLayer) != bool(m_tls))
            return nullptr;
        DcmTransportConnection *inner =
            m_tls ? m_tls->createConnection(socket, OFTrue) : new DcmTCPConnection(socket);
        if (!inner)
            return nullptr;
        return new WatchedConnection(socket, inner, m_cancel);
    }

private:
    DicomCancel *m_cancel;
    std::unique_ptr<DcmTLSTransportLayer> m_tls;
};

} // namespace

// Sets a flag that open() and each operation check. It also shuts down every socket currently
// watched.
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

// A socket registered after a cancel is shut down at once, so a connection opened in that race
// still fails quickly.
void DicomCancel::watch(int socket)
{
    QMutexLocker lock(&m_mutex);
    m_sockets.append(socket);
    if (m_cancelled)
        ::shutdown(socket, SHUT_RDWR);
}

// removeOne takes out a single entry, so a socket number watched twice needs two unwatch calls.
void DicomCancel::unwatch(int socket)
{
    QMutexLocker lock(&m_mutex);
    m_sockets.removeOne(socket);
}

// The timeout is at least one second. Without an external cancel, the association uses its own,
// which only it can see.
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
    // No syntax is stored, so open() offers the default pair for this class.
    m_contexts.append({QString::fromLatin1(sopClassUid), {}});
}

void DicomAssociation::propose(const char *sopClassUid, const QStringList &transferSyntaxes)
{
    // Gives one context per syntax, each holding exactly that syntax. An empty list proposes
    // nothing.
    for (const QString &syntax : transferSyntaxes)
        m_contexts.append({QString::fromLatin1(sopClassUid), {syntax}});
}

// Returns an empty string when the title is usable. The rules are: not blank, at most 16
// characters, and only printable ASCII from 0x20 to 0x7E without backslash. For example,
// "STATION-01" passes and a 17-character title fails on length.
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

DicomTls DicomTls::from(const DicomSettings &settings)
{
    return {settings.tls, settings.tlsCertificate, settings.tlsPrivateKey,
            settings.tlsTrustedCertificates};
}

// The checks run from settings to files to the DCMTK layer, and the first problem is returned as a
// certificate error. A local certificate is optional, but it must come with its key. The trusted
// certificates are required.
DicomError DicomAssociation::secureNetwork()
{
    const DicomTls &tls = m_peer.tls;
    const auto problem = [](const QString &what) {
        return DicomError::make(DicomError::Certificate, what);
    };
    const auto readable = [](const QString &file) {
        return !file.isEmpty() && QFileInfo(file).isFile() && QFileInfo(file).isReadable();
    };
    if (tls.trustedCertificates.isEmpty())
        return problem(DicomError::tr("未设置受信任的证书 (tlsTrustedCertificates)"));
    if (!readable(tls.trustedCertificates))
        return problem(DicomError::tr("无法读取受信任的证书 %1").arg(tls.trustedCertificates));
    if (tls.certificate.isEmpty() != tls.privateKey.isEmpty())
        return problem(
            DicomError::tr("本机证书 (tlsCertificate) 与私钥 (tlsPrivateKey) 须同时设置"));

    // A requestor layer, since this station always initiates the association.
    auto layer = std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFTrue);
    if (!*layer)
        return problem(DicomError::tr("无法初始化 TLS"));
    OFCondition cond = layer->setTLSProfile(TSP_Profile_BCP195);
    if (cond.good())
        cond = layer->activateCipherSuites();
    if (cond.bad()) {
        qWarning().noquote() << "[DicomAssociation] TLS profile:" << cond.text();
        return problem(DicomError::tr("无法初始化 TLS"));
    }
    if (!tls.certificate.isEmpty()) {
        if (!readable(tls.privateKey))
            return problem(DicomError::tr("无法读取私钥 %1").arg(tls.privateKey));
        if (!readable(tls.certificate))
            return problem(DicomError::tr("无法读取本机证书 %1").arg(tls.certificate));
        // The key proves who the station is: others on the machine must not read it.
        const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther;
        // Group- or world-readable keys are only warned about. The connection still goes ahead.
        if (QFileInfo(tls.privateKey).permissions() & others)
            qWarning().noquote() << "[DicomAssociation] 私钥可被其他用户读取，请改为仅本用户可读"
                                    " (chmod 600):"
                                 << tls.privateKey;
        if (layer
                ->setPrivateKeyFile(QFile::encodeName(tls.privateKey).constData(), DCF_Filetype_PEM)
                .bad())
            return problem(
                DicomError::tr("私钥 %1 不是可用的 PEM 私钥 (或设有口令)").arg(tls.privateKey));
        if (layer
                ->setCertificateFile(QFile::encodeName(tls.certificate).constData(),
                                     DCF_Filetype_PEM)
                .bad())
            return problem(DicomError::tr("本机证书 %1 不是可用的 PEM 证书").arg(tls.certificate));
        // A key that loads but belongs to a different certificate is caught here, before any
        // connection is made.
        if (!layer->checkPrivateKeyMatchesCertificate())
            return problem(DicomError::tr("私钥 %1 与本机证书 %2 不匹配")
                               .arg(tls.privateKey, tls.certificate));
    }
    if (layer
            ->addTrustedCertificateFile(QFile::encodeName(tls.trustedCertificates).constData(),
                                        DCF_Filetype_PEM)
            .bad())
        return problem(
            DicomError::tr("受信任的证书 %1 不是可用的 PEM 证书").arg(tls.trustedCertificates));
    // The peer must present a certificate that the trusted file signs.
    layer->setCertificateVerification(DCV_requireCertificate);

    // The third argument hands the layer over to the network, which then frees it.
    cond = ASC_setTransportLayer(m_network, new WatchedLayer(m_cancel, std::move(layer)), 1);
    if (cond.bad())
        return failure("network", cond);
    return {};
}

// Maps a failed association request to a certificate error that names the file to check. A
// condition that is not recognised gives an empty error, so open() goes on to its other
// classifications.
DicomError DicomAssociation::tlsFailure(const OFCondition &condition) const
{
    // OpenSSL's SSL_R_CERTIFICATE_VERIFY_FAILED as DCMTK passes it on.
    constexpr unsigned short kNotTrusted = DCMTLS_EC_SSL_Offset + 134;
    const DicomTls &tls = m_peer.tls;
    // The handshake's read or write that ran into the socket's limit: a silent peer.
    if (condition == DCMTLS_EC_TLSReadOperationDidNotComplete ||
        condition == DCMTLS_EC_TLSWriteOperationDidNotComplete)
        return DicomError::make(DicomError::Timeout, m_peer.address());
    QString detail;
    // When the trust failure is recognised, the message names both the peer and the
    // trusted-certificate file.
    if (condition.module() == OFM_dcmtls && condition.code() == kNotTrusted)
        detail = DicomError::tr("%1 的证书不受本机信任，请检查受信任的证书 %2 是否签发了它")
                     .arg(m_peer.address(), tls.trustedCertificates);
    else if (condition.module() == OFM_dcmtls ||
             (condition.module() == OFM_dcmnet && condition.code() == DULC_TLSERROR))
        detail = DicomError::tr("与 %1 的 TLS 握手失败，请检查对方是否启用了 DICOM TLS，"
                                "以及受信任的证书 %2")
                     .arg(m_peer.address(), tls.trustedCertificates);
    // TLS 1.3 ends the handshake before the server has checked this station's
    // certificate: a refusal shows as the link dropped on the first PDU.
    else if (condition.module() == OFM_dcmnet &&
             (condition.code() == DULC_TCPIOERROR || condition == DUL_PEERABORTEDASSOCIATION))
        detail = DicomError::tr("%1 在 TLS 握手后断开了连接，请检查对方是否信任本机证书 %2")
                     .arg(m_peer.address(),
                          tls.certificate.isEmpty() ? DicomError::tr("(未设置)") : tls.certificate);
    else
        return {};
    qWarning().noquote() << "[DicomAssociation] TLS to" << m_peer.address()
                         << "failed:" << QString::fromLocal8Bit(condition.text());
    return DicomError::make(DicomError::Certificate, detail);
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

// Starts from a closed state and validates every setting before touching the network. Any failure
// after the network exists closes it again. On success the association is open with at least one
// accepted context.
DicomError DicomAssociation::open()
{
    close();
    if (m_cancel->isCancelled())
        return cancelled();
    // The calling title is checked before the called one, and the first problem found is returned.
    for (const QString &ae : {m_callingAe, m_peer.aeTitle}) {
        const QString problem = aeTitleProblem(ae);
        if (!problem.isEmpty())
            return DicomError::make(DicomError::BadSettings, problem);
    }
    if (m_peer.host.trimmed().isEmpty())
        return DicomError::make(DicomError::BadSettings, DicomError::tr("未设置主机"));
    if (m_peer.port <= 0 || m_peer.port > 65535)
        return DicomError::make(DicomError::BadSettings, m_peer.address());

    // Globals of DCMTK: every association of this program uses its own limit. The
    // socket's own limits bound the TLS handshake, which reads without DIMSE's wait.
    dcmConnectionTimeout.set(m_timeout);
    // Set again before every open because they are process-wide. Another association opened in
    // between may have changed them.
    dcmSocketReceiveTimeout.set(m_timeout);
    dcmSocketSendTimeout.set(m_timeout);
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, m_timeout, &m_network);
    if (cond.bad())
        return failure("network", cond);
    if (m_peer.tls.enabled) {
        const DicomError error = secureNetwork();
        if (error.isError()) {
            qWarning().noquote() << "[DicomAssociation] TLS to" << m_peer.address()
                                 << "failed:" << error.detail;
            close();
            return error;
        }
    } else {
        // Plain connections also go through WatchedLayer, so a cancel can shut them down as well.
        cond = ASC_setTransportLayer(m_network, new WatchedLayer(m_cancel, nullptr), 1);
        if (cond.bad())
            return failure("network", cond);
    }

    T_ASC_Parameters *params = nullptr;
    cond = ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    if (cond.bad())
        return failure("parameters", cond);
    ASC_setAPTitles(params, m_callingAe.toLatin1().constData(),
                    m_peer.aeTitle.toLatin1().constData(), nullptr);
    ASC_setTransportLayerType(params, m_peer.tls.enabled ? OFTrue : OFFalse);
    // The local address is a fixed label. The peer's address is what DCMTK connects to.
    ASC_setPresentationAddresses(params, "localhost", m_peer.address().toLatin1().constData());
    // Presentation context IDs are odd, so contexts are numbered 1, 3, 5 and so on in the order
    // propose() was called.
    unsigned char contextId = 1;
    for (const Context &context : qAsConst(m_contexts)) {
        const QByteArray sop = context.sopClass.toLatin1();
        if (context.transferSyntaxes.isEmpty()) {
            ASC_addPresentationContext(params, contextId, sop.constData(), TransferSyntaxes, 2);
        } else {
            // A context from the second propose() always holds exactly one syntax, so only the
            // first entry is offered.
            const QByteArray syntax = context.transferSyntaxes.first().toLatin1();
            const char *syntaxes[] = {syntax.constData()};
            ASC_addPresentationContext(params, contextId, sop.constData(), syntaxes, 1);
        }
        contextId += 2;
    }

    cond = ASC_requestAssociation(m_network, params, &m_association);
    if (cond.bad()) {
        DicomError error;
        // A cancel takes priority, since the condition it causes is only a broken link.
        if (m_cancel->isCancelled()) {
            error = cancelled();
        } else if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters reject;
            ASC_getRejectParameters(params, &reject);
            // The two AE-title refusals name the title to fix. Every other rejection reason is
            // logged and reported as Rejected.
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
        } else if (m_peer.tls.enabled && (error = tlsFailure(cond)).isError()) {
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
    // Negotiation can succeed with every context refused. The error then lists each proposed
    // service by name, falling back to its UID, with each name once.
    if (ASC_countAcceptedPresentationContexts(params) == 0) {
        QStringList names;
        for (const Context &context : qAsConst(m_contexts))
            names << QString::fromLatin1(dcmFindNameOfUID(context.sopClass.toLatin1().constData(),
                                                          context.sopClass.toLatin1().constData()));
        names.removeDuplicates();
        const QString services = names.join(QLatin1String(", "));
        close();
        return DicomError::make(DicomError::NotSupported, services);
    }
    return {};
}

// A cancelled association is aborted without trying a release. Otherwise the release is tried
// first.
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
    // The returned status detail is deleted unread.
    DIC_US status = 0;
    DcmDataset *detail = nullptr;
    // Each request takes the next message ID, shared by every operation on this association.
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

// Opens an association that proposes only verification, echoes once, and closes through the
// destructor.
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

// Sends one file. The file must carry both SOP class and instance UIDs. On success, sent receives
// the series, class and instance UIDs.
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

    // Compressed objects go as they are, in a context of their own syntax.
    const DcmXfer syntax(dataset->getOriginalXfer());
    // An encapsulated object needs a context accepted in its exact syntax. An uncompressed object
    // can go in any accepted context for its class.
    const bool asItIs = syntax.isEncapsulated();
    const T_ASC_PresentationContextID presId =
        asItIs ? ASC_findAcceptedPresentationContextID(m_association, sopClass.c_str(),
                                                       syntax.getXferID())
               : ASC_findAcceptedPresentationContextID(m_association, sopClass.c_str());
    // A result of 0 means no accepted context fits, and the error names the SOP class.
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

// Called by DCMTK for each response of a C-FIND. When a response carries identifiers, a copy owned
// by the callee is passed on.
void onFindAnswer(void *data, T_DIMSE_C_FindRQ *, int, T_DIMSE_C_FindRSP *, DcmDataset *identifiers)
{
    auto *context = static_cast<FindContext *>(data);
    if (identifiers)
        (*context->answer)(std::make_unique<DcmDataset>(*identifiers));
}

} // namespace

// The answers arrive through the callback during the call. The return value only says how the
// query as a whole ended, which must be plain success.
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

// Sends an N-ACTION, N-CREATE or N-SET request with its dataset and waits for one answer. answered
// is cleared first, then holds the answer's status even when that status is an error.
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
        // Only a response of the same kind as the request is accepted. For example, an N-SET-RSP
        // to an N-ACTION is reported as "N-ACTION: unexpected answer 0x..." with its command
        // field.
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
        // A dataset that comes with the answer is read so the link stays in step, and then it is
        // discarded.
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

// Addresses an existing instance through the Requested UID fields, with the action type given by
// the caller.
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
    // Marks the instance UID as present in the command. Without this option flag the UID would be
    // omitted from the command.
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
