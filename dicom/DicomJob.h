#pragma once

#include "DicomAssociation.h"

#include <functional>
#include <memory>

class QObject;
class QThread;

// One network exchange (a C-ECHO, a C-FIND) on a thread of its own, owned by
// the object that asked for it. `work` runs on that thread and returns what is
// then done on the owner's thread; nothing is done once the owner is gone.
// Destroying the job cancels the exchange and waits a bounded time.
class DicomJob
{
public:
    using Work = std::function<std::function<void()>(DicomCancel &cancel)>;

    explicit DicomJob(QObject *owner);
    ~DicomJob();
    DicomJob(const DicomJob &) = delete;
    DicomJob &operator=(const DicomJob &) = delete;

    // False while a previous job still runs.
    bool start(Work work);
    bool isRunning() const;

private:
    struct Shared;
    std::shared_ptr<Shared> d;
    std::shared_ptr<DicomCancel> m_cancel;
    QThread *m_thread = nullptr;
};
