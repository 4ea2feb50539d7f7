// Helpers of the one idiom for background work (README, "Background work"):
// a thread made by QThread::create, owned by the object that needs it, told to
// stop through a flag and waited for with a bound.
#pragma once

class QThread;

namespace BackgroundWork {

// Waits at most `ms` for `thread` to end, then deletes it; true when it ended.
// A thread still running then is stuck in a call nobody can interrupt (a
// camera driver, a network connect): it is left running and never deleted,
// since destroying a running QThread aborts the program, and it is logged
// under `what` and counted. Null is fine.
bool end(QThread *thread, unsigned long ms, const char *what);

// Counts and logs a thread its owner gave up on and leaves alive, together
// with whatever that thread still uses.
void abandon(const char *what);

// Puts the calling thread `steps` nice levels below where it is (on Windows, one
// or two priority levels), so the capture, the recording and the window come
// first when the cores are short. Relative, so a station started at a higher
// priority keeps the order.
void lowerThisThread(int steps);

// Threads given up on so far. The program's end must then skip the static
// destructors those threads may still be using (see Startup::leave).
int abandonedCount();

} // namespace BackgroundWork
