/*
 * Draws the settings as a full page: a fixed column with navigation, version and update button,
 * and beside it the scrolling page of one section. register_settings_window_layers ties the window
 * type to render_settings_window, which takes state and section from the layer, limits the section
 * number and passes it to render_frame for the highlight and to render_page for the content.
 * Navigation clicks go to open_settings and change nothing here directly. The section number is
 * also the index into kNav, so that table and SettingsSection must keep the same order.
 */
#include "ui/settings/settings_window.h"

#include "app/app_view.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/update/commands.h"
#include "app/update/state.h"
#include "incident/incident.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/decorations.h"
#include "ui/kit/editor.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"
#include "update/update_check.h"

#include "tfw/window.h"

#include <array>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// The section for starting with the session is named for this system, not for another one.
constexpr std::array<SettingsNavEntry, kSettingsSections> kNav{{
    {"set-nav-prof", "Профиль"},
    {"set-nav-security", "Безопасность"},
    {"set-nav-activity", "Активность"},
    {"set-nav-ui", "Интерфейс"},
    {"set-nav-market", "Маркет"},
    {"set-nav-stickers", "Стикеры"},
    {"set-nav-snd", "Звук"},
    {"set-nav-ntf", "Уведомления"},
    {"set-nav-med", "Медиа"},
    {"set-nav-win", "Система"},
    {"set-nav-test", "Тестировщик"},
}};

// The look follows the kind of update state: accent colours when an update is available, dimmed
// while checking or installing, plain otherwise. A state has one kind, so accent and dimming never
// meet.
Element update_button(AppView& app) {
    const Palette& pal = palette();
    const UpdateState& st = app.updates.update_state;
    const bool busy = st.kind == UpdateStateKind::Checking || st.kind == UpdateStateKind::Installing;
    const bool accent = st.kind == UpdateStateKind::Available;
    Element b =
        div("set-update").h(32).margin(4, 0, 0, 0).row().center().border_w(1).text_size(13).weight(600);
    if (accent)
        b.bg(pal.accent)
            .border_color(pal.accent)
            .color(pal.white)
            .shadow(Shadow{pal.accent_dark, 0, 3, 0, 0})
            .hover(StyleRef().bg(pal.accent_light));
    else
        b.bg(pal.tint(0.03f)).border_color(pal.border).color(pal.fg).hover(StyleRef().bg(pal.tint(0.07f)));
    // Being busy changes only opacity and cursor. The click handler is attached in every state, so
    // what a press does is up to press_update_button.
    if (busy)
        b.opacity(0.7f);
    else
        b.cursor_pointer();
    return b.child(text(update_button_label(st))).on_click([&app](ClickEvent&) { press_update_button(app); });
}

// Needs a section below kSettingsSections for one entry to be marked as selected; any higher
// number would leave the whole navigation unmarked.
Element render_frame(AppView& app, std::uint8_t section) {
    const Palette& pal = palette();
    const Background grad = panel_gradient();
    // At least the frame's height, so that the spacer keeps the foot at the bottom; taller than the
    // smallest window, it scrolls and the foot, the update button, comes into reach.
    Element col = div().col().min_h(pct(100)).padding(16, 10, 20, 10).gap(2);
    col.child(full_page_nav_head("Настройки", "set-close", 16, [&app] { close_settings(app); }));
    // `i` is captured by value so that each entry opens its own section; a reference would point
    // at a loop variable that is gone by the time of the click. The counter is a uint8_t, so the
    // loop can end only while kSettingsSections is at most 255.
    for (std::uint8_t i = 0; i < kSettingsSections; ++i)
        col.child(settings_nav_item(kNav[i].id, kNav[i].label, i == section).on_click([&app, i](ClickEvent&) {
            open_settings(app, SettingsSection(i));
        }));
    col.child(div().flex1());
    col.child(div()
                  .col()
                  .padding(14, 8, 2, 8)
                  .gap(8)
                  .border_w(1, 0, 0, 0)
                  .border_color(pal.border_subtle)
                  // The faces drawn here may be wider than the ones the row was measured with:
                  // where caption and version do not fit the column side by side, the version
                  // goes under its caption rather than past the column's edge.
                  .child(div()
                             .row()
                             .wrap()
                             .items_center()
                             .gap(6)
                             .child(text("Версия приложения:")
                                        .id("set-version-caption")
                                        .fixed()
                                        .text_size(12.5f)
                                        .color(pal.fg_dim))
                             .child(text(std::string(kClientVersion) + "-alpha")
                                        .id("set-version")
                                        .fixed()
                                        .font("Consolas")
                                        .text_size(12)
                                        .color(pal.fg_secondary)))
                  .child(text("Tamvex Vendrimoor Native (Qt)").text_size(11.5f).color(pal.fg_dim))
                  .child(update_button(app)));
    return div("set-frame")
        .col()
        .w(250)
        .h_full()
        .fixed()
        .gradient(grad.angle, grad.a, grad.b)
        .border_w(0, 1, 0, 0)
        .border_color(pal.border_subtle)
        .scroll_y()
        .keep_bar_room()
        .child(std::move(col));
}

// Turns the number back into a SettingsSection and hands over to that section's own function. The
// order of the cases has no meaning; only the enum's values have to match the places in kNav.
Element render_page(AppView& app, SettingsState& s, std::uint8_t section) {
    switch (SettingsSection(section)) {
        case SettingsSection::Profile:
            return render_settings_profile(app, s);
        case SettingsSection::Interface:
            return render_settings_interface(app, s);
        case SettingsSection::Market:
            return render_settings_market(app);
        case SettingsSection::Activity:
            return render_settings_activity(app);
        case SettingsSection::System:
            return render_settings_system(app, s);
        case SettingsSection::Tester:
            return render_settings_tester(app, s);
        case SettingsSection::Sound:
            return render_voice_settings_page(app, s);
        case SettingsSection::Notifications:
            return render_notification_settings_page(app, s);
        case SettingsSection::Media:
            return render_media_settings_page(app);
        case SettingsSection::Stickers:
            return render_settings_stickers(app);
        case SettingsSection::Security:
            return render_settings_security(app, s);
    }
    // Taken by a section that has no case above; it then shows its navigation label over a notice.
    // The index is not checked here, so it relies on the limit set in render_settings_window.
    return render_settings_placeholder(kNav[section].label);
}

}  // namespace

// Uses at(), so a section outside the table throws std::out_of_range instead of reading past its
// end. The reference points into a constant table and stays valid for the whole run.
const SettingsNavEntry& settings_nav_entry(SettingsSection section) {
    return kNav.at(std::size_t(section));
}

// Gives only the look of an entry. The click is attached by the caller, as render_frame does, so
// the same row can serve another list with its own action.
Element settings_nav_item(std::string_view id, std::string_view label, bool selected) {
    const Palette& pal = palette();
    Element row = div(id)
                      .relative()
                      .row()
                      .items_center()
                      .w_full()
                      .h(39)
                      .padding(0, 12, 0, 16)
                      .gap(11)
                      .border_w(1)
                      .cursor_pointer();
    if (selected) {
        // The stripe on the left is placed absolutely, which is why the row is marked relative.
        // Its offsets of -1 undo the row's border of 1, so the stripe covers the border on the
        // left and reaches the full height of the row.
        row.bg(with_alpha(pal.accent, 0.14f))
            .border_color(with_alpha(pal.accent, 0.35f))
            .child(div()
                       .absolute()
                       .left(-1)
                       .top(-1)
                       .bottom(-1)
                       .w(3)
                       .bg(pal.accent)
                       .shadow(Shadow{with_alpha(pal.accent, 0.6f), 0, 0, 6, 0}))
            .child(icon("diamond", 9, pal.accent))
            .child(mono_caps_text(label, 12, 0.96f, pal.on_accent_tint()));
    } else {
        // The border keeps its width and only turns transparent, so the label does not shift when
        // an entry becomes selected or loses its selection.
        row.border_color(kTransparent)
            .hover(StyleRef().bg(pal.tint(0.05f)))
            .child(icon("diamond", 9, pal.fg_dim).opacity(0.7f))
            .child(mono_caps_text(label, 12, 0.96f, pal.fg_secondary));
    }
    return row;
}

Element render_settings_placeholder(std::string_view title) {
    return div("set-placeholder")
        .col()
        .gap(12)
        .w(620)
        .max_w(pct(100))
        .child(rows::settings_row(rows::Title{title}))
        .child(rows::settings_row(
            rows::Hint{"Этот раздел ещё не готов: он появится в одной из следующих версий."}));
}

// Returns nothing for a layer of another type, so it can be asked about any layer. Otherwise it
// settles state and section first, since both the frame and the page are drawn from them.
std::optional<Element> render_settings_window(AppView& app, Window&, const Layer& layer) {
    const auto* w = layer.get_if<SettingsWindow>();
    if (!w) return std::nullopt;
    const Palette& pal = palette();
    // There is a single such state for the whole run, shared by all windows without one of their
    // own. The page functions receive it as a changeable reference, so whatever they write into it
    // is still there at the next drawing.
    static SettingsState bare;  // a window opened without its state (tests of the stack) draws its frame
    SettingsState& s = w->state ? *w->state : bare;
    // Limits the number to the last entry, so that kNav can be indexed later without a check: with
    // eleven sections, 200 becomes 10, the last one. The type is spelled out because std::min
    // needs both arguments to have the same one.
    const std::uint8_t section = std::min<std::uint8_t>(w->section, kSettingsSections - 1);
    // The page is animated by section_stamp and the whole window, at the end, by open_stamp. With
    // two stamps a change of section can be told apart from a new opening.
    Element page =
        animate_in(div().child(render_page(app, s, section)), "set-page", s.section_stamp, AnimKind::Page);
    // The scroll offset belongs to this opening of the window: its scroller is named by the
    // opening's stamp, so it survives section changes and a reopened window starts at the top.
    Element content = div("set-content")
                          .flex1()
                          .h_full()
                          .min_w(0)
                          .gradient(180, with_alpha(pal.accent, 0.06f), with_alpha(pal.accent, 0))
                          .child(div(indexed_id("set-scroll", s.open_stamp))
                                     .size_full()
                                     .scroll_y()
                                     .child(div().padding(34, 44, 70, 44).child(std::move(page))));
    // A layer of its own, so the composer's input under it is covered.
    Element root = div("settings")
                       .layer(0)
                       .absolute()
                       .top(36)
                       .left(0)
                       .right(0)
                       .bottom(0)
                       .row()
                       .bg(pal.content_bg)
                       .child(render_frame(app, section))
                       .child(std::move(content));
    return animate_in(std::move(root), "set-in", s.open_stamp, AnimKind::Content);
}

// The entries correspond to texts the settings draw: 26 at weight 600 is the title of the security
// page, 20 at 700 the name in the profile preview, and Consolas 14 at 700 the login. Where a third
// value is given, it lists characters such as ✓ or → that go beyond plain letters.
std::vector<TextLook> settings_text_looks() {
    return {
        {"", 12, 400},
        {"", 12, 600, "Aa Бб ✓"},  // "✓ Установлено" of the market's styles
        {"", 12, 700},
        {"", 13, 400, "Aa Бб ✕ ⋯ →"},  // the hints of the hotkeys and of the notifications
        {"", 13, 600, "← →"},          // a sticker's moves
        {"", 20, 400},
        {"", 20, 700},
        {"", 25, 600},
        {"", 26, 600},
        {"Consolas", 12, 400},
        {"Consolas", 12, 700},
        {"Consolas", 14, 700},
        {"Consolas", 20, 400},
    };
}

// The element id given here is the same "settings" that render_settings_window puts on its root,
// so a change of one has to be made in the other too. Until this has run, the window type has no
// view registered from here.
void register_settings_window_layers() {
    register_layer_kind<SettingsWindow>({.element_id = "settings",
                                         .group = LayerGroup::Popup,
                                         .draw_order = 1,
                                         .escape_rank = 19,
                                         .view = &render_settings_window});
}

}  // namespace tamvex::ui
