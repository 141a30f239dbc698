#pragma once

// The emoji pictures a program made stay until it ends, so a test that needs a picture not made yet
// finds it made when the program runs its tests again (--gtest_repeat). It draws its own emoji at a
// size no earlier run asked of this helper: `px` the first time, one more each run after.

#include <map>

namespace testing_emoji {

inline int unmade_px(int px) {
    static std::map<int, int> runs;
    return px + runs[px]++;
}

}  // namespace testing_emoji
