/*
 * Checks that background_mode follows whether TAMVEX_NATIVE_BG is set and keeps its first answer
 * after the variable is removed.
 */
#include "util/run_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tamvex {
namespace {

TEST(BackgroundMode, ReadsTheEnvironmentOnce) {
    // EXPECT_EXIT runs each check in its own child process, so neither the remembered answer nor
    // the changed environment reaches the other.
    EXPECT_EXIT(
        {
            setenv("TAMVEX_NATIVE_BG", "", 1);
            bool first = background_mode();
            unsetenv("TAMVEX_NATIVE_BG");
            std::exit(first && background_mode() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            unsetenv("TAMVEX_NATIVE_BG");
            std::exit(background_mode() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamvex
