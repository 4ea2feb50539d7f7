#include "BackgroundWork.h"

#include <QAtomicInt>
#include <QDebug>
#include <QThread>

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

} // namespace BackgroundWork
