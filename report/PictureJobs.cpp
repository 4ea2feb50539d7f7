#include "PictureJobs.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

namespace {

// One picture's encoding is the longest step, well under a second; a helper
// still busy after this is stuck, not slow.
constexpr unsigned long helperWaitMs = 30000;

} // namespace

int PictureJobs::Shared::claim()
{
    const QMutexLocker lock(&mutex);
    if (stopping)
        return -1;
    const int i = states.indexOf(State::Waiting);
    if (i >= 0)
        states[i] = State::Running;
    return i;
}

void PictureJobs::Shared::run(int i)
{
    job(i);
    const QMutexLocker lock(&mutex);
    states[i] = State::Done;
    done.wakeAll();
}

PictureJobs::PictureJobs(int count, int helpers, std::function<void(int)> job)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->states.fill(State::Waiting, qMax(0, count));
    m_shared->job = std::move(job);
    // Qt spreads the scaling of a large picture over its global pool, unless
    // it is asked from a thread of that pool. A caller in the pool, waiting on
    // a helper that waits on the pool, could starve it: such a caller runs
    // every job itself.
    if (QThreadPool::globalInstance()->contains(QThread::currentThread()))
        helpers = 0;
    for (int t = 0; t < qMin(helpers, count); ++t) {
        // The bookkeeping is shared, so a helper that outlives the bound below
        // still finds its lock and flags.
        const std::shared_ptr<Shared> shared = m_shared;
        m_threads.append(QThread::create([shared]() {
            for (int i = shared->claim(); i >= 0; i = shared->claim())
                shared->run(i);
        }));
        m_threads.last()->start();
    }
}

PictureJobs::~PictureJobs()
{
    {
        const QMutexLocker lock(&m_shared->mutex);
        m_shared->stopping = true;
    }
    for (QThread *thread : qAsConst(m_threads)) {
        if (thread->wait(helperWaitMs))
            delete thread;
        else
            // Deleting a running QThread aborts the program; this one is left
            // to finish on its own.
            qWarning() << "PictureJobs: a helper did not end within" << helperWaitMs << "ms";
    }
}

void PictureJobs::finish(int i)
{
    if (i < 0 || i >= m_shared->states.size())
        return;
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->states.at(i) == State::Waiting) {
        m_shared->states[i] = State::Running;
        lock.unlock();
        m_shared->run(i);
        return;
    }
    while (m_shared->states.at(i) != State::Done)
        m_shared->done.wait(&m_shared->mutex);
}

void PictureJobs::finishAll()
{
    // Takes whatever is left before waiting, so no core idles while a helper
    // works through a queue.
    for (int i = m_shared->claim(); i >= 0; i = m_shared->claim())
        m_shared->run(i);
    for (int i = 0; i < m_shared->states.size(); ++i)
        finish(i);
}
