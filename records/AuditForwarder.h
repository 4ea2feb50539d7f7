#pragma once

#include "RecordTypes.h"

#include <QObject>

#include <memory>

class QThread;

namespace records {

// Where the audit trail goes besides station.db: the clinic's syslog server
// ([audit] syslogHost, syslogPort, syslogProtocol in station.ini). An empty host
// turns forwarding off.
struct SyslogTarget
{
    enum Protocol
    {
        Udp, // one message per datagram
        Tcp, // octet-counting framing: "<length> <message>"
    };

    QString host;
    quint16 port = 514;
    Protocol protocol = Udp;

    bool operator==(const SyslogTarget &o) const
    {
        return host == o.host && port == o.port && protocol == o.protocol;
    }
    bool operator!=(const SyslogTarget &o) const { return !(*this == o); }
};

// Sends each audit row to a syslog server as an RFC 5424 message, on a thread of
// its own, so neither the window nor a database write ever waits for the network.
// The rows wait in a bounded queue: while the server cannot be reached (a TCP
// connection is tried again with a growing delay) they stay queued, and when the
// queue is full the oldest are dropped, counted and logged. The trail in
// station.db stays complete either way; the row ids in the messages show a gap.
class AuditForwarder : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        int queued = 0;
        qint64 sent = 0;
        qint64 dropped = 0;
        bool connected = false; // TCP only
    };

    explicit AuditForwarder(QObject *parent = nullptr);
    // Gives the thread a bounded time to end; rows still queued are not sent.
    ~AuditForwarder() override;

    // A new target drops the connection; the rows still queued go to the new one,
    // or are dropped when the host is empty.
    void setTarget(const SyslogTarget &target);
    SyslogTarget target() const;
    // First retry after `firstMs`, doubling up to `maxMs`.
    void setRetryDelays(int firstMs, int maxMs);
    void setQueueLimit(int rows);
    Status status() const;

    // The message as sent, without TCP's framing: PRI (facility authpriv, severity
    // by event), version 1, the row's time, `hostName`, APP-NAME orvik-station,
    // `processId`, MSGID the event, structured data
    // [orvik@32473 id="..." user="..." object="..." detail="..." hash="..."] and a
    // readable text after a UTF-8 BOM. A parameter keeps its first 255 bytes; the text
    // has the whole row. Over UDP the message is cut to 2048 bytes, within the text.
    static QByteArray message(const AuditRow &row, const QString &hostName, qint64 processId);
    // 4 (warning) for failures, 5 (notice) for deletions, settings and accounts, 6 (info) else.
    static int severity(const QString &event);

public slots:
    // Queues the row; safe from any thread, returns at once.
    void forward(const records::AuditRow &row);

private:
    // Everything the thread uses: it outlives this object when the thread has to be
    // given up on (a connect or name lookup that runs to its own time limit).
    struct Shared;
    std::shared_ptr<Shared> d;
    QThread *m_thread;
};

} // namespace records
