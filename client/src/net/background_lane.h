#pragma once

#include <functional>

namespace tamvex {

// Work the user did not ask for (read marks, freeing a replaced state) runs on I/O threads of its own
// ("tamvex-io-bg"), so a burst of it never holds up the user's own requests on the quick lane.
inline constexpr int kBackgroundIoThreads = 2;

// Runs a closure whose result nobody awaits on the background lane; false when it could not be queued.
bool post_to_background_lane(std::function<void()> body);

}  // namespace tamvex
