// The end of every test program's run: the threads of the libraries it links stop while Qt's
// statics still stand (a test program never ends its application object).
#include <gtest/gtest.h>

namespace tfw {
// Weak: a program that draws no emoji links no picture thread to stop.
[[gnu::weak]] void stop_emoji_pictures();
}  // namespace tfw

namespace {

class RunEnd final : public ::testing::Environment {
  public:
    void TearDown() override {
        if (tfw::stop_emoji_pictures) tfw::stop_emoji_pictures();
    }
};

[[maybe_unused]] ::testing::Environment* const g_run_end = ::testing::AddGlobalTestEnvironment(new RunEnd);

}  // namespace
