#pragma once

#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <functional>
#include <memory>

class QThread;

// Runs job(0) .. job(count - 1) on threads of its own and on the caller.
// A job nobody has started yet is run by whoever asks for it first, so a
// caller that waits never depends on a helper being scheduled, nor on a free
// thread in Qt's global pool: it cannot starve, whichever thread (a pool's,
// the GUI's) it is called from.
class PictureJobs
{
public:
    PictureJobs(int count, int helpers, std::function<void(int)> job);
    // Helpers take no further job and are waited for, with a bound.
    ~PictureJobs();
    PictureJobs(const PictureJobs &) = delete;
    PictureJobs &operator=(const PictureJobs &) = delete;

    // Returns once job i has run, running it here if no helper has begun it.
    void finish(int i);
    void finishAll();

private:
    enum class State
    {
        Waiting,
        Running,
        Done
    };
    struct Shared
    {
        QMutex mutex;
        QWaitCondition done;
        QVector<State> states;
        bool stopping = false;
        std::function<void(int)> job;
        // Claims the next waiting job; -1 when none is left or stopping.
        int claim();
        void run(int i);
    };

    std::shared_ptr<Shared> m_shared;
    QVector<QThread *> m_threads;
};
