#pragma once

// The settings window's state while it is open: the section shown, the keys of its entry
// animations, the profile inputs with the saved copy they are compared with, the custom accent
// input, the autostart state as last read and the tester key capture.

#include "autostart/autostart.h"
#include "diagnostics/tester.h"
#include "voice/audio_devices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct SecurityState;
struct StickerManagerState;

// The sections in the order of the navigation.
enum class SettingsSection : std::uint8_t {
    Profile = 0,
    Security = 1,
    Activity = 2,
    Interface = 3,
    Market = 4,
    Stickers = 5,
    Sound = 6,
    Notifications = 7,
    Media = 8,
    System = 9,
    Tester = 10,
};
inline constexpr std::uint8_t kSettingsSections = 11;

// Display name, custom status, about text.
using ProfileTexts = std::array<std::string, 3>;

inline constexpr std::size_t kDisplayNameLimit = 32;
inline constexpr std::size_t kCustomStatusLimit = 64;
inline constexpr std::size_t kAboutLimit = 190;

struct AutostartNotRead {};
struct AutostartFailed {
    std::string text;
};
using AutostartView = std::variant<AutostartNotRead, AutostartState, AutostartFailed>;

// The voice hotkey a row captures: 0 mute, 1 deafen, 2 push-to-talk.
enum class HotkeyAction : std::uint8_t { Mute = 0, Deafen = 1, PushToTalk = 2 };

// Which tester key waits for a press.
enum class TesterCapture : std::uint8_t { Marker = 0, Stop = 1, None = 2 };
// The tester section's control pressed last: the journal's error answers it and shows by it.
enum class TesterControl : std::uint8_t { None, Journal, Marker, Stop, Logs };

// The window's text inputs between its openings: made once, as making them is a good part of an
// opening's cost; each opening gives them its own texts.
struct SettingsInputs {
    std::unique_ptr<tfw::TextInput> display_name, custom_status, about, accent, typing_test;
};

struct SettingsState {
    SettingsState();
    ~SettingsState();
    SettingsState(const SettingsState&) = delete;
    SettingsState& operator=(const SettingsState&) = delete;

    std::uint64_t open_stamp = 0;
    std::uint64_t section_stamp = 0;

    std::unique_ptr<tfw::TextInput> display_name_input;
    std::unique_ptr<tfw::TextInput> custom_status_input;
    std::unique_ptr<tfw::TextInput> about_input;
    std::unique_ptr<tfw::TextInput> accent_input;
    ProfileTexts saved_profile;
    // Texts a profile reply left for the inputs, each with the text the input held then (none: the
    // input keeps its own); the next frame's first step writes those still holding it.
    std::optional<std::array<std::optional<std::pair<std::string, std::string>>, 3>> pending_profile_texts;
    bool profile_saving = false;
    // Whether the stored about text is known (the profile has loaded): until then a save leaves it
    // out, since an empty field there would erase it.
    bool about_loaded = false;
    // The own profile's banner (a file name on the server; empty: none), as loaded on opening.
    std::string own_banner;

    AutostartView autostart;
    TesterCapture tester_key_capture = TesterCapture::None;
    TesterControl tester_pressed = TesterControl::None;
    // The journal's error the section shows, and the control pressed last when it came: a later
    // press elsewhere answers nothing of it, so it stays by that control.
    std::optional<std::string> tester_error;
    TesterControl tester_error_by = TesterControl::None;
    // The journal's state as the tester section last showed it: the journal thread changes it
    // without telling the view (a marker key pressed, the key's registration), so the section is
    // drawn again when a look each second finds it changed.
    std::optional<TesterSnapshot> tester_shown;
    // The security section's record and form, while that section is shown (app/security/state.h).
    std::unique_ptr<SecurityState> security;

    // The sound page: the device lists as last listed, whether each is unfolded, the microphone
    // test's mode (true: through noise suppression) and the voice hotkey being captured.
    std::vector<Selection> input_devices;
    std::vector<Selection> output_devices;
    bool input_devices_listed = false;  // an empty list then means there is no such device
    bool output_devices_listed = false;
    bool input_list_open = false;
    bool output_list_open = false;
    bool mic_test_filtered = true;
    std::optional<HotkeyAction> hotkey_capture;
    // The notifications page's friend picker for the Do-not-disturb exceptions.
    bool dnd_candidates_open = false;
    // The typing test field of the sound page.
    std::unique_ptr<tfw::TextInput> typing_test_input;
    // The section "Стикеры" while it is shown (app/stickers/state.h).
    std::unique_ptr<StickerManagerState> stickers;
    // Where the inputs go back when the window closes.
    std::weak_ptr<SettingsInputs> kept_inputs;
};

}  // namespace tamvex
