// The sound section: devices, microphone quality and processing, the input sensitivity with its
// live meter, the microphone test, the sound effects with their packs and volumes, and the voice
// hotkeys.
#include "app/app_view.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/settings/commands.h"
#include "app/settings/sound.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "app/voice/state.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "theme/theme_state.h"
#include "ui/kit/animate.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"
#include "voice/media_settings.h"

#include "tfw/input.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Stands for a selection with an empty id, which is how this page recognises the system default.
// Device rows show it as their caption then, and a pick of the default entry stores it as the
// label, so both routes give the same text. Test the id for the default, not this label, which is
// display text.
constexpr std::string_view kDefaultDevice = "По умолчанию системы";

// The id is the working part: it is compared with the current pack, handed to the select and
// preview commands and used by wave_pattern to choose the bars. Title and description are display
// text. The views point at string literals, so a Pack owns nothing.
struct Pack {
    std::string_view id, title, description;
};
// Drawn as kind 0. The id "wood" also occurs in kKeyPacks, so an id names a pack only together
// with its kind, and that is why the cards pass both to the commands.
constexpr std::array<Pack, 3> kUiPacks{{
    {"glass", "Стекло", "Стеклянная маримба и лёгкая комната — привычные звуки"},
    {"wood", "Дерево", "Тёплая маримба и деревянные бруски, мягкая колотушка"},
    {"bells", "Колокольчики", "Колокольчики и челеста с мерцающим хвостом"},
}};
// Drawn as kind 1 in a grid of two rows by two whose bounds are written out in
// render_voice_settings_page. A change in the number of entries needs a change there too: a fifth
// pack would not be drawn, and with three the loop would read past the end.
constexpr std::array<Pack, 4> kKeyPacks{{
    {"mech", "Механика", "Глухой «thock» тактильных свитчей"},
    {"soft", "Мембрана", "Тихие мягкие нажатия, как у ноутбука"},
    {"wood", "Дерево", "Деревянные клавиши, тёплый короткий стук"},
    {"type", "Машинка", "Удар литеры, на Enter — звоночек каретки"},
}};
// The first string is the button's label, the second the sound name handed to
// play_ui_sound_sample. The position in the array becomes part of the button's element id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSamples{{
    {"Клик", "click"}, {"Вкладка", "tab"}, {"Вкл", "on"}, {"Выкл", "off"},
    {"Окно", "open"}, {"Закрыть", "close"}, {"Меню", "pop"},
}};
// In kbit/s, the unit in which the preference is written. The position matters as well as the
// value, because the quality chips refer to these entries by index.
constexpr std::array<std::uint32_t, 4> kBitrates{16, 32, 48, 64};

// The linear level as the meter shows it: -80 for silence or nonsense, else dBFS clamped.
float level_dbfs(float level) {
    // The cutoff meets the floor exactly: 20 x log10(0.0001) is -80, so the reading does not jump
    // there. The test also keeps zero and negative levels away from the logarithm, and isfinite
    // catches NaN, which would slip through the comparison. A level of 0.1 gives -20, and 1 or
    // more gives 0.
    if (!std::isfinite(level) || level <= 0.0001f) return -80.f;
    return std::clamp(20.f * std::log10(level), -80.f, 0.f);
}

// What the sensitivity card measures at this moment. `present` tells a silent microphone from no
// source at all: both have level 0, but the card shows a figure for the first and a request to
// start the microphone for the second.
struct LevelSource {
    bool present = false;
    float level = 0.f;
    bool open = false;
};

// An unmuted call comes before the microphone test, so the test's level is used only outside a
// call or while muted in one. With neither, the default value reports no source. The result is a
// snapshot, so the meter moves only when the page is rendered again.
LevelSource level_source(const AppView& app) {
    if (app.voice.voice_channel && !app.voice.self_muted) {
        // In a channel without an engine the source still counts as present at level 0, so the
        // label reads -80 dBFS instead of asking the user to switch the microphone on.
        if (!app.voice.voice_engine) return {true, 0.f, false};
        return {true, app.voice.voice_engine->level(), app.voice.voice_engine->speaking->load()};
    }
    if (app.voice.mic_test && app.voice.mic_test->running()) {
        const MicTestStatus st = app.voice.mic_test->status();
        return {true, st.level, st.open};
    }
    return {};
}

Element device_card(AppView& app, bool input, const SettingsState& s) {
    // The choice lives in the voice state and the list in the settings state, so they can
    // disagree: a saved device may be absent from the list while its stored label is still shown
    // as the caption.
    const Selection& chosen = input ? app.voice.input_device : app.voice.output_device;
    const std::vector<Selection>& list = input ? s.input_devices : s.output_devices;
    rows::DeviceList d{
        .name = input ? "mic-device" : "output-device",
        .caption = input ? "Микрофон" : "Устройство вывода голоса",
        .chosen_label = chosen.id.empty() ? std::string(kDefaultDevice) : chosen.label,
        .open = input ? s.input_list_open : s.output_list_open,
        .default_label = kDefaultDevice,
        .default_selected = chosen.id.empty(),
        .toggle = [&app, input] { input ? toggle_input_device_list(app) : toggle_output_device_list(app); },
        .pick =
            [&app, input, list](std::optional<std::size_t> i) {
                // The lambda holds its own copy of the list, so the index is resolved against the
                // rows that were drawn even if a refresh has since replaced the list in the
                // settings state. No index, or one past the end, falls back to the system default.
                Selection pick = i && *i < list.size() ? list[*i] : Selection{"", std::string(kDefaultDevice)};
                input ? select_input_device(app, std::move(pick)) : select_output_device(app, std::move(pick));
            },
        .refresh = [&app, input] { input ? refresh_input_device_list(app) : refresh_output_device_list(app); },
        .hint = input ? "Устройство сохраняется только на этом ПК. В звонке переключение происходит сразу; "
                        "проверку после смены нужно запустить снова."
                      : "Сохраняется только на этом ПК. В звонке меняется без переподключения; при ошибке "
                        "остаётся предыдущее устройство."};
    // An empty list means "no devices" only once the listing has been marked as done. Without that
    // flag, a list that has not been filled yet would be reported as missing hardware.
    if ((input ? s.input_devices_listed : s.output_devices_listed) && list.empty())
        d.missing = input ? kNoMicrophones : kNoOutputDevices;
    // devices and device_ids are parallel arrays and have to be filled together, since row i takes
    // its label from one and its id from the other.
    for (std::size_t i = 0; i < list.size(); ++i) {
        d.devices.push_back(list[i].label);
        d.device_ids.push_back(list[i].id);
        // Matching goes by id, as labels need not be unique. When the chosen id is not in the
        // list, selected_device is left as it was and no row is marked here; with the system
        // default chosen, default_selected does the marking instead.
        if (!chosen.id.empty() && list[i].id == chosen.id) d.selected_device = i;
    }
    return rows::settings_row(std::move(d));
}

// Puts the threshold and the live level on one axis, where -80 dBFS is 0% and 0 dBFS is 100%, so
// that the two can be compared by eye. A threshold of -40 lands at 50%, and so does a linear level
// of 0.01, which level_dbfs turns into -40.
Element sensitivity_card(AppView& app) {
    const Palette& pal = palette();
    const std::int32_t threshold = stored_threshold_db(app);
    const LevelSource src = level_source(app);
    const float db = level_dbfs(src.level);
    const float threshold_at = 100.f * float(threshold + 80) / 80.f;
    const float level_at = 100.f * std::clamp((db + 80.f) / 80.f, 0.f, 1.f);
    // Track, threshold zone and level fill share the same top and height, so they overlap as one
    // bar. The cells are one per decibel: 81 of them cover -80 to 0 with both ends included, and
    // cell n means n - 80, so cell 30 sets -50 dBFS. The +80 for the selected cell and the -80 in
    // the two callbacks must stay in step.
    Element meter = div("input-meter")
                        .relative()
                        .w_full()
                        .h(26)
                        .child(div().absolute().top(10).left(0).right(0).h(6).bg(pal.tint(0.1f)))
                        .child(div()
                                   .absolute()
                                   .top(10)
                                   .left(0)
                                   .h(6)
                                   .w(pct(threshold_at))
                                   .bg(with_alpha(pal.gate_threshold, 0.4f)))
                        .child(div("input-level-fill")
                                   .absolute()
                                   .top(10)
                                   .left(0)
                                   .h(6)
                                   .w(pct(level_at))
                                   .bg(src.open ? pal.gate_open : pal.gate_closed))
                        .child(rows::step_knob(threshold_at, 4, pal.white).shadow(theme_card_shadow()))
                        .child(rows::step_cells(
                            "input-sensitivity", 81, std::size_t(threshold + 80),
                            [&app](std::size_t n) { set_input_threshold(app, std::int32_t(n) - 80); },
                            [&app](std::size_t n) { drag_input_threshold(app, std::int32_t(n) - 80); }));
    // Cyrillic letters take two bytes each in UTF-8, so the text is longer than it looks: about 54
    // bytes with its terminator at the longest, within the 96 reserved. It is formatted in all
    // cases but shown only when a source is present.
    char level[96];
    std::snprintf(level, sizeof level, "Уровень: %.0f дБFS · %s", double(db), src.open ? "порог открыт" : "ниже порога");
    return theme_card()
        .gap(8)
        .child(section_caption("Чувствительность ввода"))
        .child(rows::settings_row(
            rows::Hint{"Передача открывается, когда сигнал выше порога; короткий хвост сохраняет окончания "
                       "слов. Во время тишины подними порог чуть выше уровня шума."}))
        .child(std::move(meter))
        .child(div()
                   .row()
                   .items_center()
                   .justify_between()
                   .child(text("Порог: " + std::to_string(threshold) + " дБFS")
                              .id("input-threshold-label")
                              .text_size(12)
                              .color(pal.fg_secondary))
                   .child(text(src.present ? std::string(level)
                                           : "Включи микрофон в звонке или запусти проверку")
                              .id("input-level-label")
                              .text_size(12)
                              .color(pal.fg_dim)))
        .child(rows::settings_row(
            rows::Hint{"дБFS — цифровой уровень сигнала, не громкость в комнате. Индикатор в звонке "
                       "измеряется после шумодава; проверка использует выбранный ниже режим."}));
}

// Draws the test from a status taken once per render, so the line and the bar agree with each
// other. The same button starts and stops the test through toggle_mic_test; only its label follows
// `running`.
Element mic_test_card(AppView& app, const SettingsState& s) {
    const Palette& pal = palette();
    const std::optional<MicTest>& test = app.voice.mic_test;
    const bool running = test && test->running();
    const std::optional<MicTestStatus> status = test ? std::optional(test->status()) : std::nullopt;
    // The order sets the priority: being in a voice channel overrides the status of a test, and
    // the invitation to start remains only when there is neither. The status text is used whenever
    // a test object exists, running or not.
    std::string line = "Нажми «Начать проверку»";
    if (app.voice.voice_channel)
        line = "Сначала выйди из голосового канала";
    else if (status)
        line = status->text;
    // The bar is linear and magnified three times, unlike the decibel meter of the sensitivity
    // card. A level of 0.2 fills 60%, and anything from one third up fills it completely, so the
    // two bars will not match for the same signal.
    const float fill = status ? std::clamp(3.f * status->level, 0.f, 1.f) : 0.f;
    return theme_card()
        .gap(10)
        .child(section_caption("Проверка микрофона"))
        .child(rows::settings_row(
            rows::Hint{"Надень наушники: звук микрофона будет воспроизводиться только у тебя. Сигнал "
                       "проходит через Opus, как в звонке, но в сеть не отправляется."}))
        .child(
            div()
                .row()
                .gap(8)
                .child(rows::settings_row(rows::Chip{"mic-test-filtered", "С шумодавом", s.mic_test_filtered})
                           .on_click([&app](ClickEvent&) { set_mic_test_mode(app, true); }))
                .child(rows::settings_row(rows::Chip{"mic-test-raw", "Без шумодава", !s.mic_test_filtered})
                           .on_click([&app](ClickEvent&) { set_mic_test_mode(app, false); })))
        .child(div()
                   .row()
                   .items_center()
                   .gap(10)
                   .child(rows::settings_row(
                              rows::Button{"mic-test-toggle", running ? "Остановить" : "Начать проверку"})
                              .on_click([&app](ClickEvent&) { toggle_mic_test(app); }))
                   .child(text(line).id("mic-test-status").flex1().min_w(0).text_size(12).color(pal.fg_dim)))
        .child(div("mic-test-bar")
                   .w_full()
                   .h(8)
                   .bg(pal.tint(0.07f))
                   .child(div("mic-test-fill").h_full().w(pct(100.f * fill)).bg(pal.accent)))
        .child(rows::settings_row(
            rows::Hint{"Режим выше влияет только на проверку. Шумодав в звонке переключается отдельно. "
                       "При закрытии настроек проверка останавливается."}));
}

// The volume bar of `sfx.<key>`: steps of 0.05 from `lowest` to 1.
rows::Slider volume_slider(AppView& app, std::string_view name, std::string_view caption, std::string_view key,
                           float lowest, float opacity) {
    // The number of 0.05 intervals between `lowest` and 1; the steps are one more. From 0.1 that
    // is 18 intervals and 19 steps, from 0.05 it is 19 and 20.
    const float q = (1.f - lowest) / 0.05f;
    // Rounding is needed because the float division can land just under a whole number, and a
    // plain cast would then lose the 100% step. NaN, or a `lowest` above 1, leaves a single step,
    // so values is never empty and values[h] below stays valid.
    const std::size_t n = std::isnan(q) || q < 0 ? 0 : std::size_t(std::lround(q));
    std::vector<float> values;
    // Rounds to whole hundredths so that float error from the multiplication does not reach the
    // commands, which receive these very numbers.
    for (std::size_t i = 0; i <= n; ++i)
        values.push_back(float(std::lround((lowest + float(i) * 0.05f) * 100.f)) / 100.f);
    // Looks for the step nearest to the stored volume, which need not lie on one: 0.32 is shown as
    // 30%. The strict comparison keeps the lower step on a tie. Drawing the slider does not write
    // the rounded value back.
    const float c = sfx_volume(app, key);
    std::size_t h = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (std::fabs(values[i] - c) < std::fabs(values[h] - c)) h = i;
    // The handlers own a copy of values, but key, name and caption are string views that are not
    // copied. Callers must therefore pass text that outlives the row, as the literals on this page
    // do.
    return rows::Slider{
        .name = name,
        .caption = caption,
        .steps = values.size(),
        .selected = h,
        .value_label = std::to_string(std::lround(values[h] * 100.f)) + "%",
        .press = [&app, key, values](std::size_t i) { set_sfx_volume_step(app, key, values[i]); },
        .drag = [&app, key, values](std::size_t i) { drag_sfx_volume_step(app, key, values[i]); },
        .release = [&app, key] { release_sfx_volume(app, key); },
        .opacity = opacity};
}

// Fixed decorative heights from 1 to 10, one per bar, not measured from the sounds. "wood" serves
// both kinds of pack. "glass" has no branch of its own and takes the last pattern, as would an
// unknown id, so a new pack draws something even before it gets a pattern.
std::array<int, 12> wave_pattern(std::string_view id) {
    if (id == "bells") return {5, 9, 7, 10, 8, 9, 7, 8, 6, 6, 5, 4};
    if (id == "wood") return {10, 8, 5, 3, 7, 5, 3, 2, 4, 3, 2, 1};
    if (id == "mech") return {9, 2, 1, 8, 2, 1, 10, 3, 1, 7, 2, 1};
    if (id == "soft") return {5, 3, 1, 4, 2, 1, 5, 2, 1, 4, 2, 1};
    if (id == "type") return {10, 4, 1, 9, 3, 1, 10, 4, 2, 6, 9, 5};
    return {3, 6, 9, 7, 10, 8, 6, 7, 5, 4, 3, 2};
}

// A bar's sink and rise in its own 1000 ms window, opening 45 ms after the bar before it.
float wave_bar_height(float progress, std::size_t i, float base) {
    // This duration must equal the one given to the bar's animation, since progress is turned back
    // into milliseconds with it. For bar 2 it is 1090 ms: at progress 0.5 that is 545 ms, less the
    // 90 ms delay leaves 455, so local is 0.455.
    const float d = 1000.f + 45.f * float(i);
    const float local = std::clamp((progress * d - 45.f * float(i)) / 1000.f, 0.f, 1.f);
    // A triangle from 0 up to 1 at the middle and back to 0, so the bar ends at the height it
    // started from. An eased value of 1 takes off three quarters: a base of 26 sinks to 6.5.
    const float t = local < 0.5f ? 2.f * local : 2.f * (1.f - local);
    return (1.f - 0.75f * ease_standard(t)) * base;
}

}  // namespace

// Two click targets lie one inside the other: the card selects the pack, the round button in its
// corner plays it. Both handlers keep the id as a std::string of their own, because the parameter
// is a view and a click comes after this call has returned.
Element render_sound_pack_picker(AppView& app, std::uint8_t kind, std::size_t index, std::string_view id,
                                 std::string_view title, std::string_view description, bool selected) {
    const Palette& pal = palette();
    // Kind 1 with index 2 gives 12. The numbers stay distinct between kinds only while an index is
    // below 10.
    const std::uint64_t number = std::uint64_t(kind) * 10 + index;
    const auto& preview = app.sfx.preview;
    // With animations switched off the preview still plays on a click, but the bars keep their
    // resting height.
    const bool previewing = preview && preview->first == id && theme_state().animations_on.load();
    Element wave = div().row().items_end().gap(3).h(26);
    const std::array<int, 12> levels = wave_pattern(id);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Level 10 gives 2 + 24 = 26, exactly the height of the row, so a pattern value above 10
        // would stick out. Level 1 gives 4.4.
        const float base = 2.f + 2.4f * float(levels[i]);
        Element bar = div().w(4).h(base).fixed().bg(selected ? with_alpha(pal.accent, 0.9f)
                                                             : with_alpha(pal.fg_dim, 0.55f));
        if (previewing) {
            char anim[96];
            // The name includes preview->second, so a change of that number gives the bars new
            // animation names even for the same pack. The id is printed with an explicit length
            // because a string_view need not end in a zero byte.
            std::snprintf(anim, sizeof anim, "pkw-%u-%.*s-%llu-%zu", unsigned(kind), int(id.size()), id.data(),
                          static_cast<unsigned long long>(preview->second), i);
            // `anim` goes out of scope with this block, hence arena_text for the name. The lambda
            // takes i and base by value, as it runs after the loop has moved on.
            bar.animate(arena_text(anim), Animation{.duration_ms = 1000.0 + 45.0 * double(i)},
                        [base, i](Element& e, float p) { e.h(wave_bar_height(p, i, base)); });
        }
        wave.child(std::move(bar));
    }
    // Links the play button with the icon inside it, so that hovering over the button recolours
    // the icon. Kind and index make it differ from card to card; a shared name would tie the icons
    // of several cards together.
    const std::string group = "pk-" + std::to_string(kind) + "-" + std::to_string(index);
    Element card = div(indexed_id("pk", number))
                       .relative()
                       .col()
                       .flex1()
                       .basis(pct(0))
                       .min_w(0)
                       .padding(12)
                       .gap(8)
                       .border_w(1)
                       .shadow(theme_card_shadow())
                       .cursor_pointer();
    // The selected card gets the accent colours and a dot in its corner, but no hover look. The
    // dot is positioned absolutely and so does not push the bars aside.
    if (selected)
        card.gradient(180, with_alpha(pal.accent, 0.16f), with_alpha(pal.accent, 0.05f))
            .border_color(with_alpha(pal.accent, 0.75f))
            .child(div()
                       .absolute()
                       .top(8)
                       .right(8)
                       .size(7)
                       .bg(pal.accent)
                       .shadow(Shadow{with_alpha(pal.accent, 0.9f), 0, 0, 8, 0}));
    else
        card.bg(with_alpha(theme_field_bg(false), 0.88f))
            .border_color(pal.border_subtle)
            .hover(StyleRef().bg(pal.tint(0.05f)).border_color(pal.border));
    // The 34 of padding keeps the text clear of the play button: the button reaches 8 + 30 = 38 in
    // from the card's edge, while the text stops at 12 + 34 = 46.
    card.child(std::move(wave))
        .child(div()
                   .col()
                   .gap(4)
                   .padding(0, 34, 0, 0)
                   .child(mono_caps_text(title, 11, 1.4f, pal.fg).weight(700))
                   .child(text(description).text_size(11.7f).line_height(16.5f).color(pal.fg_dim)))
        .child(div(indexed_id("pk-play", number))
                   .group(arena_text(group))
                   .absolute()
                   .right(8)
                   .bottom(8)
                   .size(30)
                   .row()
                   .center()
                   .border(1, pal.border)
                   .bg(pal.tint(0.03f))
                   .hover(StyleRef().bg(pal.accent).border_color(pal.accent))
                   .cursor_pointer()
                   .tooltip_text("Прослушать")
                   .child(icon("play", 12, pal.fg_secondary)
                              .group_hover(arena_text(group), StyleRef().color(pal.white)))
                   .on_click([&app, pack = std::string(id), kind](ClickEvent& e) {
                       // The button lies inside the card, whose own click handler selects the
                       // pack. Without this call, listening to a pack would also switch to it.
                       e.stop_propagation();
                       preview_sound_pack(app, pack, kind);
                   }))
        .on_click([&app, pack = std::string(id), kind](ClickEvent&) { select_sound_pack(app, pack, kind); });
    return card;
}

// Rebuilds the page from the preferences, voice state and settings state at each call, with rows
// appearing in the order they are pushed. Handlers change nothing on the page itself: they call
// commands or write_pref, and the next render shows the result. They hold `app` by reference, so
// it has to outlive the returned element.
Element render_voice_settings_page(AppView& app, SettingsState& s) {
    const Json& doc = app.prefs.prefs;
    const MediaSettings media = read_media_settings(doc, app.voice.output_device.id);
    std::vector<rows::Row> r;
    r.push_back(rows::Title{"Голос и микрофон"});
    r.push_back(rows::Custom{device_card(app, true, s)});
    r.push_back(rows::Custom{device_card(app, false, s)});
    // Stays empty when the stored bitrate is not one of the four, and then no chip is passed as
    // selected, rather than a wrong one.
    std::optional<std::size_t> rate;
    for (std::size_t i = 0; i < kBitrates.size(); ++i)
        if (kBitrates[i] == media.mic_bitrate) rate = i;
    // The labels are written out by hand and must match kBitrates in number and order, because the
    // chip's index is used directly: chip 2, labelled 48, writes kBitrates[2].
    rows::Chips quality = rows::select(
        "voice-bitrate", "Качество микрофона", {"16 кбит/с", "32 кбит/с", "48 кбит/с", "64 кбит/с"}, rate,
        [&app](std::size_t i) { write_pref(app, pref::kMicBitrate, kBitrates[i]); });
    quality.gap = 8;
    quality.wrap = true;
    Element quality_card = rows::settings_row(std::move(quality));
    // Added to the element already made from the chips, so that the explanation sits with them
    // instead of becoming a row of its own.
    quality_card.child(rows::settings_row(
        rows::Hint{media.low_data ? "Экономный режим сейчас использует 24 кбит/с; выбранное "
                                    "качество сохранится для обычного режима."
                                  : "Те же 16 / 32 / 48 / 64 кбит/с, что и в основном клиенте "
                                    "сервиса; смена действует и во время звонка."}));
    r.push_back(rows::Custom{std::move(quality_card)});
    // The key is captured by reference and used at click time, so pass a long-lived object such as
    // the pref constants below; a temporary would be gone by then.
    auto media_toggle = [&app](std::string_view id, const PrefKey<bool>& key, std::string_view title,
                               std::string_view description, bool on) {
        return rows::Toggle{
            .id = id, .title = title, .description = description, .on = on, .flip = [&app, &key](bool shown) {
                // Writes the opposite of the state handed to the handler and does not read the
                // preference again.
                write_pref(app, key, !shown);
            }};
    };
    // Its state comes from the voice state, while the echo and gain switches below take theirs
    // from the media settings read above.
    r.push_back(media_toggle("set-voice-denoise", pref::kNoiseSuppression, "Шумодав в звонке",
                             "DeepFilterNet 3. Сохраняется и переключается без выхода из звонка.",
                             app.voice.noise_suppression));
    r.push_back(media_toggle("set-voice-echo", pref::kEchoCancel, "Эхоподавление",
                             "Подавляет возврат звука из динамиков. Можно менять во время звонка; настройка "
                             "сохраняется.",
                             media.echo));
    r.push_back(media_toggle("set-voice-agc", pref::kAutoGain, "Автоматическое усиление (AGC)",
                             "Выравнивает громкость микрофона; можно выключить. Настройка общая с основным "
                             "клиентом сервиса.",
                             media.agc));
    r.push_back(rows::Custom{sensitivity_card(app)});
    r.push_back(rows::Custom{mic_test_card(app, s)});

    // The sound effects.
    const bool master = read(doc, pref::kSoundEffects);
    // The three switches are read independently. Turning the main sound effects off dims only the
    // volume bar beneath that switch; the typing and button sections follow their own flags.
    const bool typing = read(doc, pref::kTypingSounds);
    const bool ui_on = read(doc, pref::kUiSounds);
    const std::string_view pack = current_sound_pack(app);
    const std::string_view key_pack = current_key_pack(app);
    r.push_back(rows::Title{"Звуки и громкость"});
    r.push_back(rows::Toggle{.id = "set-sfx",
                             .title = "Звуки интерфейса",
                             .description = "Новое сообщение и заявки в друзья (в основном клиенте сервиса "
                                            "ещё вход и выход из голосового и мьют)",
                             .on = master,
                             .flip = [&app](bool shown) { toggle_sound_effects(app, shown); }});
    // The opacity affects only the look: the handlers stay attached, so the volume can be set
    // while the effects are off. This bar starts at 10%, the other two at 5%.
    r.push_back(volume_slider(app, "set-sfxv", "Громкость звуков", "volume", 0.1f, master ? 1.f : 0.55f));
    r.push_back(rows::Title{"Набор звуков"});
    Element packs = div().row().gap(8);
    for (std::size_t i = 0; i < kUiPacks.size(); ++i)
        packs.child(render_sound_pack_picker(app, 0, i, kUiPacks[i].id, kUiPacks[i].title, kUiPacks[i].description,
                                             kUiPacks[i].id == pack));
    r.push_back(rows::Custom{std::move(packs)});
    r.push_back(rows::Title{"Звуки печати"});
    r.push_back(rows::Toggle{.id = "set-keys",
                             .title = "Звуки печати",
                             .description = "Щелчки клавиш, пока пишешь сообщение. Слышишь только ты",
                             .on = typing,
                             .flip = [&app](bool shown) { toggle_typing_sounds(app, shown); }});
    // Dims the packs, volume bar and test field together. The volume bar inside is therefore given
    // full opacity, or it would be dimmed twice.
    Element typing_block = div().col().gap(12).opacity(typing ? 1.f : 0.45f);
    Element grid = div().col().gap(8);
    // Row 0 takes packs 0 and 1, row 1 takes 2 and 3. The index passed on is the position in
    // kKeyPacks, not in the row, which keeps the element ids distinct.
    for (std::size_t row = 0; row < 2; ++row) {
        Element line = div().row().gap(8);
        for (std::size_t i = row * 2; i < row * 2 + 2; ++i)
            line.child(render_sound_pack_picker(app, 1, i, kKeyPacks[i].id, kKeyPacks[i].title,
                                                kKeyPacks[i].description, kKeyPacks[i].id == key_pack));
        grid.child(std::move(line));
    }
    typing_block.child(std::move(grid));
    typing_block.child(rows::settings_row(volume_slider(app, "set-keyv", "Громкость печати", "keyVol", 0.05f, 1.f)));
    Element test_card = theme_card().child(section_caption("Проверка"));
    // The field belongs to the settings state and may not exist, in which case the card shows just
    // its caption. The font is set again at each render so that the field follows the theme's text
    // family.
    if (s.typing_test_input) {
        TextInput& in = *s.typing_test_input;
        in.set_font(theme_text_family(), 14);
        test_card.child(input_box(in.has_focus()).child(input(in).id("set-typing-test").flex1().min_w(0)));
    }
    typing_block.child(std::move(test_card));
    r.push_back(rows::Custom{std::move(typing_block)});
    r.push_back(rows::Title{"Звуки интерфейса"});
    r.push_back(rows::Toggle{.id = "set-uisfx",
                             .title = "Звуки кнопок и окон",
                             .description = "Тихий щелчок на кнопках, переключателях и вкладках, звук открытия "
                                            "окон. Набор — тот же, что выше",
                             .on = ui_on,
                             .flip = [&app](bool shown) { toggle_ui_sounds(app, shown); }});
    // Built like the typing block: the opacity covers the volume bar and the sample buttons, which
    // all keep their handlers while the sounds are off.
    Element ui_block = div().col().gap(12).opacity(ui_on ? 1.f : 0.45f);
    ui_block.child(
        rows::settings_row(volume_slider(app, "set-uiv", "Громкость звуков интерфейса", "uiVol", 0.05f, 1.f)));
    Element samples = div().row().wrap().gap(6);
    for (std::size_t i = 0; i < kSamples.size(); ++i)
        samples.child(
            rows::settings_row(rows::Button{indexed_id("set-uid", i), std::string(kSamples[i].first)})
                .on_click(
                    [&app, name = kSamples[i].second](ClickEvent&) { play_ui_sound_sample(app, name); }));
    ui_block.child(theme_card().child(section_caption("Послушать")).child(std::move(samples)));
    r.push_back(rows::Custom{std::move(ui_block)});

    // The voice hotkeys.
    r.push_back(rows::Title{"Горячие клавиши"});
    r.push_back(rows::Hint{"Работают глобально, даже когда окно в трее. Клавишу выбирает кнопка; ✕ снимает "
                           "привязку. Push-to-talk: микрофон открыт, пока клавиша удерживается."});
    // `action` and `key` name the same hotkey in two forms and must agree within a row: setting
    // and the capture state go by action, while reading the stored binding and clearing it go by
    // key.
    struct HotkeyRow {
        HotkeyAction action;
        std::string_view key, title, description;
    };
    constexpr std::array<HotkeyRow, 3> kHotkeys{{
        {HotkeyAction::Mute, "mute", "Мьют микрофона", "Выключить/включить микрофон где угодно"},
        {HotkeyAction::Deafen, "deafen", "Глухой режим", "Выключить/включить весь звук сразу"},
        {HotkeyAction::PushToTalk, "ptt", "Push-to-talk", "Микрофон открыт, пока клавиша удерживается"},
    }};
    Element hotkeys = div().col().gap(8);
    // The table is local to this function, so the handlers below copy the action and the key
    // instead of holding on to `h`, which would dangle by the time of a click.
    for (const HotkeyRow& h : kHotkeys) {
        // Shown with its modifiers, as every other hotkey text: a bare "F8" for Ctrl+Shift+F8 misleads.
        std::optional<std::string> name;
        // A missing entry and one that cannot be read as a hotkey end the same way: the name stays
        // empty and the row has no key to show.
        if (const Json* v = read(doc, pref::kHotkey, h.key))
            if (auto key = hotkey_from_json(*v)) name = format_hotkey(*key);
        // hotkey_capture is one value compared with three different actions, so at most one row is
        // shown waiting for a key.
        hotkeys.child(rows::settings_row(rows::KeyCapture{
            .index = std::uint64_t(h.action),
            .title = h.title,
            .description = h.description,
            .key = std::move(name),
            .capturing = s.hotkey_capture == h.action,
            .set = [&app, a = h.action] { press_hotkey_set(app, a); },
            .clear = [&app, key = h.key] { clear_hotkey(app, key); }}));
    }
    r.push_back(rows::Custom{std::move(hotkeys)});
    return rows::settings_page(std::move(r)).id("set-sound-page");
}

}  // namespace tamvex::ui
