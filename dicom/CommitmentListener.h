#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

// What the archive said about one storage commitment request.
struct CommitmentReport
{
    QString transactionUid;
    QStringList committed; // SOP instance UIDs the archive keeps
    QStringList failed;    // SOP instance UIDs it refused
    QString callingAeTitle;
};

// Where the archive sends its storage commitment reports: the archive opens an
// association of its own to the station and sends N-EVENT-REPORT, so the station
// listens on a port of its own. One association at a time on an owned thread;
// every wait is bounded and a peer that sends anything else is dropped without
// harm to the listener.
class CommitmentListener
{
public:
    // Called on the listener's thread, before the report is answered.
    using Handler = std::function<void(const CommitmentReport &)>;

    explicit CommitmentListener(Handler handler);
    // Ends an association in progress and waits a bounded time for the thread.
    ~CommitmentListener();
    CommitmentListener(const CommitmentListener &) = delete;
    CommitmentListener &operator=(const CommitmentListener &) = delete;

    // Listens on `address` (empty: every interface) and `port`, every wait bounded by
    // `timeoutSeconds`; replaces an earlier listening. False with error() when the
    // address cannot be bound. Any called AE title is answered: the archive reports
    // to whatever title it knows the station by.
    bool listen(const QString &address, int port, int timeoutSeconds);
    void stop();
    bool isListening() const;
    QString error() const;

private:
    struct Shared;
    Handler m_handler;
    std::shared_ptr<Shared> d;
    QThread *m_thread = nullptr;
};
