// Each preference from the write its setting makes to the reader its consumer uses: a key whose
// writer and reader disagree on its path or its type reads as its default here.
#include "actions/autocomplete.h"
#include "activity_client/activity_helper.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/sfx/commands.h"
#include "app/streams/stream_picker.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"
#include "prefs/keys.h"
#include "screen_sender/capture_start.h"
#include "ui/text/input_texts.h"
#include "voice/voice_engine_handle.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include <functional>

namespace tamvex::testing {
namespace {

// One row per preference: the write as the settings make it, the value as the consumer sees it,
// and the value expected there. Reads are turned into Json so that booleans, numbers, strings and
// arrays share one comparison. The key text serves just as the label of a failure.
struct Road {
    const char* key;
    std::function<void(AppView&)> write;
    std::function<Json(const AppView&)> consumer_reads;
    Json want;
};

// Builds the write step of a row. The key is captured by reference and must outlive the returned
// function, while the value and fill are stored in it. The fill completes a key whose path has a
// variable part: kNotify with "master" is notify.master, with "friend" it is notify.friend.
template <class T>
std::function<void(AppView&)> writes(const PrefKey<T>& key, Json value, std::string fill = {}) {
    return [&key, value = std::move(value), fill = std::move(fill)](AppView& v) {
        write_pref(v, key, value, fill);
    };
}

// Needs the engine handle to be present: it dereferences the optional without a check, so the test
// creates the handle before the first read.
const VoiceControls& engine(const AppView& v) {
    return *v.voice.voice_engine->controls;
}

class PrefRoads : public AppFixture {};

// Writes one value per row and reads it back through the consumer's own function, not through the
// key, so a mismatch between the two sides shows up as an unchanged default.
TEST_F(PrefRoads, EachKeyWrittenReachesItsConsumer) {
    using namespace pref;
    const std::vector<Road> roads = {
        // The running voice engine, through its one record.
        {"media.lowData", writes(kLowData, true),
         [](const AppView& v) { return Json(engine(v).low_data.load()); }, true},
        {"media.krisp", writes(kNoiseSuppression, false),
         [](const AppView& v) { return Json(engine(v).krisp.load()); }, false},
        {"media.echo", writes(kEchoCancel, false),
         [](const AppView& v) { return Json(engine(v).echo.load()); }, false},
        {"media.agc", writes(kAutoGain, false), [](const AppView& v) { return Json(engine(v).agc.load()); },
         false},
        {"media.micBitrate", writes(kMicBitrate, 48),
         [](const AppView& v) { return Json(engine(v).bitrate.load()); }, 48},
        {"nativeInputSensitivity.thresholdDb", writes(kThresholdDb, -20),
         [](const AppView& v) { return Json(engine(v).threshold_db.load()); }, -20},
        // The share and the watch.
        {"media.helperMemLimitMb", writes(kHelperMemLimitMb, 1024),
         [](const AppView& v) { return Json(helper_memory_limit_pref(v.prefs.prefs)); }, 1024},
        {"media.nativeStreamAudio", writes(kStreamAudio, false),
         [](const AppView& v) { return Json(stream_audio_on(v.prefs.prefs)); }, false},
        // The composer's animation.
        {"anim", writes(kAnimations, false),
         [](const AppView& v) { return Json(ui::composer_animation_ms(v.prefs.prefs, false)); }, 0},
        {"animSpeed", writes(kAnimSpeed, 2.0),
         [](const AppView& v) { return Json(ui::composer_animation_ms(v.prefs.prefs, false)); }, 180},
        // The notification sounds.
        {"notify.master", writes(kNotify, false, "master"),
         [](const AppView& v) { return Json(notify_sound_allowed(v, "msg", "", false)); }, false},
        {"notify.friend", writes(kNotify, false, "friend"),
         [](const AppView& v) { return Json(notify_sound_allowed(v, "friend", "", false)); }, false},
        {"notify.dndBypass", writes(kDndBypass, Json::array({"t7"})),
         [](const AppView& v) { return Json(is_dnd_bypassed(v, "t7")); }, true},
        // The hotkeys thread and the activity helper.
        {"nativeHotkeys.mute", writes(kHotkey, Json{{"vk", 118}, {"modifiers", 6}, {"name", "F7"}}, "mute"),
         [](const AppView& v) {
             // A hotkey that is not set reads as a null Json, which differs from 118, so the row
             // passes the check of its default before the write.
             const auto h = read_pref_hotkey(v.prefs.prefs, "mute");
             return h ? Json(h->vk) : Json();
         },
         118},
        {"activity.games", writes(kActivitySwitch, false, "games"),
         [](const AppView& v) { return activity_helper_request(v.prefs.prefs)["games"]; }, false},
        {"activity.custom", writes(kActivityCustom, Json::array({"editor"})),
         [](const AppView& v) { return activity_helper_request(v.prefs.prefs)["custom"]; },
         Json::array({"editor"})},
        // The expression picker.
        {"expr.skin", writes(kSkinTone, 3),
         [](const AppView& v) { return Json(skin_tone_pref(v.prefs.prefs)); }, 3},
        {"expr.tab", writes(kPickerTab, "gif"),
         [](const AppView& v) { return Json(std::string(pref_picker_tab(v.prefs.prefs))); }, "gif"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.key);
        // A new view per row keeps one write from deciding another row, as notify.master switched
        // off could for the friend sound.
        make_view();
        view->voice.voice_engine.emplace();
        // Keeps a row from passing for nothing: if the default equalled the wanted value, the
        // comparison after the write would hold even when the write never arrived. Being an
        // ASSERT, it ends the test at the first such row.
        ASSERT_NE(road.consumer_reads(*view), road.want) << "the default already reads as the value written";
        // The handle already exists at this point, so for the engine rows the write itself has to
        // carry the value into the running controls.
        road.write(*view);
        EXPECT_EQ(road.consumer_reads(*view), road.want);
        // Drops the handle while its view is still the current one; the next round makes another
        // view and fills in a handle of its own.
        view->voice.voice_engine.reset();
    }
}

}  // namespace
}  // namespace tamvex::testing
