#pragma once

// Every preference by one name: where it lives in the document, what a missing or mistyped value
// reads as, how long a change waits before the document is stored, and what must follow a change.

#include "prefs/prefs.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace tamvex {

// How long a change waits for the next one before the document is stored.
inline constexpr std::chrono::milliseconds kSettingSaveDelay{600};
inline constexpr std::chrono::milliseconds kMutesSaveDelay{400};
inline constexpr std::chrono::milliseconds kCategoriesSaveDelay{800};
inline constexpr std::chrono::milliseconds kSkinSaveDelay{800};
inline constexpr std::chrono::milliseconds kGifViewSaveDelay{3000};
inline constexpr std::chrono::milliseconds kRecentSaveDelay{4000};
inline constexpr std::chrono::milliseconds kPickerTabSaveDelay{5000};

// What reads a preference at once when it changes, besides the next frame: a write applies only
// the uses of its key.
using PrefUses = std::uint8_t;
inline constexpr PrefUses kUsedByView = 0;
inline constexpr PrefUses kUsedByTheme = 1;
inline constexpr PrefUses kUsedByVoice = 2;    // the voice engine's media settings, the microphone test
inline constexpr PrefUses kUsedByVolumes = 4;  // the joined channel's volumes and limits
inline constexpr PrefUses kUsedByHotkeys = 8;
inline constexpr PrefUses kUsedByMutes = 16;     // the next mute deadline
inline constexpr PrefUses kUsedByActivity = 32;  // the activity helper's poller
inline constexpr PrefUses kUsedByAll = 63;

// One to three member names from the root; "*" is a name the caller fills in (a user id, an
// event kind).
struct PrefKeyPath {
    std::array<std::string_view, 3> names{};
    std::size_t size = 0;

    constexpr PrefKeyPath(std::initializer_list<std::string_view> list) {
        for (std::string_view n : list)
            if (size < names.size()) names[size++] = n;
    }
};

// A value read as it is stored (a list, an object, or one the caller reads by its own rule).
struct StoredValue {};

template <class T>
struct PrefKey {
    PrefKeyPath path;
    T fallback{};
    std::chrono::milliseconds save_delay = kSettingSaveDelay;
    PrefUses uses = kUsedByView;
};

// The document path of a key, its "*" replaced by `fill`.
PrefPath pref_path(const PrefKeyPath& path, std::string_view fill = {});
std::string pref_key_text(const PrefKeyPath& path);

// The stored value, null when a step is missing.
const Json* stored(const Json& doc, const PrefKeyPath& path, std::string_view fill = {});
// A boolean, else the key's fallback.
bool read(const Json& doc, const PrefKey<bool>& key, std::string_view fill = {});
// Any number, else the fallback.
double read(const Json& doc, const PrefKey<double>& key, std::string_view fill = {});
// A whole number (unsigned ones past the signed range read as its top), else the fallback.
std::int64_t read(const Json& doc, const PrefKey<std::int64_t>& key, std::string_view fill = {});
// A text (valid while the document is unchanged), else the fallback.
std::string_view read(const Json& doc, const PrefKey<std::string_view>& key, std::string_view fill = {});
const Json* read(const Json& doc, const PrefKey<StoredValue>& key, std::string_view fill = {});

namespace pref {

// The interface.
inline constexpr PrefKey<std::string_view> kTheme{{"theme"}, "", kSettingSaveDelay, kUsedByTheme};
inline constexpr PrefKey<std::string_view> kAccent{{"accent"}, "", kSettingSaveDelay, kUsedByTheme};
// Missing reads as no style: choosing an accent then writes the default style.
inline constexpr PrefKey<std::string_view> kUiStyle{{"ui", "style"}, "", kSettingSaveDelay, kUsedByTheme};
inline constexpr PrefKey<bool> kAnimations{{"anim"}, true, kSettingSaveDelay, kUsedByTheme};
inline constexpr PrefKey<double> kAnimSpeed{{"animSpeed"}, 1.0, kSettingSaveDelay, kUsedByTheme};
inline constexpr PrefKey<std::string_view> kAnimStyle{
    {"animStyle"}, "slide", kSettingSaveDelay, kUsedByTheme};
// The sidebar's load chip: shown unless stored as false (the member list's only when true).
inline constexpr PrefKey<bool> kPerfChip{{"ui", "perfChip"}, true};

// Media.
inline constexpr PrefKey<bool> kLowData{{"media", "lowData"}, false, kSettingSaveDelay, kUsedByVoice};
inline constexpr PrefKey<bool> kNoiseSuppression{{"media", "krisp"}, true, kSettingSaveDelay, kUsedByVoice};
inline constexpr PrefKey<bool> kEchoCancel{{"media", "echo"}, true, kSettingSaveDelay, kUsedByVoice};
inline constexpr PrefKey<bool> kAutoGain{{"media", "agc"}, true, kSettingSaveDelay, kUsedByVoice};
inline constexpr PrefKey<std::int64_t> kMicBitrate{
    {"media", "micBitrate"}, 32, kSettingSaveDelay, kUsedByVoice};
inline constexpr PrefKey<std::int64_t> kThresholdDb{
    {"nativeInputSensitivity", "thresholdDb"}, -42, kSettingSaveDelay, kUsedByVoice};
inline constexpr PrefKey<std::string_view> kStreamPreset{{"media", "nativeStreamPreset"}, "medium"};
// Application sound is shared unless stored as false.
inline constexpr PrefKey<bool> kStreamAudio{{"media", "nativeStreamAudio"}, true};
inline constexpr PrefKey<std::string_view> kWatchQuality{{"media", "watchQuality"}, "src"};
// Negative stored values read as the fallback too.
inline constexpr PrefKey<std::int64_t> kHelperMemLimitMb{{"media", "helperMemLimitMb"}, 2048};

// Voice members, by user id: volume, mute and the peak limit in dB (-30 .. 0; NaN: none).
inline constexpr PrefKey<double> kVoiceGain{{"volume", "*", "gain"}, 1.0, kSettingSaveDelay, kUsedByVolumes};
inline constexpr PrefKey<bool> kVoiceMuted{
    {"volume", "*", "muted"}, false, kSettingSaveDelay, kUsedByVolumes};
inline constexpr PrefKey<StoredValue> kVoiceVolume{{"volume", "*"}, {}, kSettingSaveDelay, kUsedByVolumes};
inline constexpr PrefKey<double> kStreamGain{
    {"streamVol", "*", "gain"}, 1.0, kSettingSaveDelay, kUsedByVolumes};
inline constexpr PrefKey<bool> kStreamMuted{
    {"streamVol", "*", "muted"}, false, kSettingSaveDelay, kUsedByVolumes};
inline constexpr PrefKey<double> kVoiceLimit{
    {"nativeVoiceLimits", "*"}, std::numeric_limits<double>::quiet_NaN(), kSettingSaveDelay, kUsedByVolumes};
// Voice actions ("ptt", "mute", ...) to their key.
inline constexpr PrefKey<StoredValue> kHotkey{{"nativeHotkeys", "*"}, {}, kSettingSaveDelay, kUsedByHotkeys};

// Sounds: the switches, the packs (a name the client does not know reads as the fallback) and
// the volumes by kind ("msgVol", "keyVol", "uiVol", each with its own default).
inline constexpr PrefKey<bool> kSoundEffects{{"sfx", "on"}, true};
inline constexpr PrefKey<bool> kTypingSounds{{"sfx", "keys"}, false};
inline constexpr PrefKey<bool> kUiSounds{{"sfx", "ui"}, true};
inline constexpr PrefKey<std::string_view> kSoundPack{{"sfx", "pack"}, "glass"};
inline constexpr PrefKey<std::string_view> kKeyPack{{"sfx", "keyPack"}, "mech"};
inline constexpr PrefKey<StoredValue> kSoundVolume{{"sfx", "*"}};

// Notifications: "master" and the event kinds are on unless stored as false.
inline constexpr PrefKey<bool> kNotify{{"notify", "*"}, true};
inline constexpr PrefKey<StoredValue> kDndBypass{{"notify", "dndBypass"}};

// Activities: "share", "games", "music", on unless stored as false.
inline constexpr PrefKey<bool> kActivitySwitch{{"activity", "*"}, true, kSettingSaveDelay, kUsedByActivity};
// The user's own programs for the activity helper, a list.
inline constexpr PrefKey<StoredValue> kActivityCustom{
    {"activity", "custom"}, {}, kSettingSaveDelay, kUsedByActivity};

// The expression picker.
inline constexpr PrefKey<std::string_view> kPickerTab{{"expr", "tab"}, "emoji", kPickerTabSaveDelay};
inline constexpr PrefKey<std::string_view> kGifView{{"expr", "gifView"}, "trend", kGifViewSaveDelay};
inline constexpr PrefKey<StoredValue> kRecentEmoji{{"expr", "recent"}, {}, kRecentSaveDelay};
inline constexpr PrefKey<StoredValue> kRecentStickers{{"expr", "rstk"}, {}, kRecentSaveDelay};
// 1 .. 5; anything else is no tone.
inline constexpr PrefKey<double> kSkinTone{{"expr", "skin"}, 0.0, kSkinSaveDelay};

// The channel list: collapsed categories, and mutes by "c", "k" or "s" and an id.
inline constexpr PrefKey<StoredValue> kCollapsed{{"cats"}, {}, kCategoriesSaveDelay};
inline constexpr PrefKey<StoredValue> kMutes{{"mutes"}, {}, kMutesSaveDelay, kUsedByMutes};

}  // namespace pref

}  // namespace tamvex
