/*
 * Ends threads with a time bound, counts the ones given up on, and lowers the calling thread's
 * priority on each platform. The counter is atomic because any thread may call these.
 */
#include "BackgroundWork.h"

#include <QAtomicInt>
#include <QDebug>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

QAtomicInt abandoned;

} // namespace

namespace BackgroundWork {

bool end(QThread *thread, unsigned long ms, const char *what)
{
    if (!thread)
        return true;
    if (thread->wait(ms)) {
        delete thread;
        return true;
    }
    // Detached from its parent, so the parent's destruction never deletes the still-running
    // QThread.
    thread->setParent(nullptr);
    abandon(what);
    return false;
}

void abandon(const char *what)
{
    abandoned.ref();
    qWarning() << "[BackgroundWork] 线程未能及时结束，放弃等待:" << what;
}

int abandonedCount()
{
    return abandoned.loadAcquire();
}

void lowerThisThread(int steps)
{
#ifdef Q_OS_WIN
    // 10 or more steps gives the lowest priority; fewer gives below normal.
    SetThreadPriority(GetCurrentThread(),
                      steps >= 10 ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    // errno is cleared because -1 is also a valid priority. If the read fails, the base is 0; a
    // thread at nice 0 with 10 steps goes to nice 10.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    setpriority(PRIO_PROCESS, thread, (errno == 0 ? current : 0) + steps);
#else
    Q_UNUSED(steps);
#endif
}

} // namespace BackgroundWork
