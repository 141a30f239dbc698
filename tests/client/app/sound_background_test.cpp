// While the client runs in the background no sound request is ever queued.
#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/sfx/state.h"
#include "app/sfx/commands.h"
#include "client/app/app_fixture.h"
#include "client/app/sfx_capture.h"

#include <cstdlib>

namespace tamvex::testing {
namespace {

// Before anything reads the switch: it is read once per process. An empty value counts.
const bool kBackground = [] { return setenv("TAMVEX_NATIVE_BG", "", 1) == 0; }();

class BackgroundSounds : public AppFixture {};

TEST_F(BackgroundSounds, NoTriggerQueuesAnything) {
    ASSERT_TRUE(kBackground);
    auto capture = std::make_shared<SfxCapture>();
    AppEnvironment env = environment();
    capture_sounds(env, capture);
    view = AppView::create(std::move(env));
    play_message_sound(*view, "100000000000000002", true);
    play_ui_sound(*view, "open", true);
    play_voice_event_sound(*view, "join", true);
    EXPECT_FALSE(view->sfx.player) << "no player thread is even started";
    EXPECT_TRUE(capture->drain(*view).empty());
}

}  // namespace
}  // namespace tamvex::testing
