/*
 * Draws the dialog that picks what to share: the whole screen or one of the listed windows, with
 * the sound and quality choices below. Each tile carries a source string, "s:0" for the screen or
 * "w:" and the handle for a window, and a click passes it straight to start_picked_share, so there
 * is no separate start button. The window list, the thumbnails and the quality come from the
 * layer's StreamPicker, while the sound choice is read from the preferences.
 */
#include "ui/dialogs/dialogs.h"

#include "app/app_view.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/prefs/state.h"
#include "app/streams/commands.h"
#include "app/streams/stream_picker.h"
#include "theme/palette.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"

#include <QImage>

namespace tamvex::ui {

using namespace tfw;

// The number only names the element and has to differ between tiles; the source string decides
// what is shared. It is taken by value because the click handler keeps it after this call returns.
Element render_stream_source_tile(AppView& app, std::uint64_t number, std::string_view label, std::string source,
                                  const QImage* thumbnail) {
    const Palette& pal = palette();
    // The fixed height keeps tiles equal with or without a thumbnail. Contain shows the whole
    // window, and the black fills what its shape leaves free.
    Element preview = div().w(pct(100)).h(135).no_shrink().center().bg(pal.black).overflow_hidden();
    if (thumbnail)
        preview.child(img(*thumbnail).w(pct(100)).h(pct(100)).fit(Fit::Contain));
    else
        preview.child(icon("monitor", 22, pal.fg_dim));
    Element tile = div(indexed_id("sptile", number))
                       .w(240)
                       .no_shrink()
                       .col()
                       .gap(6)
                       .padding(6)
                       .bg(pal.tint(0.05f))
                       .border(1, pal.tint(0.1f))
                       .overflow_hidden()
                       .cursor_pointer()
                       .on_click([&app, source = std::move(source)](ClickEvent&) { start_picked_share(app, source); })
                       .child(preview)
                       .child(div().text_size(12).color(pal.fg).child(
                           div().min_w(0).overflow_hidden().child(text(label).nowrap().ellipsis())));
    // The hover background repeats the resting one, so the accent border is the only change under
    // the pointer.
    return tile.hover(StyleRef().bg(pal.tint(0.05f)).border_color(with_alpha(pal.accent, 0.55f)));
}

std::optional<Element> render_stream_picker(AppView& app, Window&, const Layer& layer) {
    const auto* picker = layer.get_if<StreamPicker>();
    if (!picker) return std::nullopt;
    // Read once per frame, so the toggle's look and the value its click passes on agree.
    const bool audio = stream_audio_on(app.prefs.prefs);
    // On a short window the sections scroll inside the frame instead of running past its bottom.
    Element body = scroll_in_frame_gutter(div("sp-body").col().gap(8).min_h(0));
    body.child(rows::settings_row(rows::Title{"Экраны"}));
    // The screen tile has no thumbnail and shows the monitor icon.
    body.child(render_stream_source_tile(app, 0, "Весь экран (основной монитор)", "s:0", nullptr));
    body.child(rows::settings_row(rows::Title{"Окна"}));
    // Three 240 px tiles with their gaps would need 740 px, more than the 560 px frame, so at most
    // two stand in a row. The list scrolls by itself above 360 px, inside the body that can scroll
    // too.
    Element wins = div("sp-wins").row().wrap().w_full().max_w(pct(100)).max_h(360).gap(10).scroll_y();
    for (std::size_t i = 0; i < picker->windows.size(); ++i) {
        const StreamPicker::Window& w = picker->windows[i];
        // Window tiles are numbered from 1000, clear of the screen tile's 0: the first two are
        // 1000 and 1001. The source uses the handle and not the place in the list, so a click
        // still names the same window if the order changes. A null thumbnail falls back to the
        // icon.
        wins.child(render_stream_source_tile(app, 1000 + i, w.title, "w:" + std::to_string(w.handle),
                                             picker->thumbnail(w.handle)));
    }
    body.child(div().w_full().min_h(0).child(wins));
    body.child(rows::settings_row(rows::Title{"Звук"}));
    body.child(rows::settings_row(rows::Toggle{"sp-audio", "Транслировать звук",
                                               "Звук системы и приложений вместе с экраном", audio})
                   .on_click([&app, audio](ClickEvent&) { toggle_stream_audio(app, audio); }));
    body.child(rows::settings_row(rows::Title{"Качество"}));
    // Both chips are drawn from the one hd flag, so exactly one of them is lit. With a basis of 0
    // and equal growth, the two chips and the hint share the row evenly, whatever the length of
    // their texts.
    body.child(div()
                   .row()
                   .gap(6)
                   .child(rows::settings_row(rows::Chip{"sp-sd", "SD · 720p30", !picker->hd})
                              .flex1()
                              .basis(0)
                              .on_click([&app](ClickEvent&) { choose_stream_quality(app, false); }))
                   .child(rows::settings_row(rows::Chip{"sp-hd", "HD · 1080p60", picker->hd})
                              .flex1()
                              .basis(0)
                              .on_click([&app](ClickEvent&) { choose_stream_quality(app, true); }))
                   .child(div().flex1().basis(0).min_w(0).child(
                       rows::settings_row(rows::Hint{"Применится к этому запуску и запомнится."}))));
    body.child(rows::settings_row(rows::Hint{"Дефолт — в Настройки → Медиа."}));
    return render_modal_frame({.id = "stream-pick",
                               .serial = layer.id,
                               .width = 560,
                               .title = "Демонстрация экрана",
                               .body = body,
                               .close = [&app] { close_modal(app, "stream-pick"); }});
}

void register_stream_picker_layers() {
    // The id "stream-pick" is repeated in the modal frame and in its close handler; change all
    // three together.
    register_layer_kind<StreamPicker>({.element_id = "stream-pick",
                                       .group = LayerGroup::Modal,
                                       .draw_order = 6,
                                       .escape_rank = 14,
                                       .view = &render_stream_picker});
}

}  // namespace tamvex::ui
