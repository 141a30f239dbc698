// The preference keys: each one's path, what a missing or mistyped value reads as, and its save
// delay, held against the values the client has always used.
#include "prefs/keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tamvex {
namespace {

// One key flattened to plain values, so keys of different types fit in one table and compare with
// ==.
struct Row {
    std::string path;
    Json missing;  // what an empty document reads as (null: a key read as stored)
    std::int64_t delay_ms = 0;
    // The default lets the expected rows name a use only where it is not the view.
    PrefUses uses = kUsedByView;
    friend bool operator==(const Row&, const Row&) = default;
};

// NaN is not equal to itself, so a row holding one would not match its expected twin; the text NaN
// takes its place.
Json json_of(double v) {
    return std::isnan(v) ? Json("NaN") : Json(v);
}
Json json_of(bool v) {
    return Json(v);
}
Json json_of(std::int64_t v) {
    return Json(v);
}
Json json_of(std::string_view v) {
    return Json(std::string(v));
}
// Keys read as stored give a pointer. Null becomes a JSON null, which is the nullptr in the
// expected rows.
Json json_of(const Json* v) {
    return v ? *v : Json();
}

// Reads from an empty document, so the value is the key's fallback. The id takes the place of the
// * in a path such as volume.*.gain; it is passed for keys without a * too.
template <class T>
Row row_of(const PrefKey<T>& key) {
    return {pref_key_text(key.path), json_of(read(Json::object(), key, "100000000000000001")),
            key.save_delay.count(), key.uses};
}

TEST(PrefKeys, PathsDefaultsAndDelaysAreTheOnesTheClientUses) {
    using namespace pref;
    // Same order as the expected rows below, because the two are compared by position: a new key
    // goes to the same place in both.
    const std::vector<Row> rows = {
        row_of(kTheme),          row_of(kAccent),           row_of(kUiStyle),
        row_of(kAnimations),     row_of(kAnimSpeed),        row_of(kAnimStyle),
        row_of(kPerfChip),       row_of(kLowData),          row_of(kNoiseSuppression),
        row_of(kEchoCancel),     row_of(kAutoGain),         row_of(kMicBitrate),
        row_of(kThresholdDb),    row_of(kStreamPreset),     row_of(kStreamAudio),
        row_of(kWatchQuality),   row_of(kHelperMemLimitMb), row_of(kVoiceGain),
        row_of(kVoiceMuted),     row_of(kVoiceVolume),      row_of(kStreamGain),
        row_of(kStreamMuted),    row_of(kVoiceLimit),       row_of(kHotkey),
        row_of(kSoundEffects),   row_of(kTypingSounds),     row_of(kUiSounds),
        row_of(kSoundPack),      row_of(kKeyPack),          row_of(kSoundVolume),
        row_of(kNotify),         row_of(kDndBypass),        row_of(kActivitySwitch),
        row_of(kPickerTab),      row_of(kGifView),          row_of(kRecentEmoji),
        row_of(kRecentStickers), row_of(kSkinTone),         row_of(kCollapsed),
        row_of(kMutes),          row_of(kActivityCustom),
    };
    const PrefUses theme = kUsedByTheme, voice = kUsedByVoice, volumes = kUsedByVolumes;
    // Path, fallback, save delay in milliseconds and use. The delays run from 400 for mutes to
    // 5000 for expr.tab, with 600 for most of the others.
    const std::vector<Row> want = {
        {"theme", "", 600, theme},
        {"accent", "", 600, theme},
        {"ui.style", "", 600, theme},
        {"anim", true, 600, theme},
        {"animSpeed", 1.0, 600, theme},
        {"animStyle", "slide", 600, theme},
        {"ui.perfChip", true, 600},
        {"media.lowData", false, 600, voice},
        {"media.krisp", true, 600, voice},
        {"media.echo", true, 600, voice},
        {"media.agc", true, 600, voice},
        {"media.micBitrate", 32, 600, voice},
        {"nativeInputSensitivity.thresholdDb", -42, 600, voice},
        {"media.nativeStreamPreset", "medium", 600},
        // Deliberately on when missing: application sound is shared unless turned off.
        {"media.nativeStreamAudio", true, 600},
        {"media.watchQuality", "src", 600},
        {"media.helperMemLimitMb", 2048, 600},
        {"volume.*.gain", 1.0, 600, volumes},
        {"volume.*.muted", false, 600, volumes},
        {"volume.*", nullptr, 600, volumes},
        {"streamVol.*.gain", 1.0, 600, volumes},
        {"streamVol.*.muted", false, 600, volumes},
        {"nativeVoiceLimits.*", "NaN", 600, volumes},
        {"nativeHotkeys.*", nullptr, 600, kUsedByHotkeys},
        {"sfx.on", true, 600},
        {"sfx.keys", false, 600},
        {"sfx.ui", true, 600},
        {"sfx.pack", "glass", 600},
        {"sfx.keyPack", "mech", 600},
        {"sfx.*", nullptr, 600},
        {"notify.*", true, 600},
        {"notify.dndBypass", nullptr, 600},
        // Deliberately on when missing, as the activity helper reads them.
        {"activity.*", true, 600, kUsedByActivity},
        {"expr.tab", "emoji", 5000},
        {"expr.gifView", "trend", 3000},
        {"expr.recent", nullptr, 4000},
        {"expr.rstk", nullptr, 4000},
        {"expr.skin", 0.0, 800},
        {"cats", nullptr, 800},
        {"mutes", nullptr, 400, kUsedByMutes},
        {"activity.custom", nullptr, 600, kUsedByActivity},
    };
    // Fatal, because the loop indexes want by the size of rows.
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], want[i]) << want[i].path;
}

TEST(PrefKeys, AStoredValueOfTheKeysTypeIsReadAndAnyOtherIsTheFallback) {
    // Mixes usable values with ones of the wrong type: text for a boolean, a fraction for a whole
    // number, a number for text, and a text or number where a path needs an object.
    const Json doc = Json::parse(R"({
        "media": {"lowData": true, "krisp": "no", "helperMemLimitMb": 18446744073709551615,
                  "micBitrate": 48.5, "watchQuality": 3},
        "volume": {"100000000000000001": {"gain": 0.25, "muted": 1}, "100000000000000002": 7},
        "ui": "flat",
        "expr": {"skin": 3}
    })");
    // The fallback is false, so true shows that the stored value was read.
    EXPECT_TRUE(read(doc, pref::kLowData));
    EXPECT_TRUE(read(doc, pref::kNoiseSuppression));  // a text is no boolean
    // The stored number is 2^64 - 1, too large for a signed 64-bit value. It is held to the
    // largest one, 2^63 - 1, and does not fall back to 2048.
    EXPECT_EQ(read(doc, pref::kHelperMemLimitMb), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(read(doc, pref::kMicBitrate), 32);  // not a whole number
    EXPECT_EQ(read(doc, pref::kWatchQuality), "src");
    EXPECT_EQ(read(doc, pref::kVoiceGain, "100000000000000001"), 0.25);
    // The stored 1 is a number, not a boolean, so the fallback false applies.
    EXPECT_FALSE(read(doc, pref::kVoiceMuted, "100000000000000001"));
    EXPECT_EQ(read(doc, pref::kVoiceGain, "100000000000000002"), 1.0);  // a step that is no object
    EXPECT_EQ(read(doc, pref::kVoiceGain, "100000000000000003"), 1.0);
    // ui is a text here, so the path cannot go on to style and the empty fallback is read.
    EXPECT_EQ(read(doc, pref::kUiStyle), "");
    // A key for fractional numbers accepts a stored whole number, while micBitrate above shows
    // that the reverse is refused.
    EXPECT_EQ(read(doc, pref::kSkinTone), 3.0);
    ASSERT_NE(read(doc, pref::kVoiceVolume, "100000000000000001"), nullptr);
    // Keys read as stored check no type: the first id gives an object and this one the bare 7.
    EXPECT_EQ(*read(doc, pref::kVoiceVolume, "100000000000000002"), 7);
    EXPECT_EQ(read(Json(5), pref::kLowData), false);  // a document that is no object
    // The id replaces the * in the middle of the path, and gain still follows it.
    EXPECT_EQ(pref_path(pref::kVoiceGain.path, "100000000000000009"),
              (PrefPath{"volume", "100000000000000009", "gain"}));
    EXPECT_EQ(pref_path(pref::kLowData.path), (PrefPath{"media", "lowData"}));
}

}  // namespace
}  // namespace tamvex
