#pragma once

// A live test's look at every frame drawn while an action plays out, for the faults a single
// final picture cannot show.

#include "live_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace live {

// Every frame drawn while it is watched: what it got wrong, one line a frame.
struct FrameWatch {
    std::vector<std::string> faults;
    std::uint64_t seen = 0;
    // Runs `check` on a frame not looked at yet; a text it gives is a fault of that frame.
    void look(const Picture& p, const std::function<std::string(const Picture&)>& check) {
        if (p.frames == seen) return;
        seen = p.frames;
        if (std::string f = check(p); !f.empty() && faults.size() < 10)
            faults.push_back("frame " + std::to_string(p.frames) + ": " + f);
    }
    void report() const {
        for (const std::string& f : faults) ADD_FAILURE() << f;
    }
};

}  // namespace live
