#pragma once

// Qt's queue of posted events is not built with ThreadSanitizer, so it cannot
// see that a queued call happens after its post. Qt orders every post to a
// thread before that thread's handling of its posted events through the
// queue's own lock; a HandOver marks that lock where ThreadSanitizer sees it.
// Made on the posting thread and captured last by the queued functor, it
// releases on creation and acquires when the call arrives, or, when the call
// is dropped unrun, as the functor is destroyed (captures are destroyed last
// first). Outside ThreadSanitizer builds it is empty and costs nothing.

#if defined(__SANITIZE_THREAD__)
#define VESPERIN_HANDOVER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESPERIN_HANDOVER_TSAN 1
#endif
#endif

#if defined(VESPERIN_HANDOVER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

class HandOver {
public:
#if defined(VESPERIN_HANDOVER_TSAN)
    HandOver() { __tsan_release(&queueLock); }
    HandOver(const HandOver&) { __tsan_release(&queueLock); }
    HandOver& operator=(const HandOver&) = default;
    ~HandOver() { arrived(); }
    void arrived() const { __tsan_acquire(&queueLock); }

private:
    // Stands for the posted-event queue's lock: the address is all that counts.
    static inline char queueLock = 0;
#else
    void arrived() const {}
#endif
};
