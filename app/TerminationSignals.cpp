/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a socket pair: the handler writes the
 * signal number into one end, and a socket notifier on the other calls readSignal() from the event
 * loop, which emits terminationRequested. The pair is process-wide, so a second instance installs
 * nothing while the first lives.
 */
#include "TerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The handler may only do async-signal-safe work: it writes the signal's
// number into a socket that the event loop watches.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The write may change errno, which the interrupted code could still be reading.
    const int savedErrno = errno;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

const int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
#endif

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    // Leaves notifier null, so this instance's destructor does nothing.
    if (signalPipe[0] >= 0) {
        qWarning() << "[Signals] 信号处理已安装";
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        qWarning() << "[Signals] 无法创建信号通道";
        return;
    }
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A burst of signals must never block the handler.
    ::fcntl(signalPipe[0], F_SETFL, ::fcntl(signalPipe[0], F_GETFL) | O_NONBLOCK);

    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_UNIX
    if (!notifier)
        return;
    // Defaults return before the sockets close, so a late signal writes to no closed descriptor.
    for (int signalNumber : handledSignals)
        ::signal(signalNumber, SIG_DFL);
    delete notifier;
    notifier = nullptr;
    for (int &fd : signalPipe) {
        ::close(fd);
        fd = -1;
    }
#endif
}

void TerminationSignals::readSignal()
{
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    if (::read(signalPipe[1], &byte, 1) != 1)
        return;
    qDebug() << "[Signals] 收到终止信号:" << int(byte);
    emit terminationRequested(int(byte));
#endif
}
