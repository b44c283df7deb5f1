#pragma once

// Qt's queue of posted events is not built with ThreadSanitizer, so it cannot
// see that a queued call happens after its post. Qt orders every post to a
// thread before that thread's handling of its posted events through the
// queue's own lock; a HandOver marks that lock where ThreadSanitizer sees it.
// Made on the posting thread and captured last by the queued functor, it
// releases on creation and acquires when the call arrives and as the functor
// is destroyed (also when the call is dropped unrun). Outside ThreadSanitizer builds it is empty and costs nothing.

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
    // Held while the queued call runs: Qt frees the functor on whichever
    // thread drops the last reference to it, the poster's included, so the
    // call's end is marked as well.
    class Arrival {
    public:
        ~Arrival() {
#if defined(VESPERIN_HANDOVER_TSAN)
            __tsan_release(&HandOver::queueLock);
#endif
        }
    };

#if defined(VESPERIN_HANDOVER_TSAN)
    HandOver() { __tsan_release(&queueLock); }
    HandOver(const HandOver&) { __tsan_release(&queueLock); }
    HandOver& operator=(const HandOver&) = default;
    ~HandOver() { __tsan_acquire(&queueLock); }
    [[nodiscard]] Arrival arrived() const {
        __tsan_acquire(&queueLock);
        return {};
    }

private:
    // Stands for the posted-event queue's lock and the functor's reference
    // count: the address is all that counts.
    static inline char queueLock = 0;
#else
    [[nodiscard]] Arrival arrived() const { return {}; }
#endif
};
