// Which sound effects the view asks for, against the local test server: the message sound through
// the player thread on a capturing back end, and the triggers' preference rules.
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "client/app/app_fixture.h"
#include "client/app/sfx_capture.h"
#include "net/session_file.h"
#include "prefs/prefs.h"
#include "srv/sidebar_prefs.h"

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// The mute preferences in the first test spell this id as the key "c103", so the two have to
// change together.
constexpr std::int64_t kRules = 103;  // server 1's first text channel, opened at sign-in

// Builds the "message" part of a message_new event. The author id is also used as the login, and
// created_at is ten times the id, so a higher id is also a later message: 90001 gives 900010.
Json message(std::int64_t id, const std::string& author) {
    return {{"id", id},        {"channel_id", kRules}, {"author", author},          {"login", author},
            {"display", ""},   {"avatar", ""},         {"content", "привет"},        {"attachments", Json::array()},
            {"created_at", id * 10}};
}

// SetUp only makes the capture. Each test creates the view itself, because some state, such as the
// saved session or `held`, has to be in place before the view exists or makes a sound.
class SoundTriggers : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        capture = std::make_shared<SfxCapture>();
    }
    std::shared_ptr<AppView> make_view() {
        AppEnvironment env = environment();
        // The capture has to be installed before the environment is moved into the view. The clock
        // set along with it keeps a slow player thread from dropping a request as too late.
        capture_sounds(env, capture);
        view = AppView::create(std::move(env));
        return view;
    }
    // The session is saved before the view is created, and the wait then runs until the view is
    // connected and the channel's history is loaded. Only the message event test needs this; the
    // others call the triggers on a view from make_view() alone.
    void sign_in() {
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        make_view();
        ASSERT_TRUE(run_until([&] {
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && view->session.connected &&
                   h != view->chat.histories.end() && h->second.loaded;
        }));
    }
    // Everything the triggers queued before this reaches the back end first.
    std::vector<SfxCapture::Seen> played() {
        // Each call also empties the capture, so a test sees only what was started since its
        // previous call. A view that has no player thread gives an empty list at once.
        return capture->drain(*view);
    }
    // Writes straight into the view's preferences, so the view has to exist first.
    void pref(const PrefPath& path, Json v) { set_pref_value(view->prefs.prefs, path, std::move(v)); }

    // The fixture keeps its own reference because voices point back to the capture with a plain
    // pointer, and because the last test reads the stop count after the view is gone.
    std::shared_ptr<SfxCapture> capture;
};

TEST_F(SoundTriggers, AnotherUsersMessageSoundsOnceUnlessTheChannelIsMuted) {
    sign_in();
    std::int64_t id = 90000;
    // The event is handed to the view directly instead of coming from the test server. The id is
    // raised before each use, so the four messages are 90001 to 90004.
    view->dispatch_server_event(
        {{"t", "message_new"}, {"server_id", 1}, {"message", message(++id, "100000000000000002")}});
    auto seen = played();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "glass/msg");
    // This is 0.8, the gain at full volume in the preference table below, times 0.35.
    EXPECT_FLOAT_EQ(seen[0].gain, 0.28f);
    EXPECT_FLOAT_EQ(seen[0].rate, 1.f);
    EXPECT_EQ(seen[0].rate_hz, 48000u);

    // The author is now the user id that sign_in() saved in the session.
    view->dispatch_server_event(
        {{"t", "message_new"}, {"server_id", 1}, {"message", message(++id, "100000000000000001")}});
    EXPECT_TRUE(played().empty()) << "the own message is silent";

    // A mute of -1 holds although it is lower than the current time, so it can't be read as an end
    // time like the server's mute below.
    pref({"mutes", "c103"}, -1);
    view->dispatch_server_event(
        {{"t", "message_new"}, {"server_id", 1}, {"message", message(++id, "100000000000000002")}});
    EXPECT_TRUE(played().empty()) << "a muted channel is silent";

    // The channel's -1 is replaced first, so the silence checked next has to come from the
    // server's entry.
    pref({"mutes", "c103"}, Json());
    pref({"mutes", "s1"}, std::int64_t(system_now_ms() + 3600'000));
    view->dispatch_server_event(
        {{"t", "message_new"}, {"server_id", 1}, {"message", message(++id, "100000000000000002")}});
    EXPECT_TRUE(played().empty()) << "the server is muted for another hour";
}

TEST_F(SoundTriggers, InterfaceSoundsAreHeldBackForFortyMilliseconds) {
    make_view();
    play_ui_sound(*view, "open");
    // Only the test clock moves, so the 30 ms pass without any real waiting.
    clock.advance(30ms);
    play_ui_sound(*view, "close");
    auto seen = played();
    ASSERT_EQ(seen.size(), 1u) << "two interface sounds 30 ms apart give one request";
    EXPECT_EQ(seen[0].name, "glass/ui_open");
    EXPECT_FLOAT_EQ(seen[0].gain, 0.5f * 0.45f);
    // The rate varies from one play to the next, so the test checks its range and not an exact
    // value.
    EXPECT_GE(seen[0].rate, 0.985f);
    EXPECT_LT(seen[0].rate, 1.015f);

    const Instant held = view->sfx.last_ui_sound;
    clock.advance(5ms);  // 35 ms after the one that played
    play_ui_sound(*view, "tab");
    EXPECT_TRUE(played().empty());
    EXPECT_EQ(view->sfx.last_ui_sound, held) << "a held-back sound does not move the limit";
    play_ui_sound(*view, "tab", true);
    EXPECT_EQ(played().size(), 1u) << "force plays it";

    // By now 50 ms have passed since the forced sound, so the next one is past the 40 ms limit and
    // needs no force.
    clock.advance(50ms);
    // The flag is set by hand, with no press or release, to check only that a sound which plays
    // clears it.
    view->sfx.pending_click = true;
    play_ui_sound(*view, "close");
    seen = played();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "glass/ui_close");
    EXPECT_FALSE(view->sfx.pending_click) << "any sound but the click drops a pending click";
}

// Values are read strictly: only a boolean false in sfx.on silences, so the text "no" still plays,
// and a pack name has to match in case, so "Bells" falls back to glass while "bells" is found.
// Volume is clamped to 0..1, so 5 gives 0.8 * 1, and a volume of 0 sends no request at all.
TEST_F(SoundTriggers, PreferencesDecideEachSound) {
    make_view();
    struct Case {
        const char* name;
        std::vector<std::pair<PrefPath, Json>> prefs;
        std::function<void(AppView&)> play;
        const char* clip;  // null: nothing plays
        float gain = 0, rate = 1;
    } cases[] = {
        {"message at the defaults",
         {},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         "glass/msg",
         0.28f},
        {"sfx.on as text still plays",
         {{{"sfx", "on"}, "no"}},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         "glass/msg",
         0.28f},
        {"sfx.on false",
         {{{"sfx", "on"}, false}},
         [](AppView& v) { play_voice_event_sound(v, "join"); },
         nullptr},
        {"notify.master false beats force",
         {{{"notify", "master"}, false}},
         [](AppView& v) { play_message_sound(v, "100000000000000002", true); },
         nullptr},
        {"notify.msg false",
         {{{"notify", "msg"}, false}},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         nullptr},
        {"wood pack",
         {{{"sfx", "pack"}, "wood"}},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         "wood/msg",
         0.28f},
        {"Glass reads as glass",
         {{{"sfx", "pack"}, "Bells"}},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         "glass/msg",
         0.28f},
        {"volume 5 is 1",
         {{{"sfx", "volume"}, 5}},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         "glass/msg",
         0.8f},
        {"volume -1 is 0",
         {{{"sfx", "volume"}, -1}},
         [](AppView& v) { play_message_sound(v, "100000000000000002"); },
         nullptr},
        {"uiVol 0", {{{"sfx", "uiVol"}, 0}}, [](AppView& v) { play_ui_sound(v, "on", true); }, nullptr},
        {"viewer join",
         {},
         [](AppView& v) { play_voice_event_sound(v, "viewer_join"); },
         "glass/join",
         0.189f,
         1.26f},
        {"unmute follows notify.mute",
         {{{"notify", "mute"}, false}},
         [](AppView& v) { play_voice_event_sound(v, "unmute"); },
         nullptr},
        {"undeafen follows notify.deafen",
         {{{"notify", "deafen"}, false}},
         [](AppView& v) { play_voice_event_sound(v, "undeafen"); },
         nullptr},
        {"viewers off",
         {{{"notify", "viewers"}, false}},
         [](AppView& v) { play_voice_event_sound(v, "viewer_leave"); },
         nullptr},
        {"unknown event", {}, [](AppView& v) { play_voice_event_sound(v, "ring"); }, nullptr},
        {"leave in bells",
         {{{"sfx", "pack"}, "bells"}},
         [](AppView& v) { play_voice_event_sound(v, "leave"); },
         "bells/leave",
         0.85f * 0.35f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty object keeps one case's preferences out of the next and leaves
        // every key the case doesn't name at its default.
        view->prefs.prefs = Json::object();
        for (const auto& [path, value] : c.prefs) pref(path, value);
        c.play(*view);
        // Moves past the 40 ms limit on interface sounds, so a case can't silence the one after
        // it.
        clock.advance(100ms);
        auto seen = played();
        if (!c.clip) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, c.clip);
        // The gain is a product of floats, such as 0.85 * 0.35 = 0.2975, so a small rounding
        // difference is allowed.
        EXPECT_NEAR(seen[0].gain, c.gain, 1e-6);
        EXPECT_FLOAT_EQ(seen[0].rate, c.rate);
    }
}

TEST_F(SoundTriggers, DoNotDisturbLetsOnlyTheBypassListThrough) {
    make_view();
    // The status is set on the view directly, so no sign-in is needed.
    view->session.my_status = "dnd";
    struct Case {
        const char* name;
        Json bypass;
        const char* sender;
        bool force;
        bool plays;
    } cases[] = {
        {"not listed", Json::array({"100000000000000003"}), "100000000000000002", false, false},
        {"forced", Json::array(), "100000000000000002", true, true},
        {"listed as text", Json::array({"100000000000000002"}), "100000000000000002", false, true},
        {"listed as a number", Json::array({42}), "42", false, true},
        {"a float matches nothing", Json::array({42.0}), "42", false, false},
    };
    // An integer 42 in the list matches the sender "42", but 42.0 does not. The clock stands still
    // between cases, and the message sounds still all play: they have no time limit like that of
    // interface sounds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->prefs.prefs = Json::object();
        pref({"notify", "dndBypass"}, c.bypass);
        play_message_sound(*view, c.sender, c.force);
        EXPECT_EQ(played().size(), c.plays ? 1u : 0u);
    }
    play_voice_event_sound(*view, "join");
    EXPECT_EQ(played().size(), 1u) << "voice events are not silenced by Do-not-disturb";
}


TEST_F(SoundTriggers, KeysSoundByClassAndNeverTheSameVariantTwice) {
    struct Case {
        const char* key;
        // The text the key types, if any. It doesn't decide alone: backspace has none and still
        // gets a class, while tab has one and gets none.
        std::optional<std::string_view> ch;
        std::optional<std::string_view> cls;
    } cases[] = {
        {"backspace", std::nullopt, "back"}, {"delete", std::nullopt, "back"}, {"a", "a", "key"},
        {"f5", std::nullopt, std::nullopt},  {"e", "é", "key"},                {"tab", "\t", std::nullopt},
        {"shift", std::nullopt, std::nullopt}, {"space", " ", "space"},        {"enter", "\r", "enter"},
    };
    for (const auto& c : cases) EXPECT_EQ(typing_sound_class(c.key, c.ch), c.cls) << c.key;

    make_view();
    play_typing_sound(*view, "key", false);
    EXPECT_TRUE(played().empty()) << "sfx.keys absent: silent";
    pref({"sfx", "keys"}, true);
    pref({"sfx", "on"}, false);
    std::string last;
    // The variant changes from play to play, so twenty rounds are compared, each with the one
    // before it.
    for (int i = 0; i < 20; ++i) {
        play_typing_sound(*view, "key", false);
        clock.advance(30ms);
        auto seen = played();
        ASSERT_EQ(seen.size(), 1u) << "30 ms apart both play; sfx.on does not silence typing";
        EXPECT_TRUE(seen[0].name.starts_with("keys/mech/k"));
        EXPECT_NE(seen[0].name, last);
        last = seen[0].name;
        // The gain varies too, between 0.8 * 0.5 = 0.4 and 0.5.
        EXPECT_GE(seen[0].gain, 0.8f * 0.5f);
        EXPECT_LE(seen[0].gain, 0.5f);
    }
    // The loop ended with a 30 ms step, so this first space is far enough from the last key to
    // play.
    play_typing_sound(*view, "space", false);
    clock.advance(20ms);
    play_typing_sound(*view, "space", false);
    EXPECT_EQ(played().size(), 1u) << "20 ms apart the second is silent";
    clock.advance(40ms);
    // The pack named in the call is used here, where the loop without one got "mech".
    play_typing_sound(*view, "enter", true, "type");
    auto seen = played();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "keys/type/enter");
}

TEST_F(SoundTriggers, AClickSoundsLateUnlessAnotherSoundCameFirst) {
    make_view();
    struct Case {
        const char* name;
        // The press is at (10, 10) and the distance is the sum of both axes: (15, 14) is 5 + 4 = 9
        // and too far, (14, 14) is 4 + 4 = 8 and still counts.
        float rx, ry;
        bool hand;
        bool other_sound;
        const char* heard;  // null: nothing
    } cases[] = {
        {"9 px away", 15, 14, true, false, nullptr},
        {"8 px away", 14, 14, true, false, "glass/ui_click"},
        {"no hand cursor", 10, 10, false, false, nullptr},
        {"a dialog opened", 10, 10, true, true, "glass/ui_open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(100ms);
        note_click_press(*view, 10, 10, c.hand);
        play_click_on_release(*view, c.rx, c.ry);
        // This comes while the click is still waiting, so the click is dropped and only
        // "glass/ui_open" is heard.
        if (c.other_sound) play_ui_sound(*view, "open");
        clock.advance(33ms);
        // With another sound the check is skipped: that sound has already been queued, and
        // played() would take it away from the check after 34 ms.
        if (!c.other_sound) {
            EXPECT_TRUE(played().empty()) << "not before 34 ms";
        }
        clock.advance(1ms);
        auto seen = played();
        if (!c.heard) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, c.heard);
    }
    // The last case's release used up its press, so there is none left for this one.
    play_click_on_release(*view, 10, 10);
    clock.advance(50ms);
    EXPECT_TRUE(played().empty()) << "a release without a press";

    // The preference counts at the press: it is back on before the release, and the click still
    // stays silent.
    pref({"sfx", "ui"}, false);
    note_click_press(*view, 10, 10, true);
    pref({"sfx", "ui"}, true);
    play_click_on_release(*view, 10, 10);
    clock.advance(50ms);
    EXPECT_TRUE(played().empty()) << "the press was recorded while interface sounds were off";
}

TEST_F(SoundTriggers, ThePackPreviewPlaysEvenAtVolumeZero) {
    make_view();
    pref({"sfx", "uiVol"}, 0);
    preview_ui_sounds(*view, "wood");
    EXPECT_EQ(view->sfx.preview, (std::pair<std::string, std::uint64_t>{"wood", 1}));
    // Runs the clock past all three steps of the preview, which are spread over time.
    clock.advance(1200ms);
    auto seen = played();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "wood/ui_open");
    // The preview's interface sounds keep a lowest gain of 0.05 at uiVol 0. The message sound
    // between them doesn't depend on uiVol and stays at 0.28.
    EXPECT_FLOAT_EQ(seen[0].gain, 0.05f);
    EXPECT_EQ(seen[1].name, "wood/msg");
    EXPECT_FLOAT_EQ(seen[1].gain, 0.28f);
    EXPECT_EQ(seen[2].name, "wood/ui_close");
    EXPECT_FLOAT_EQ(seen[2].gain, 0.05f);

    // The stored pack differs from the previewed one, so the names below show that the argument
    // wins.
    pref({"sfx", "keyPack"}, "mech");
    preview_typing_sounds(*view, "type");
    clock.advance(2000ms);
    seen = played();
    ASSERT_EQ(seen.size(), 13u) << "every step plays, sfx.keys off or not";
    for (const auto& s : seen) EXPECT_TRUE(s.name.starts_with("keys/type/")) << s.name;
    EXPECT_EQ(seen.back().name, "keys/type/enter");
}

TEST_F(SoundTriggers, TheViewsEndStopsItsPlayerThread) {
    // Set before the first sound, so no voice reports itself done and all are still playing when
    // the view ends.
    capture->held = true;
    make_view();
    play_ui_sound(*view, "open", true);
    play_ui_sound(*view, "close", true);
    ASSERT_TRUE(view->sfx.player && view->sfx.player->started());
    // played() sends a marker through the same player, which starts a third voice besides these
    // two.
    ASSERT_EQ(played().size(), 2u);
    EXPECT_EQ(capture->stops.load(), 0);
    view.reset();
    // Joined, not left running: every voice (the marker's too) was stopped before the view was gone.
    EXPECT_EQ(capture->stops.load(), 3);
}

}  // namespace
}  // namespace tamvex::testing
