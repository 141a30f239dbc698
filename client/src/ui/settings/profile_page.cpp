// The profile section: avatar and banner, the three profile texts with their counters and the
// unsaved-changes bar, the account card, the status chips, log-out and the live preview.
#include "app/app_view.h"
#include "app/layers/menus.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "images/image_cache.h"
#include "records/read.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/cards.h"
#include "ui/kit/identity.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"

#include "tfw/input.h"

#include <array>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Both views point at string literals, so a copy of `code` stays valid for the whole run.
// status_block relies on that when it stores the code in a chip's handler.
struct StatusOption {
    std::string_view code, label;
};
// The order here is the order of the chips, and a chip's place also goes into its element id, so
// moving an entry changes the ids after it as well. The array size is written out: with fewer
// entries than 4 the rest would be empty options and still draw as chips without a label.
constexpr std::array<StatusOption, 4> kStatuses{
    {{"online", "В сети"}, {"idle", "Неактивен"}, {"dnd", "Не беспокоить"}, {"invisible", "Не в сети"}}};

// The translucent bordered row the avatar and the account cards stand in.
Element profile_card_row(float gap) {
    // The fill is slightly see-through at 0.88, so whatever lies behind the page tints the card.
    // Callers choose the gap and append their children to the row that is returned.
    const Palette& pal = palette();
    return div()
        .row()
        .items_center()
        .gap(gap)
        .padding(12, 14)
        .bg(with_alpha(pal.panel, 0.88f))
        .border(1, pal.border_subtle)
        .shadow(theme_card_shadow());
}

Element avatar_block(AppView& app) {
    const Palette& pal = palette();
    return profile_card_row(16)
        .child(div()
                   .fixed()
                   .shadow(Shadow{with_alpha(pal.accent, 0.25f), 0, 0, 12, 0})
                   .child(render_avatar(app, app.session.me.avatar, 76)))
        .child(
            div()
                .col()
                .flex1()
                .min_w(0)
                .gap(8)
                .child(kit::button({.id = "set-avatar",
                                    .look = kit::Look::Accent,
                                    .size = kit::Size::Large,
                                    .face = kit::Face::Caps,
                                    .icon = "image",
                                    .label = "Сменить аватар"})
                           .self_align(Align::Start)
                           .on_click([&app](ClickEvent&) { change_avatar(app); }))
                .child(
                    text("PNG, JPG или WebP — обрежем по центру до квадрата 512×512. Аватар общий с сайтом.")
                        .text_size(12)
                        .line_height(17)
                        .color(pal.fg_dim)));
}

// Builds the box for the picture first and the buttons second, then moves both into one card. The
// box has three outcomes: a hint when own_banner is empty, the picture when its lookup is ready,
// and otherwise nothing but the background.
Element banner_block(AppView& app, const SettingsState& s) {
    const Palette& pal = palette();
    Element box = div("set-banner-box")
                      .relative()
                      .w_full()
                      .h(70)
                      .border(1, pal.tint(0.1f))
                      .overflow_hidden()
                      .bg(pal.tint(0.06f));
    // The test is on the stored name, not on the picture, so a banner that is still loading is not
    // reported as missing. With a name set but no image cache in app.images, neither branch runs
    // and the box stays blank.
    if (s.own_banner.empty()) {
        box.row().center().child(rows::settings_row(rows::Hint{"Баннера нет — будет градиент по акценту"}));
    } else if (app.images) {
        // Until the picture comes the box stays empty.
        const ImageLookup got = lookup_profile_banner(*app.images, app.session.api.file_url(s.own_banner));
        // The box already has its height of 70, so a picture that arrives later fills it without
        // moving the rows below. Absolute placement with inset 0 ties the picture to the box,
        // which is why the box is marked relative and clips its overflow.
        if (got.ready())
            box.child(img_of(got).id("set-banner-img").absolute().inset(0).size_full().fit(Fit::Cover));
    }
    Element buttons = div().row().items_center().gap(8).child(
        rows::settings_row(rows::Button{"set-banner", "Сменить баннер"}).on_click([&app](ClickEvent&) {
            change_banner(app);
        }));
    // Removing is offered only while a banner is set, so the row has one button for a new profile
    // and two afterwards. The hint is appended after this test and therefore stands last in both
    // cases.
    if (!s.own_banner.empty())
        buttons.child(
            rows::settings_row(rows::Button{"set-banner-clear", "Убрать"}).on_click([&app](ClickEvent&) {
                remove_banner(app);
            }));
    buttons.child(div().flex1().min_w(0).child(rows::settings_row(
        rows::Hint{"PNG, JPG или WebP — сожмём до ширины 1200. Виден в карточке профиля."})));
    return theme_card().gap(10).child(std::move(box)).child(std::move(buttons));
}

// The caller decides whether the bar is there at all; this function only picks the wording from
// profile_saving. Both buttons just forward to commands and capture `app` by reference, so nothing
// in the bar keeps a pointer to the settings state.
Element save_bar(AppView& app, const SettingsState& s) {
    const Palette& pal = palette();
    Element bar = div("set-save-bar")
                      .relative()
                      .row()
                      .items_center()
                      .gap(10)
                      .padding(10, 12, 10, 18)
                      .bg(pal.panel)
                      .border(1, pal.border)
                      .shadows(theme_popup_shadows())
                      .child(text(s.profile_saving ? "Сохраняю…" : "Есть несохранённые изменения")
                                 .id("set-save-text")
                                 .flex1()
                                 .text_size(14)
                                 .weight(600)
                                 .color(pal.fg))
                      .child(dialog_button("set-reset", "Сбросить", DialogButtonKind::Neutral)
                                 .on_click([&app](ClickEvent&) { reset_profile_inputs(app); }))
                      .child(dialog_button("set-save", "Сохранить", DialogButtonKind::Accent)
                                 .on_click([&app](ClickEvent&) { save_profile(app); }))
                      .child(accent_corner_mark(false));
    // The bar must be complete before this call, since it is moved into the animated element and
    // `bar` may not be used after it.
    return animate_in(std::move(bar), "save-bar", AnimKind::Bar);
}

// Login and ID are read from the session on each drawing, not from the text inputs, so unsaved
// edits never show here. The button carries no ID of its own: copy_own_id gets only `app`.
Element account_block(AppView& app) {
    const Palette& pal = palette();
    const UserBrief& me = app.session.me;
    Element copy = kit::button({.id = "set-copy-id",
                                .look = kit::Look::Subtle,
                                .size = kit::Size::Small,
                                .icon = "copy",
                                .label = "ID"})
                       .on_click([&app](ClickEvent&) { copy_own_id(app); });
    return profile_card_row(12)
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(2)
                   .child(text("@" + me.login)
                              .id("set-login")
                              .font("Consolas")
                              .text_size(14)
                              .weight(700)
                              .color(pal.fg))
                   .child(text("ID " + me.tid).font("Consolas").text_size(11.5f).color(pal.fg_dim)))
        .child(std::move(copy));
}

// A chip is selected when its code equals my_status exactly. A status that is none of the four
// codes therefore leaves the whole row without a selected chip instead of falling back to the
// first one.
Element status_block(AppView& app) {
    rows::Chips chips;
    for (std::size_t i = 0; i < kStatuses.size(); ++i) {
        const StatusOption& o = kStatuses[i];
        // The handler runs long after the loop has ended, so it keeps its own copy of the code and
        // builds the string only when pressed. The dot's colour comes from presence_color, the
        // same source the preview's dot uses, so the two agree for the same status.
        chips.chips.push_back({.id = indexed_id("set-st", i),
                               .label = std::string(o.label),
                               .selected = app.session.my_status == o.code,
                               .pick = [&app, code = o.code] { set_presence_status(app, std::string(code)); },
                               .dot = presence_color(o.code)});
    }
    return theme_card().child(section_caption("Статус")).child(rows::settings_row(std::move(chips)));
}

// The outer row lets the red box take the width of its label instead of that of the page. A click
// calls log_out_from_settings directly; no question is asked at this point.
Element logout_row(AppView& app) {
    const Palette& pal = palette();
    return div().row().child(div("set-logout")
                                 .row()
                                 .items_center()
                                 .h(32)
                                 .padding(0, 13)
                                 .bg(pal.danger_fill)
                                 .border(1, pal.danger_fill)
                                 .shadow(Shadow{palette().danger_shadow, 0, 3, 0, 0})
                                 .text_size(13)
                                 .weight(600)
                                 .color(pal.white)
                                 .cursor_pointer()
                                 .hover(StyleRef().bg(pal.warn_red))
                                 .child(text("Выйти из аккаунта"))
                                 .on_click([&app](ClickEvent&) { log_out_from_settings(app); }));
}

// Mixes two sources: the three texts come from the inputs as they stand now, so edits show before
// they are saved, while login, avatar and presence come from the session. All three inputs must
// exist, as they are dereferenced without a test.
Element preview_card(AppView& app, const SettingsState& s) {
    const Palette& pal = palette();
    const UserBrief& me = app.session.me;
    // Trimming decides what counts as empty. A name typed as three spaces becomes an empty string,
    // so the card shows the login in its place; a status or an about text of spaces is left out
    // altogether.
    const std::string name(trim_ws(s.display_name_input->value()));
    const std::string status(trim_ws(s.custom_status_input->value()));
    const std::string about(trim_ws(s.about_input->value()));
    // The top padding of 50 clears the avatar, which hangs over the coloured band. The band is 76
    // high, so the text begins at 76 + 50 = 126, while the avatar box ends at 30 + 92 = 122.
    // Changing one of these numbers means checking the others.
    Element info = div()
                       .col()
                       .padding(50, 16, 16, 16)
                       .gap(2)
                       .child(text(name.empty() ? me.login : name)
                                  .text_size(20)
                                  .id("set-pv-name")
                                  .weight(700)
                                  .color(pal.fg))
                       .child(text("@" + me.login).font("Consolas").text_size(12).color(pal.fg_secondary));
    if (!status.empty())
        info.child(div("set-pv-status")
                       .margin(10, 0, 0, 0)
                       .padding(8, 12)
                       .bg(pal.tint(0.035f))
                       .border(1, pal.border_subtle)
                       .text_size(13.5f)
                       .color(pal.fg)
                       .child(text(status)));
    // Caption and text are chained in one statement, so the single condition covers both and the
    // caption never appears alone.
    if (!about.empty())
        info.child(div().margin(12, 0, 0, 0).row().child(mono_caps_text("О себе", 10, 1.2f, pal.fg_dim)))
            .child(text(about)
                       .id("set-pv-about")
                       .margin(4, 0, 0, 0)
                       .text_size(13)
                       .line_height(19)
                       .color(pal.fg_secondary));
    // The avatar box is placed absolutely and takes no room in the column, so the text block
    // follows directly under the band. Its size of 92 less a padding of 4 on both sides leaves 84
    // for the picture. The padding has the card's own background and so forms a rim that parts the
    // avatar from the band.
    return div("set-preview")
        .col()
        .relative()
        .bg(pal.bg_high)
        .border(1, pal.border)
        .shadow(Shadow{with_alpha(pal.black, 0.35f), 0, 4, 0, 0})
        .shadow(Shadow{with_alpha(pal.black, 0.45f), 0, 14, 34, 0})
        .child(div().h(76).w_full().gradient(135, pal.accent_dark, with_alpha(pal.accent, 0.55f)))
        .child(div()
                   .absolute()
                   .top(30)
                   .left(14)
                   .size(92)
                   .padding(4)
                   .bg(pal.bg_high)
                   .child(render_avatar(app, me.avatar, 84))
                   .child(div()
                              .absolute()
                              .right(2)
                              .bottom(2)
                              .size(18)
                              .border(2, pal.bg_high)
                              .bg(presence_color(app.session.my_status))))
        .child(std::move(info));
}

}  // namespace

// The left column is collected as a list of rows whose order is the order on the page; the preview
// is built apart and stands beside it. Everything is worked out again on each drawing, so the
// commands need only change the state.
Element render_settings_profile(AppView& app, SettingsState& s) {
    // Without the name input there is nothing to edit, and the rows and the preview below would
    // dereference a null pointer. An empty element is returned instead.
    if (!s.display_name_input) return div();
    // The first half keeps the bar up for as long as a save runs, whatever profile_has_changes
    // says meanwhile, so the text about saving stays visible to the end.
    const bool bar = s.profile_saving || profile_has_changes(app);
    std::vector<rows::Row> left;
    left.push_back(rows::Title{"Аватар"});
    left.push_back(rows::Custom{avatar_block(app)});
    left.push_back(rows::Title{"Баннер"});
    left.push_back(rows::Custom{banner_block(app, s)});
    left.push_back(rows::Title{"О тебе"});
    // The row borrows the input through a raw pointer; the settings state goes on owning it. The
    // same holds for the two fields that follow.
    left.push_back(rows::TextField{
        .caption = "Отображаемое имя", .input = s.display_name_input.get(), .limit = kDisplayNameLimit});
    left.push_back(rows::TextField{
        .caption = "Свой статус", .input = s.custom_status_input.get(), .limit = kCustomStatusLimit});
    left.push_back(rows::TextField{
        .caption = "О себе", .input = s.about_input.get(), .limit = kAboutLimit, .multiline = true});
    // The bar stands right below the texts it belongs to, so the account rows move down when it
    // appears.
    if (bar) left.push_back(rows::Custom{save_bar(app, s)});
    left.push_back(rows::Title{"Аккаунт"});
    left.push_back(rows::Custom{account_block(app)});
    left.push_back(rows::Custom{status_block(app)});
    left.push_back(rows::Custom{logout_row(app)});
    // Side by side the two columns need 574 + 28 + 340 = 942. In a narrower page the row wraps and
    // the preview goes under the left column, with both keeping their widths.
    return div("set-profile-page")
        .row()
        .wrap()
        .items_start()
        .gap(28)
        .child(rows::settings_page(std::move(left), {.width = 574}))
        .child(div()
                   .col()
                   .w(340)
                   .fixed()
                   .gap(10)
                   .child(rows::settings_row(rows::Title{"Превью"}))
                   .child(preview_card(app, s)));
}

}  // namespace tamvex::ui
