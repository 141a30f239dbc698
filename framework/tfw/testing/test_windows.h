#pragma once

#include <memory>

#include "tfw/clock.h"
#include "tfw/window.h"

namespace tfw::testing {

// Test windows on a virtual clock of their own: their frames, animations and tooltips move only as
// the test moves the clock. A fixture takes it as a base; a test that opens a window of its own
// keeps one beside it.
struct TestWindows {
    VirtualClock clock;
    // Opens a window on the clock (the offscreen platform shows it unless `o` says otherwise) and
    // settles its first frame.
    std::unique_ptr<Window> open(Window::Build build, WindowOptions o = {});
};

}  // namespace tfw::testing
