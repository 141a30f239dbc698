// The interface, market, activity, system and tester sections of the settings window.
#include "app/app_view.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/sfx/commands.h"
#include "app/social/activity.h"
#include "app/voice/state.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/looks.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"

#include "tfw/input.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// The names of the palette's accent swatches, in their order.
constexpr std::array<std::string_view, 6> kSwatchNames{"Рубин", "Огонь", "Янтарь", "Хвоя", "Сапфир", "Аметист"};
// These are the stored values of the animation style, in the order of the labels given to
// rows::select in render_settings_interface. The chip's index is used directly as an index here,
// so both lists must be reordered together: index 1 shows "Мягко" and stores "fade".
constexpr std::array<std::string_view, 3> kAnimStyles{"slide", "fade", "pop"};
// Ascending slider stops. The two ends equal the limits used by stored_speed, and the fallback in
// speed_index relies on 1.f staying at index 2.
constexpr std::array<float, 7> kSpeedStops{0.5f, 0.75f, 1.f, 1.25f, 1.5f, 1.75f, 2.f};

// Reads the speed and brings it into the range of the stops. The finite check has to come before
// the clamp, because NaN compares false with both limits and std::clamp would hand it back
// unchanged. NaN or infinity therefore gives 1, while 5 gives 2 and 0.1 gives 0.5.
float stored_speed(const Json& doc) {
    const float s = float(read(doc, pref::kAnimSpeed));
    return std::clamp(std::isfinite(s) ? s : 1.f, 0.5f, 2.f);
}

// Maps the stored speed to a slider position. The result is a valid index into kSpeedStops, so the
// caller can use it without a check.
std::size_t speed_index(const Json& doc) {
    const float s = stored_speed(doc);
    // The 0.01 tolerance absorbs float rounding and is far smaller than the 0.25 gap between
    // stops, so at most one stop can match.
    for (std::size_t i = 0; i < kSpeedStops.size(); ++i)
        if (std::fabs(kSpeedStops[i] - s) < 0.01f) return i;
    // A speed between the stops, such as 1.1, lands here: the slider then shows 1× while the
    // stored value stays as it was until the user moves the slider.
    return 2;
}

std::string speed_label(float stop) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", double(stop));
    std::string t = buf;
    while (!t.empty() && t.back() == '0') t.pop_back();
    // The zero-trimming loop stops at the point, so a whole number is left as "1." and still has
    // to lose it.
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t + "×";
}

// Builds the swatch row, the preview square and the hex field from the accent as it is now.
// Selection is worked out afresh on each call by comparing colours, so no separate selected index
// has to be kept in step with the preference.
Element accent_card(AppView& app, SettingsState& s) {
    const Palette& pal = palette();
    const std::uint32_t accent = pref_accent_color(app.prefs.prefs);
    // Starts true and is cleared by the swatch that equals the accent. It is final only after the
    // loop, which is why the preview square that depends on it is built afterwards.
    bool custom = true;
    Element row = div().row().items_center().gap(8);
    // kSwatchNames and the palette's accent_swatches are read in parallel, so the palette must
    // hold a colour for each name.
    for (std::size_t i = 0; i < kSwatchNames.size(); ++i) {
        const Hsla colour = pal.accent_swatches[i];
        // The stored accent is the swatch's own value (exact for a palette colour).
        const std::uint32_t rgb = to_argb(colour) & 0xFFFFFF;
        // Both sides must be plain 24-bit RGB. The mask above drops the alpha byte of to_argb,
        // without which an opaque swatch would not equal an accent stored as 0xRRGGBB.
        const bool selected = rgb == accent;
        custom = custom && !selected;
        Element e = div(indexed_id("set-sw", i))
                        .size(30)
                        .fixed()
                        .bg(colour)
                        .border_w(2)
                        .cursor_pointer()
                        .tooltip_text(kSwatchNames[i]);
        // Both branches change just the border colour and the shadow. The 2-pixel border width is
        // set above for either case, so selecting a swatch does not change its size.
        if (selected)
            e.border_color(pal.fg).shadow(Shadow{with_alpha(colour, 0.6f), 0, 0, 10, 0});
        else
            e.border_color(kTransparent)
                .shadow(theme_card_shadow())
                .hover(StyleRef().border_color(pal.tint(0.5f)));
        // The handler runs after this function has returned, so the loop's rgb is captured by
        // value. The settings state is not captured but looked up again at click time, and both it
        // and its hex field are checked for null before use.
        e.on_click([&app, rgb](ClickEvent&) {
            set_accent_color(app, rgb);
            if (SettingsState* st = settings_state(app); st && st->accent_input) {
                // Eight bytes fit exactly: "#", six hex digits and the terminating null. This
                // holds because rgb was masked to 24 bits.
                char buf[8];
                std::snprintf(buf, sizeof buf, "#%06x", unsigned(rgb));
                // The hex field keeps its own text, so a swatch click has to write the new colour
                // into it or the field would go on showing the previous one.
                st->accent_input->set_value(buf);
            }
        });
        row.child(std::move(e));
    }
    Element group = div().row().items_center().gap(8).margin(0, 0, 0, 8);
    // The square shows the accent in use. Its border takes the foreground colour when no swatch
    // matched, marking the custom colour as the selected one just as a swatch would be.
    group.child(div("set-accent-preview")
                    .size(30)
                    .fixed()
                    .bg(looks::rgb(accent))
                    .border(2, custom ? pal.fg : pal.border));
    // The input belongs to the settings state and may not exist, in which case the card shows the
    // preview square alone.
    if (s.accent_input) {
        TextInput& in = *s.accent_input;
        in.set_font("Consolas", 13);
        group.child(input_box(in.has_focus()).w(110).h(34).min_h(34).child(input(in).flex1().min_w(0)));
    }
    row.child(std::move(group));
    return theme_card()
        .child(section_caption("Акцентный цвет"))
        .child(std::move(row))
        .child(text("Свой цвет — в поле «#rrggbb». Акцент общий со старым клиентом и сайтом.")
                   .text_size(11.7f)
                   .color(pal.fg_dim));
}

}  // namespace

// Reads the preferences once to fill the rows. The callbacks hold just app by reference and go
// back through it when clicked, so app must outlive the returned element.
Element render_settings_interface(AppView& app, SettingsState& s) {
    const Json& doc = app.prefs.prefs;
    // The two theme chips follow the theme in effect, while the theme toggle further down follows
    // the stored preference through pref_dark_theme.
    const bool shown_dark = theme_is_dark();
    const bool anim = read(doc, pref::kAnimations);
    const std::string_view anim_style = pref_anim_style(doc);
    // Stays empty when the style is none of the three known values, so no chip is passed as
    // selected instead of the first one being marked wrongly.
    std::optional<std::size_t> style_index;
    for (std::size_t i = 0; i < kAnimStyles.size(); ++i)
        if (kAnimStyles[i] == anim_style) style_index = i;
    const std::size_t speed = speed_index(doc);
    // Fades the style chips and the speed slider while animations are off. This is opacity alone:
    // their callbacks stay attached, so a style or speed can still be chosen in advance.
    const float dim = anim ? 1.f : 0.55f;

    rows::Chips style_chips =
        rows::select("set-as", "Стиль анимаций", {"Выдвижение", "Мягко", "Пружина"}, style_index,
                     [&app](std::size_t i) { set_anim_style(app, kAnimStyles[i]); });
    style_chips.opacity = dim;
    std::vector<rows::Row> r;
    r.push_back(rows::Chips{
        .caption = "Тема",
        .chips = {{.id = "set-dark",
                   .label = "Тёмная",
                   .selected = shown_dark,
                   .pick = [&app] { write_pref(app, pref::kTheme, "dark"); }},
                  {.id = "set-light", .label = "Светлая", .selected = !shown_dark, .pick = [&app] {
                       write_pref(app, pref::kTheme, "light");
                   }}}});
    r.push_back(rows::Custom{accent_card(app, s)});
    // Flip receives the state that was on screen before the click, so the handler stores the
    // opposite: shown as dark writes "light". The other toggles on this page follow the same
    // convention with !shown.
    r.push_back(rows::Toggle{.id = "set-dark-theme",
                             .title = "Тёмная тема",
                             .description = "Выключи — светлая, для яркого света и светлых обоев",
                             .on = pref_dark_theme(doc),
                             .flip = [&app](bool shown) {
                                 write_pref(app, pref::kTheme, shown ? "light" : "dark");
                                 play_ui_sound(app, "tab");
                             }});
    r.push_back(rows::Toggle{.id = "set-anim",
                             .title = "Анимации интерфейса",
                             .description = "Плавные появления, выдвижения и переходы",
                             .on = anim,
                             .flip = [&app](bool shown) {
                                 write_pref(app, pref::kAnimations, !shown);
                                 // The sound follows the new state, not the shown one: turning the
                                 // option off plays "off".
                                 play_ui_sound(app, shown ? "off" : "on");
                             }});
    r.push_back(std::move(style_chips));
    // The slider works in stop indices, not speeds. A press stores its stop unconditionally, a
    // drag stores it only when the speed would change.
    r.push_back(rows::Slider{.name = "set-sp",
                             .caption = "Скорость анимаций",
                             .steps = kSpeedStops.size(),
                             .selected = speed,
                             .value_label = speed_label(kSpeedStops[speed]),
                             .press = [&app](std::size_t i) { set_anim_speed(app, kSpeedStops[i]); },
                             .drag =
                                 [&app](std::size_t i) {
                                     // Dragging can report the same stop repeatedly, so the
                                     // preference is read again here and not captured at build
                                     // time. With 1.25 stored, index 3 writes nothing, while index
                                     // 4 differs by 0.25 and is written.
                                     if (std::fabs(stored_speed(app.prefs.prefs) - kSpeedStops[i]) > 0.01f)
                                         set_anim_speed(app, kSpeedStops[i]);
                                 },
                             .release = [&app] { cancel_pending_click(app); },
                             .opacity = dim});
    r.push_back(rows::Toggle{.id = "set-perf",
                             .title = "Индикатор нагрузки",
                             .description = "ЦП и память в сайдбаре участников (вне сервера — в углу)",
                             .on = read(doc, pref::kPerfChip),
                             .flip = [&app](bool shown) {
                                 write_pref(app, pref::kPerfChip, !shown);
                                 play_ui_sound(app, shown ? "off" : "on");
                             }});
    return rows::settings_page(std::move(r)).id("set-ui-page");
}

// Shows one card per interface style, each with a small preview and a button that applies it
// through set_ui_style.
Element render_settings_market(AppView& app) {
    // The views point at string literals, which live as long as the program. That lets the click
    // handler keep the style value after the local array of cards is gone.
    struct Card {
        std::string_view name, value, description;
        std::string_view font;
        float radius;
    };
    const Palette& pal = palette();
    // In the order of the palette's style looks.
    const std::array<Card, 4> cards{{
        {"Рубин", "default",
         "Прямые углы, рубиновый акцент и моно-метки. Поддерживает светлую и тёмную темы.", "Segoe UI", 0},
        {"Аниме", "anime", "Сакура: розово-лавандовая палитра, мягкие формы и свечение.", "Segoe UI", 12},
        {"ASCII", "ascii", "Терминал: зелёный фосфор, моноширинный шрифт и строгие границы.", "Consolas", 0},
        {"Пиксель", "pixel", "Low-poly: квадратные формы, оранжевые акценты и ступенчатые тени.", "Segoe UI", 0},
    }};
    const std::string_view style = read(app.prefs.prefs, pref::kUiStyle);
    // Index 0 is the default style and the loop starts at 1, so an empty or unknown stored value
    // falls back to the first card and exactly one card is marked as installed.
    std::size_t installed = 0;
    for (std::size_t i = 1; i < cards.size(); ++i)
        if (style == cards[i].value) installed = i;
    std::vector<rows::Row> r;
    r.push_back(rows::Custom{text("Маркет").text_size(26).weight(600).color(pal.fg)});
    r.push_back(
        rows::Hint{"Стили интерфейса из прежнего клиента. Применяются сразу и хранятся в общих настройках "
                   "аккаунта. У Аниме, ASCII и Пикселя своя тёмная палитра, как и там."});
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Card& c = cards[i];
        // The preview takes its colours from the look of the style on offer, not from the current
        // palette, so it shows the result before anything is applied. The look is found by index,
        // hence the fixed order of the cards.
        const StyleLook& look = pal.style_looks[i];
        const Hsla accent = look.accent;
        const Hsla fg = look.text;
        Element preview = div()
                              .col()
                              .padding(16)
                              .gap(8)
                              .bg(look.ground)
                              .radius(c.radius)
                              .child(text(c.name).text_size(20).font(c.font).color(accent))
                              .child(div()
                                         .row()
                                         .gap(6)
                                         .child(div().w(42).h(5).bg(accent))
                                         .child(div().w(70).h(5).bg(with_alpha(accent, 0.3f))))
                              .child(text("Tamvex Vendrimoor · Aa Бб 123").text_size(13).color(fg));
        // The preview is moved into the card, so it has to be finished before this point. The
        // index gives each button its own id, and the comparison with installed decides both its
        // label and its selected state.
        r.push_back(rows::Custom{
            theme_card()
                .gap(10)
                .child(std::move(preview))
                .child(rows::settings_row(rows::Hint{std::string(c.description)}))
                .child(div().row().child(
                    rows::settings_row(rows::Chip{indexed_id("market-style", i),
                                                  i == installed ? "✓ Установлено" : "Применить",
                                                  i == installed})
                        .on_click([&app, value = c.value](ClickEvent&) { set_ui_style(app, value); })))});
    }
    return rows::settings_page(std::move(r), {.gap = 14}).id("set-market-page");
}

// Builds three switches that live under one preference, kActivitySwitch, and a card with the
// user's own current activity line.
Element render_settings_activity(AppView& app) {
    const Json& doc = app.prefs.prefs;
    const Palette& pal = palette();
    // Makes one switch for a sub-key of kActivitySwitch. The key is captured as a view by the
    // click handler, so callers must pass text that outlives the page, as the literals below do.
    auto row = [&](std::string_view id, std::string_view key, std::string_view title,
                   std::string_view description) {
        const bool on = read(doc, pref::kActivitySwitch, key);
        return rows::Toggle{
            .id = id, .title = title, .description = description, .on = on, .flip = [&app, key](bool shown) {
                // Unlike the toggles on the interface page, the shown state is passed on without
                // being inverted here.
                toggle_activity_pref(app, key, shown);
            }};
    };
    // Formats the line for the user's own id. An empty result selects the placeholder text in the
    // card below.
    const std::optional<std::string> now = format_activity_line(app, app.session.me.tid);
    std::vector<rows::Row> r;
    r.push_back(rows::Title{"Активность"});
    r.push_back(
        rows::Hint{"Игры определяются по запущенным приложениям, музыка и видео — по системным медиакнопкам. "
                   "Видят друзья и участники серверов; в невидимке активность не отправляется."});
    r.push_back(row("act-share", "share", "Показывать мою активность", "Главный выключатель игр и музыки"));
    r.push_back(row("act-games", "games", "Показывать игры", "Определять запущенные игры"));
    r.push_back(row("act-music", "music", "Показывать музыку и видео", "Показывать название и исполнителя"));
    r.push_back(rows::Title{"Сейчас"});
    r.push_back(rows::Custom{theme_card().child(text(now ? *now : std::string("Сейчас ничего не обнаружено"))
                                                    .id("act-now")
                                                    .text_size(13)
                                                    .color(pal.fg_secondary))});
    r.push_back(rows::Hint{
        "Настройки и списки своих и скрытых игр общие с Vendrimoor. Добавление и скрытие отдельных "
        "игр пока доступно в старом клиенте."});
    return rows::settings_page(std::move(r)).id("set-activity-page");
}

// The autostart value in the settings state is a variant, and the page follows what it holds: the
// switches for AutostartState, an error text for AutostartFailed, and a plain "unavailable" hint
// for anything else.
Element render_settings_system(AppView& app, SettingsState& s) {
    std::vector<rows::Row> r;
    r.push_back(rows::Title{"Система"});
    if (const auto* st = std::get_if<AutostartState>(&s.autostart)) {
        r.push_back(
            rows::Hint{"Настройки хранятся только на этом компьютере. Автозапуск этого клиента не меняет "
                       "автозапуск прежнего клиента."});
        r.push_back(rows::Title{"Автозапуск"});
        // Copied out so the handlers own their values and do not point into the variant, which may
        // hold another alternative by the time of a click.
        const bool enabled = st->enabled, minimized = st->minimized;
        // The current minimized choice is passed along with the click, so switching autostart does
        // not lose it.
        r.push_back(
            rows::Toggle{.id = "win-autostart",
                         .title = "Запускать вместе с системой",
                         .description = "Native-клиент откроется после входа в систему",
                         .on = enabled,
                         .flip = [&app, minimized](bool shown) { toggle_autostart(app, shown, minimized); }});
        // This switch is usable only while autostart is on, since starting minimized has no
        // meaning without it. Its stored value is still displayed when disabled.
        r.push_back(rows::Toggle{.id = "win-autostart-min",
                                 .title = "Запускать свёрнутым в трей",
                                 .description = "При автозапуске окно скрыто; открыть его можно из трея",
                                 .on = minimized,
                                 .flip = [&app](bool shown) { toggle_autostart_minimized(app, shown); },
                                 .enabled = enabled});
        // The system can hold its own block on the entry, so this hint explains why autostart may
        // not take effect and points back to the switch.
        if (st->blocked)
            r.push_back(
                rows::Hint{"Автозапуск Native отключён в списке автозапуска системы. Чтобы включить его, "
                           "нажми переключатель выше."});
        r.push_back(rows::Hint{
            "Автозапуск можно включить только из установленного приложения, а не из тестовой сборки.", true});
        // The normal case ends here. The code below handles just the states without a readable
        // autostart setting.
        return rows::settings_page(std::move(r), {.width = 0, .max_width = 720}).id("set-system-page");
    }
    if (const auto* failed = std::get_if<AutostartFailed>(&s.autostart))
        r.push_back(rows::Hint{"Не удалось прочитать автозапуск: " + failed->text});
    else
        r.push_back(rows::Hint{"Настройки недоступны"});
    return rows::settings_page(std::move(r), {.width = 0, .max_width = 720, .gap = 16}).id("set-system-page");
}

// Turns one connection record into a line of text. The record comes from outside, so each field
// tolerates being absent or of the wrong type: text becomes "?", a missing round trip becomes a
// dash and other counts become 0. A record that is not an object still gives a complete line.
std::string metrics_line(const Json& c) {
    auto text_at = [&c](const char* key) {
        if (c.is_object())
            if (auto it = c.find(key); it != c.end() && it->is_string()) return it->get<std::string>();
        return std::string("?");
    };
    // Accepts non-negative integers. JSON keeps signed and unsigned integers as separate kinds, so
    // a signed value is checked for its sign before the cast, which would otherwise turn -1 into a
    // huge count. Fractions, strings and absent keys give no value.
    auto count_at = [&c](const char* key) -> std::optional<std::uint64_t> {
        if (!c.is_object()) return std::nullopt;
        auto it = c.find(key);
        if (it == c.end()) return std::nullopt;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return std::uint64_t(it->get<std::int64_t>());
        return std::nullopt;
    };
    // Converts bytes to units of 1048576 with one decimal: 1572864 gives "1.5". Even the largest
    // 64-bit count needs about 16 characters, so the buffer is large enough.
    auto mb = [&](const char* key) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", double(count_at(key).value_or(0)) / 1048576.0);
        return std::string(buf);
    };
    // Kept optional, unlike the other counts, so an unmeasured round trip is not shown as a
    // perfect 0 ms.
    const auto rtt = count_at("rtt_ms");
    // Uptime is divided as an integer and so rounds down: 150 seconds shows as 2 minutes and 59
    // seconds as 0.
    return text_at("login") + " · " + text_at("version") + " · RTT " +
           (rtt ? std::to_string(*rtt) + " мс" : std::string("—")) + " · в сети " +
           std::to_string(count_at("uptime_s").value_or(0) / 60) + " мин · отдано " + mb("tx") +
           " МБ / принято " + mb("rx") + " МБ · голос " + std::to_string(count_at("voice_in").value_or(0)) +
           "/" + std::to_string(count_at("voice_out").value_or(0)) + " · дропы " +
           std::to_string(count_at("drops").value_or(0));
}

// Draws the page from one snapshot of the tester's configuration, so the rows agree with each
// other. It also updates the error fields in the settings state while drawing, so it is not a pure
// read of that state.
Element render_settings_tester(AppView& app, SettingsState& s) {
    const Palette& pal = palette();
    const std::optional<TesterSnapshot> snap = hotkey_config_snapshot();
    // Shared by both returns, so the page keeps its width whether or not diagnostics are
    // available.
    const rows::PageLook look{.width = 0, .max_width = 720};
    if (!snap) return rows::settings_page({rows::Hint{"Диагностика недоступна"}}, look).id("set-tester-page");
    const std::string folder = snap->folder.string();
    // Builds the chip for one hotkey. While its target is being captured the chip shows a prompt
    // in place of the key. The same handler serves both states, so press_tester_key_chip has to
    // tell a first press from a second one that cancels.
    auto key_chip = [&](TesterCapture target, std::string_view id, const Hotkey& key) {
        const bool capturing = s.tester_key_capture == target;
        return rows::Chips{
            .chips = {{.id = id,
                       .label = capturing ? std::string("Нажми клавишу или сочетание…") : format_hotkey(key),
                       .selected = capturing,
                       .pick = [&app, target] { press_tester_key_chip(app, target); }}}};
    };
    std::vector<rows::Row> r;
    // The journal's error, by the control it answers: the page's foot may lie below the fold.
    if (snap->error_text != s.tester_error) {
        // The error is tied to the control pressed last at the moment its text changes, and stays
        // there. If the marker key caused it and the user then presses the stop key with no new
        // error, the message remains under the marker key.
        s.tester_error = snap->error_text;
        s.tester_error_by = s.tester_pressed;
    }
    // Appends the error row at the current end of the page, so each call must directly follow the
    // rows of its control. An error with no pressed control, such as one present from the start,
    // is shown under the journal switch so that it is not lost.
    const auto error_by = [&](TesterControl control) {
        const bool here = s.tester_error_by == control ||
                          (control == TesterControl::Journal && s.tester_error_by == TesterControl::None);
        if (here && snap->error_text)
            r.push_back(rows::Custom{
                rows::settings_row(rows::Hint{"Ошибка: " + *snap->error_text}).id("test-error")});
    };
    r.push_back(rows::Title{"Диагностика инцидентов"});
    r.push_back(rows::Hint{
        "Всегда включённый журнал событий: обрывы связи, остановки стрима и ошибки голоса с "
        "техническим контекстом (коды, аптайм, счётчики). Никаких текстов, аудио и экрана; хранится "
        "только на этом компьютере (" +
        folder + "). «Скопировать диагностику» кладёт в буфер обмена текст, который можно отправить в чат."});
    r.push_back(
        rows::Chips{.chips = {{.id = "diag-export", .label = "Скопировать диагностику", .pick = [&app] {
                                   copy_diagnostics(app);
                               }}}});
    r.push_back(rows::Title{"Режим тестировщика"});
    r.push_back(rows::Hint{
        "Записываются время, нагрузка Native, доступная память, состояние голоса, сетевой пинг, метки "
        "и категории ошибок голоса, связи и демонстрации, а также счётчики полученных, декодированных и "
        "переданных интерфейсу кадров, замен и сбросов очереди. Экран, звук, сообщения, токены и ввод с "
        "клавиатуры не записываются. Журналы хранятся только на этом компьютере; отправить их можно "
        "вручную."});
    const bool enabled = snap->enabled;
    r.push_back(
        rows::Toggle{.id = "test-enabled",
                     .title = "Режим тестировщика",
                     .description = "Локальный журнал нагрузки и меток; ничего не отправляется автоматически",
                     .on = enabled,
                     .flip = [&app](bool shown) { toggle_tester_journal(app, shown); }});
    // Three outcomes: off, on with a working marker key, and on without one. The last is kept
    // apart because recording goes on even though pressing the key would leave no mark.
    std::string state = "Запись выключена";
    if (enabled && snap->hotkey_registered)
        state = "Запись включена · метка " + format_hotkey(snap->key) +
                " · поставлено меток: " + std::to_string(snap->marker_count);
    else if (enabled)
        state = "Запись включена · горячая клавиша не зарегистрирована";
    r.push_back(rows::Custom{rows::settings_row(rows::Hint{state}).id("test-state")});
    error_by(TesterControl::Journal);
    r.push_back(rows::Title{"Метка лага"});
    r.push_back(rows::Hint{
        "Нажми кнопку и затем клавишу или сочетание. При включённом режиме глобальная клавиша может "
        "перехватываться и мешать вводу или игре; система и другие программы могут запрещать некоторые "
        "сочетания. Нажми кнопку ещё раз для отмены."});
    // The chip reads its label from the snapshot now, while its handler keeps just the target, so
    // a later key change needs a new render to appear.
    r.push_back(key_chip(TesterCapture::Marker, "test-marker-key", snap->key));
    error_by(TesterControl::Marker);
    r.push_back(rows::Title{"Аварийная остановка демонстрации"});
    r.push_back(rows::Hint{"Клавиша останавливает демонстрацию и отключает Native от голосового канала."});
    r.push_back(key_chip(TesterCapture::Stop, "test-stop-key", snap->stop_key));
    error_by(TesterControl::Stop);
    r.push_back(rows::Hint{
        "Аварийное завершение не всегда означает сбой, и журнал не гарантирует определения причины. "
        "Размер журналов ограничен двумя файлами по 1 МБ.",
        true});
    // Both buttons act on the journals and share one error position, the call right after them.
    r.push_back(rows::Chips{
        .chips = {{.id = "test-open",
                   .label = "Открыть папку журналов",
                   .pick = [&app] { open_journal_folder(app); }},
                  {.id = "test-clear", .label = "Очистить журналы", .pick = [&app] { clear_journals(app); }}},
        .gap = 8});
    error_by(TesterControl::Logs);
    r.push_back(rows::Title{"Сеть — пользователи"});
    r.push_back(rows::Hint{
        "Данные приходят с ядра: RTT, трафик и счётчики голоса по каждому подключению. Обновляется по "
        "кнопке. Сервер отдаёт их только тестировщикам."});
    r.push_back(
        rows::Chips{.chips = {{.id = "net-metrics-refresh", .label = "Обновить метрики сети", .pick = [&app] {
                                   request_network_metrics(app);
                               }}}});
    // Until metrics have arrived nothing is drawn here, which keeps "not requested yet" distinct
    // from "nobody is connected".
    if (const std::optional<Json>& m = app.voice.metrics) {
        // A reply without "connections" gives a null pointer. The test below checks for null
        // first, then for a non-array and an empty array, and treats all three as nobody
        // connected.
        const Json* list = m->is_object() && m->contains("connections") ? &(*m)["connections"] : nullptr;
        if (!list || !list->is_array() || list->empty()) {
            r.push_back(rows::Custom{
                rows::settings_row(rows::Hint{"Сейчас никто не подключён."}).id("net-metrics-empty")});
        } else {
            Element lines = div("net-metrics").col().gap(4);
            // Numbers the lines so that each gets its own id. The id follows the position in the
            // list, not the connection, so after a refresh the same id may belong to another user.
            std::size_t n = 0;
            for (const Json& c : *list)
                lines.child(
                    text(metrics_line(c)).id(indexed_id("net-line", n++)).text_size(12).color(pal.fg));
            r.push_back(rows::Custom{std::move(lines)});
        }
    }
    return rows::settings_page(std::move(r), look).id("set-tester-page");
}

}  // namespace tamvex::ui
