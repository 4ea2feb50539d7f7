#include "AuditForwarder.h"

#include "BackgroundWork.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QWaitCondition>

namespace records {

namespace {

// Every blocking step of the thread is bounded by one of these, and the owner
// waits a little longer than the longest before giving up on the thread.
constexpr int kConnectMs = 3000;
constexpr int kWriteMs = 3000;
constexpr unsigned long kEndWaitMs = 3500;
// Rows sent on one go before the queue is looked at again.
constexpr int kBatch = 64;
// What a receiver is asked to take in one datagram at least (RFC 5426).
constexpr int kMaxDatagram = 2048;
constexpr int kFacilityAuthpriv = 10;
constexpr int kMaxParam = 255;

QByteArray cutUtf8(const QByteArray &bytes, int maximum);

// At most kMaxParam bytes of the text, so that the header and the structured data
// always fit a datagram and only the readable text is ever cut.
QByteArray paramValue(const QString &text)
{
    const QByteArray bytes = cutUtf8(text.toUtf8(), kMaxParam);
    QByteArray escaped;
    escaped.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '"' || c == '\\' || c == ']')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A header field: printable US-ASCII without spaces, at most `maximum` characters,
// "-" (the nil value) when nothing is left.
QByteArray headerField(const QString &text, int maximum, char replacement)
{
    QByteArray field;
    for (const QChar c : text) {
        if (field.size() == maximum)
            break;
        const ushort u = c.unicode();
        field += (u > 32 && u < 127) ? char(u) : replacement;
    }
    return field.isEmpty() ? QByteArray("-") : field;
}

// Cuts `bytes` to at most `maximum`, never inside a UTF-8 sequence.
QByteArray cutUtf8(const QByteArray &bytes, int maximum)
{
    if (bytes.size() <= maximum)
        return bytes;
    int end = maximum;
    while (end > 0 && (quint8(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

struct Queued
{
    qint64 sequence;
    AuditRow row;
};

} // namespace

struct AuditForwarder::Shared
{
    mutable QMutex mutex;
    QWaitCondition wake;
    bool stopping = false;
    SyslogTarget target;
    int generation = 0; // counts targets set, so the thread notices a new one
    QQueue<Queued> queue;
    qint64 nextSequence = 0;
    int limit = 10000;
    int firstDelay = 1000;
    int maxDelay = 60000;
    Status status;
    bool dropping = false; // logged once per overflow

    QByteArray hostName;
    qint64 processId = 0;

    void run();
    bool stopped() const
    {
        QMutexLocker lock(&mutex);
        return stopping;
    }
};

void AuditForwarder::Shared::run()
{
    BackgroundWork::lowerThisThread(5);
    std::unique_ptr<QAbstractSocket> socket;
    SyslogTarget current;
    int seen = -1;
    int delay = 0;
    QDeadlineTimer retryAt(0);
    bool failing = false;

    for (;;) {
        QList<Queued> batch;
        {
            QMutexLocker lock(&mutex);
            for (;;) {
                if (stopping)
                    return;
                if (generation != seen)
                    break;
                const bool work = !queue.isEmpty() && !target.host.isEmpty();
                if (work && retryAt.hasExpired())
                    break;
                wake.wait(&mutex, work ? retryAt : QDeadlineTimer(QDeadlineTimer::Forever));
            }
            if (generation != seen) {
                seen = generation;
                current = target;
                delay = 0;
                retryAt = QDeadlineTimer(0);
                failing = false;
                status.connected = false;
                socket.reset();
                continue;
            }
            for (int i = 0; i < queue.size() && i < kBatch; ++i)
                batch << queue.at(i);
        }

        const bool tcp = current.protocol == SyslogTarget::Tcp;
        if (socket && tcp && socket->state() == QAbstractSocket::ConnectedState) {
            // Takes in a close by the server, so that no row is written into a dead link.
            socket->waitForReadyRead(0);
            socket->readAll();
        }
        if (socket && socket->state() != QAbstractSocket::ConnectedState)
            socket.reset();
        QString error;
        if (!socket && !stopped()) {
            socket.reset(tcp ? static_cast<QAbstractSocket *>(new QTcpSocket)
                             : static_cast<QAbstractSocket *>(new QUdpSocket));
            socket->connectToHost(current.host, current.port);
            if (!socket->waitForConnected(kConnectMs)) {
                error = socket->errorString();
                socket.reset();
            }
        }

        qint64 sentUpTo = -1;
        int sent = 0;
        for (const Queued &item : qAsConst(batch)) {
            if (!socket || stopped())
                break;
            QByteArray bytes =
                AuditForwarder::message(item.row, QString::fromLatin1(hostName), processId);
            bool ok = false;
            if (tcp) {
                bytes = QByteArray::number(bytes.size()) + ' ' + bytes;
                ok = socket->write(bytes) == bytes.size();
                while (ok && socket->bytesToWrite() > 0 && !stopped())
                    ok = socket->waitForBytesWritten(kWriteMs);
            } else {
                bytes = cutUtf8(bytes, kMaxDatagram);
                ok = socket->write(bytes) == bytes.size();
            }
            if (!ok) {
                error = socket->errorString();
                socket.reset();
                break;
            }
            sentUpTo = item.sequence;
            ++sent;
        }

        QMutexLocker lock(&mutex);
        // Rows dropped meanwhile left from the front; what was sent is at most the front.
        while (!queue.isEmpty() && queue.head().sequence <= sentUpTo)
            queue.dequeue();
        status.queued = queue.size();
        status.sent += sent;
        if (generation != seen)
            continue;
        if (socket && error.isEmpty()) {
            status.connected = tcp;
            if (failing)
                qInfo().noquote() << "[AuditForwarder] syslog server reached again:"
                                  << current.host;
            failing = false;
            delay = 0;
            retryAt = QDeadlineTimer(0);
        } else if (!stopping) {
            status.connected = false;
            if (!failing)
                qWarning().noquote() << "[AuditForwarder] syslog server" << current.host
                                     << current.port << "not reached:" << error;
            failing = true;
            delay = delay == 0 ? firstDelay : qMin(maxDelay, delay * 2);
            retryAt = QDeadlineTimer(delay);
        }
    }
}

AuditForwarder::AuditForwarder(QObject *parent) : QObject(parent), d(std::make_shared<Shared>())
{
    d->hostName = headerField(QSysInfo::machineHostName(), 255, '-');
    d->processId = QCoreApplication::applicationPid();
    const std::shared_ptr<Shared> shared = d;
    m_thread = QThread::create([shared] { shared->run(); });
    m_thread->setObjectName(QStringLiteral("AuditForwarder"));
    m_thread->start();
}

AuditForwarder::~AuditForwarder()
{
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
        d->wake.wakeAll();
    }
    BackgroundWork::end(m_thread, kEndWaitMs, "AuditForwarder");
}

void AuditForwarder::setTarget(const SyslogTarget &target)
{
    QMutexLocker lock(&d->mutex);
    if (target == d->target)
        return;
    d->target = target;
    ++d->generation;
    // Rows waiting go to the corrected server; with none there is nobody to keep them for.
    if (target.host.isEmpty())
        d->queue.clear();
    d->status.queued = d->queue.size();
    d->wake.wakeAll();
}

SyslogTarget AuditForwarder::target() const
{
    QMutexLocker lock(&d->mutex);
    return d->target;
}

void AuditForwarder::setRetryDelays(int firstMs, int maxMs)
{
    QMutexLocker lock(&d->mutex);
    d->firstDelay = qMax(1, firstMs);
    d->maxDelay = qMax(d->firstDelay, maxMs);
}

void AuditForwarder::setQueueLimit(int rows)
{
    QMutexLocker lock(&d->mutex);
    d->limit = qMax(1, rows);
}

AuditForwarder::Status AuditForwarder::status() const
{
    QMutexLocker lock(&d->mutex);
    return d->status;
}

void AuditForwarder::forward(const AuditRow &row)
{
    QMutexLocker lock(&d->mutex);
    if (d->target.host.isEmpty())
        return;
    d->queue.enqueue({d->nextSequence++, row});
    int dropped = 0;
    while (d->queue.size() > d->limit) {
        d->queue.dequeue();
        ++dropped;
    }
    d->status.dropped += dropped;
    if (dropped > 0 && !d->dropping)
        qWarning() << "[AuditForwarder] queue full, the oldest audit rows are not forwarded;"
                   << "dropped so far:" << d->status.dropped;
    d->dropping = dropped > 0;
    d->status.queued = d->queue.size();
    d->wake.wakeAll();
}

int AuditForwarder::severity(const QString &event)
{
    if (event.contains(QLatin1String("fail")))
        return 4;
    static const QStringList notices{QStringLiteral("deleted"), QStringLiteral("formatted"),
                                     QStringLiteral("setting"), QStringLiteral("account"),
                                     QStringLiteral("trail")};
    for (const QString &word : notices)
        if (event.contains(word))
            return 5;
    return 6;
}

QByteArray AuditForwarder::message(const AuditRow &row, const QString &hostName, qint64 processId)
{
    // RFC 3339 as RFC 5424 narrows it: a time offset and at most six second fractions.
    static const QRegularExpression timestamp(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,6})?(Z|[+-]\\d\\d:\\d\\d)$"));
    const QByteArray time =
        timestamp.match(row.time).hasMatch() ? row.time.toLatin1() : QByteArray("-");

    QByteArray text = '<' + QByteArray::number(kFacilityAuthpriv * 8 + severity(row.event)) +
                      ">1 " + time + ' ' + headerField(hostName, 255, '-') + " orvik-station " +
                      (processId > 0 ? QByteArray::number(processId) : QByteArray("-")) + ' ' +
                      headerField(row.event, 32, '-') + ' ';
    text += "[orvik@32473 id=\"" + QByteArray::number(row.id) + "\" user=\"" +
            paramValue(row.user) + "\" object=\"" + paramValue(row.object) + "\" hash=\"" +
            paramValue(row.hash) + "\"]";

    QString readable =
        (row.user.isEmpty() ? QStringLiteral("-") : row.user) + QStringLiteral(": ") + row.event;
    if (!row.object.isEmpty())
        readable += QLatin1Char(' ') + row.object;
    if (!row.detail.isEmpty())
        readable += QStringLiteral(" (") + row.detail + QLatin1Char(')');
    // One line, whatever the user or a file name held.
    for (QChar &c : readable)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char(' ');
    text += " \xEF\xBB\xBF" + readable.toUtf8();
    return text;
}

} // namespace records
