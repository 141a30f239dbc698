// The stream picker on a real X server: the test's own windows listed, sorted and filtered, with
// thumbnails of the box's sizes.
#include "app/layers/layer.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/voice/state.h"
#include "client/ui/view_fixture.h"
#include "prefs/prefs.h"

#include "ui/root_view.h"

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

// Xlib last: its macros clash with names in the headers above.
#include "app/layers/commands.h"
#include "app/streams/commands.h"
#include "app/streams/stream_picker.h"
#include "testing/x_display.h"

namespace tamvex::testing {
namespace {

class PickerOnX : public ViewFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        ViewFixture::SetUp();
        x = std::make_unique<testing_x::PlainWindows>();
        ASSERT_NE(x->d, nullptr);
        app->session.phase = ClientPhase::Main;
        app->session.connected = true;
        app->voice.voice_session = 5;
    }
    void TearDown() override {
        x.reset();
        ViewFixture::TearDown();
    }
    // Runs the posted work (the listing worker, then the thumbnails' event) until `done`.
    bool wait(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            app->pump_once();
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    std::vector<std::string> tile_labels() {
        std::vector<std::string> out;
        for (int i = 0; i < 100; ++i) {
            const std::string id = "sptile-" + std::to_string(1000 + i);
            if (!shown(id)) break;
            out.push_back(text(id));
        }
        return out;
    }
    std::unique_ptr<testing_x::PlainWindows> x;
};

TEST_F(PickerOnX, ListsTheWindowsSortedWithThumbnailsAndSkipsTheSmallOne) {
    x->make("beta", 200, 100);
    x->make("Alpha", 1000, 100);
    x->make("tiny", 30, 30);
    x->settle();
    set_pref_value(app->prefs.prefs, {"media", "nativeStreamPreset"}, "medium");
    open_stream_picker(*app);
    // Tall enough that the whole frame shows however many windows the shared display holds (the
    // list scrolls past two rows): a click on a chip below the frame's fold would close the picker.
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1280, 1100});
    ASSERT_TRUE(shown("stream-pick"));
    EXPECT_EQ(text("sptile-0"), "Весь экран (основной монитор)");
    ASSERT_TRUE(wait([&] {
        const StreamPicker* p = find_layer<StreamPicker>(app->layers);
        return p && !p->listing && p->thumbnails.size() >= 2;
    }));
    const std::vector<std::string> labels = tile_labels();
    // Only the test's windows count: the display may hold others.
    std::vector<std::string> ours;
    for (const std::string& l : labels)
        if (l == "Alpha" || l == "beta" || l == "tiny") ours.push_back(l);
    EXPECT_EQ(ours, (std::vector<std::string>{"Alpha", "beta"}));
    const StreamPicker* p = find_layer<StreamPicker>(app->layers);
    ASSERT_NE(p->thumbnail(x->made[0]), nullptr);
    EXPECT_EQ(p->thumbnail(x->made[0])->size(), QSize(200, 100));
    EXPECT_EQ(p->thumbnail(x->made[1])->size(), QSize(320, 32));
    EXPECT_EQ(p->thumbnail(x->made[2]), nullptr);
    // The stored SD preset preselects SD; HD is stored as "ultra".
    EXPECT_FALSE(p->hd);
    click("sp-hd");
    const StreamPicker* chosen = find_layer<StreamPicker>(app->layers);
    ASSERT_NE(chosen, nullptr) << "the click on HD closed the picker";
    EXPECT_TRUE(chosen->hd);
    EXPECT_EQ(*pref_lookup(app->prefs.prefs, {"media", "nativeStreamPreset"}), "ultra");
    // Closing joins the thumbnail job with the picker.
    close_modal(*app, "stream-pick");
    settle();
    EXPECT_FALSE(shown("stream-pick"));
}

TEST_F(PickerOnX, TheSoundSwitchShowsAMissingChoiceAsOn) {
    open_stream_picker(*app);
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1280, 1100});
    ASSERT_TRUE(shown("sp-audio"));
    // The switch writes the negation of what it showed.
    click("sp-audio");
    EXPECT_EQ(*pref_lookup(app->prefs.prefs, {"media", "nativeStreamAudio"}), false);
    EXPECT_FALSE(stream_audio_on(app->prefs.prefs));
    click("sp-audio");
    EXPECT_EQ(*pref_lookup(app->prefs.prefs, {"media", "nativeStreamAudio"}), true);
    close_modal(*app, "stream-pick");
    settle();
}

}  // namespace
}  // namespace tamvex::testing
