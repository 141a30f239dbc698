#pragma once

#include "platform/thread_priority/thread_priority.h"
#include "platform/usable_cores/usable_cores.h"

namespace tcap {

// How the capture thread is raised: real-time from two cores (the run limit hands a thread that
// holds a core too long back, but on one core the thread and its encoder would hold the only one),
// and the encoder's threads, made afterwards by this thread, inherit its class.
inline tamvex::RaiseAsk capture_thread_ask(bool realtime = true) {
    return {tamvex::kCaptureThreadPriority, true, realtime && tamvex::usable_cores() >= 2};
}

}  // namespace tcap
