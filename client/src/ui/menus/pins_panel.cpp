// The pinned-messages panel and its thumbnails.
#include "ui/menus/pins_panel.h"
#include "ui/kit/identity.h"

#include "actions/mention_tokens.h"
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "images/image_cache.h"
#include "links/gif_links.h"
#include "records/message.h"
#include "records/permissions.h"
#include "records/read.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/member_entries.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"
#include "ui/menus/context_menu.h"
#include "ui/text/dates.h"
#include "ui/text/overlay_text.h"
#include "util/bidi.h"
#include "util/utf8.h"

#include "tfw/window.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Draws the popup that lists a channel's pinned messages, working from the PinsPanel held by its
// layer. The render function checks that the panel still belongs to the open channel, builds
// header and list, then places the surface by a size measured in an earlier frame. The list is
// either one state box or a row per message, and a row puts text, file label, pictures and GIFs
// together through the helpers the header exports. Click handlers capture ids and addresses by
// value, because the elements outlive the references they were built from.
constexpr float kPanelWidth = 380;
constexpr float kMargin = 8;
// Both caps are tied to the slot numbers: pictures take slots from 0 and GIFs from 10, so more
// than ten pictures would run into the GIF slots. Slots must also stay under 32, the step between
// rows in the thumbnail ids.
constexpr std::size_t kMaxPictures = 4, kMaxGifs = 2;

// One cell for the whole program, created on first use. It has to outlive the element tree, since
// one frame records the panel's size here and a later one reads it for placement.
std::shared_ptr<Bounds>& panel_cell() {
    static auto cell = std::make_shared<Bounds>();
    return cell;
}

// Walks whole code points, not bytes, so a space that takes several bytes in UTF-8 is found too.
// The loop ends only because each decode reports a length of at least one.
bool has_unicode_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_decode(s, i);
        if (is_unicode_space(c.cp)) return true;
        i += c.len;
    }
    return false;
}

// The id alone tells the kind: below kFirstDmChannel it is looked up among the servers' channels,
// from there on among the direct messages. An id found in neither gives an empty label, and the
// header then shows just its title.
std::string channel_label(const AppView& app, std::int64_t channel_id) {
    if (channel_id < kFirstDmChannel) {
        for (const Server& s : app.servers.servers)
            for (const Channel& c : s.channels)
                if (c.id == channel_id) return "#" + isolated(c.name);
        return {};
    }
    for (const Dm& d : app.social.dm_list)
        if (d.id == channel_id) return "@" + isolated(user_label(app.social.friend_aliases, d.user));
    return {};
}

// Decides only whether a row gets its unpin button. In a direct message either side may unpin; in
// a server channel one of the two permission bits is enough, and a channel that no listed server
// holds gives no right.
bool may_unpin(const AppView& app, const Message& m) {
    if (m.channel_id >= kFirstDmChannel) return true;
    const std::string& me = app.session.me.tid;
    for (const Server& s : app.servers.servers)
        for (const Channel& c : s.channels)
            if (c.id == m.channel_id)
                return (member_permissions(s, me, me).bits &
                        (Permissions::MANAGE_MESSAGES | Permissions::PIN_MESSAGES)) != 0;
    return false;
}

// As high as the thumbnails, 72, so it sits level with them in the strip. `more` is the number
// left over, not the total: seven pictures with four shown read "+3".
Element count_badge(std::size_t more) {
    const Palette& pal = palette();
    return div()
        .h(72)
        .min_w(48)
        .padding(0, 8)
        .row()
        .center()
        .font("Consolas")
        .text_size(12.8f)
        .color(pal.fg_dim)
        .border(1, pal.border)
        .dashed()
        .child(text("+" + std::to_string(more)));
}

// The zero minimum width lets the label shrink below its text's natural width; without it a long
// file name would push the row wider instead of ending in an ellipsis.
Element icon_line(std::string_view icon_name, std::string label) {
    const Palette& pal = palette();
    return div()
        .row()
        .items_center()
        .gap(3)
        .text_size(12)
        .color(pal.fg_dim)
        .child(icon(icon_name, 12, pal.fg_dim))
        .child(text(std::move(label)).nowrap().ellipsis().min_w(0));
}

// `drop_links`: the message carries GIF links (found once by its row for its strip as well).
std::string preview_text(const AppView& app, const Message& m, std::int64_t channel_id, bool drop_links) {
    // Mentions are resolved before the split, so white space inside a resolved name is collapsed
    // along with the rest.
    const std::string resolved = resolve_mention_tokens(
        m.content, mention_directory(app.session.me, app.servers.servers, app.social.dm_list, channel_id));
    std::string out;
    // Words are joined again with single spaces, so "a", a line break and "b" become "a b". A link
    // is dropped only as a whole word, and a message that is nothing but a GIF link ends up empty,
    // which makes the row leave out its text line.
    for (std::string_view w : split_unicode_words(resolved)) {
        if (drop_links && links::gif_id_from_link(w)) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// `index` is the row's place and names the ids of its parts, while the message id names the boxes
// that take clicks. Each part under the name and date is added only when it has something to show,
// so a row with no text, files or pictures is just its first line.
Element pin_row(AppView& app, std::int64_t channel_id, std::size_t index, const Message& m, float scale) {
    const Palette& pal = palette();
    const std::string name = is_blank(m.display) ? m.login : m.display;
    const std::string when = format_date_short(m.created_at) + ", " + format_time_hm(m.created_at);
    // A forward whose source has no name counts as no forward here, so no icon stands beside an
    // empty label.
    const std::optional<std::string> fwd =
        m.fwd && !m.fwd->name.empty() ? std::optional<std::string>(m.fwd->name) : std::nullopt;
    const std::vector<std::string> gifs = message_gif_ids(m.content);
    const std::string preview = preview_text(app, m, channel_id, !gifs.empty());
    const std::optional<std::string> files = pin_file_label(m);

    Element body = div().col().flex1().min_w(0);
    body.child(div()
                   .row()
                   .items_baseline()
                   .gap(8)
                   .child(text(name).text_size(13.4f).weight(700).color(pal.fg))
                   .child(text(when).font("Consolas").text_size(10.2f).color(pal.fg_dim)));
    if (fwd || !preview.empty() || files) {
        Element part = div().col().text_size(13.1f).line_height(18).color(pal.fg_secondary);
        if (fwd) part.child(icon_line("forward", *fwd));
        if (!preview.empty()) part.child(text(preview).line_clamp(3).overflow_hidden());
        if (files) part.child(icon_line("paperclip", *files));
        body.child(part);
    }

    // Pictures first, then the GIF links, then what did not fit.
    Element strip = div().row().wrap().gap(4).mt(6);
    // Set once a thumbnail goes in, so an empty strip never adds its top margin to the row. The
    // badge needs no flag of its own: it appears only past four pictures, when four thumbnails are
    // already there.
    bool any = false;
    std::size_t pictures = 0;
    for (const MessageAttachment& a : m.attachments) {
        // The exact opposite of the filter in pin_file_label: an attachment that is not gone is
        // either a picture here or a file there, never both. Change the two together.
        if (a.gone || !(a.sticker || is_image_ext(a))) continue;
        if (pictures < kMaxPictures) {
            strip.child(pin_thumbnail(app, index, m.id, pictures, app.session.api.file_url(a.file), a.sticker,
                                      scale));
            any = true;
        }
        // Counts on past the cap, because the badge needs the total. Six pictures fill slots 0 to
        // 3, leave the count at 6 and give "+2".
        ++pictures;
    }
    for (std::size_t k = 0; k < gifs.size() && k < kMaxGifs; ++k) {
        const std::string url = pin_gif_address(app, gifs[k]);
        // An id without an address is skipped but has used one of the two turns, and its slot
        // number stays unused.
        if (url.empty()) continue;
        strip.child(pin_thumbnail(app, index, m.id, 10 + k, url, false, scale));
        any = true;
    }
    if (pictures > kMaxPictures) strip.child(count_badge(pictures - kMaxPictures));
    if (any) body.child(strip);

    // The shared name links the two parts: hovering anywhere on the row raises the opacity of the
    // unpin button inside it. It carries the index so that one row does not light another's
    // button.
    const std::string group = "pin-" + std::to_string(index);
    Element row = div(indexed_id("pin-it", index))
                      .group(group)
                      .row()
                      .items_start()
                      .fixed()
                      .padding(8)
                      .gap(10)
                      .bg(pal.tint(0.06f))
                      .border(1, pal.border_subtle)
                      .cursor_pointer()
                      .focusable()
                      .tooltip_text("Перейти к сообщению");
    row.hover(StyleRef().bg(with_alpha(pal.accent, 0.07f)).border_color(with_alpha(pal.accent, 0.5f)));
    row.child(render_avatar(app, m.avatar, 28)).child(body);
    // The clicks are the boxes named after the message, not the row and button named by their
    // place: a press on one pin released on the next one's, slid up as an unpin's reload took a row
    // above away, unpins or opens neither. The row and the button stay the Tab stops, their Enter
    // the boxes' clicks.
    const std::string pin = std::to_string(m.id);
    if (may_unpin(app, m)) {
        Element un = kit::button({.id = indexed_id("pin-un", index),
                                  .look = kit::Look::Subtle,
                                  .size = kit::Size::Small,
                                  .face = kit::Face::Icon,
                                  .icon = "close"});
        // Transparent instead of absent, so the button keeps its space and the text does not
        // reflow when the pointer enters the row.
        un.opacity(0).tooltip_text("Открепить").group_hover(group, StyleRef().opacity(1.f)).focusable();
        row.child(div(arena_text("pin-un-of-" + pin))
                      .fixed()
                      .on_click([&app, channel_id, id = m.id](ClickEvent& e) {
                          // This box lies inside the one that opens the message. Without the stop
                          // the same click would go on to close the panel and jump to the message
                          // being unpinned.
                          e.stop_propagation();
                          set_message_pinned(app, channel_id, id);
                      })
                      .child(std::move(un)));
    }
    return div(arena_text("pin-it-of-" + pin))
        .col()
        .fixed()
        .on_click([&app, channel_id, id = m.id](ClickEvent&) {
            // Closing can drop the layer and with it the message `m` refers to, so the jump that
            // follows works from the copied ids.
            close_pins_panel(app, false);
            jump_to_message(app, channel_id, id);
        })
        .child(std::move(row));
}

// Loading and error states show only while there are no messages. A reload, or one that failed,
// leaves the rows already fetched on screen. Loading is tested first, so a new attempt hides the
// error of the last one.
Element pins_body(AppView& app, const PinsPanel& panel, float scale) {
    const Palette& pal = palette();
    if (panel.loading && panel.messages.empty()) return pins_state_box(text("Загрузка…"));
    if (panel.error && panel.messages.empty()) return pins_state_box(text(*panel.error));
    if (panel.messages.empty())
        return pins_state_box(text("Пока ничего не закреплено").weight(700).color(pal.fg_secondary))
            .child(text("ПКМ по сообщению → «Закрепить» — и оно появится здесь.").text_align(Align::Center));
    Element rows = div().col().gap(4);
    for (std::size_t i = 0; i < panel.messages.size(); ++i)
        rows.child(pin_row(app, panel.channel_id, i, panel.messages[i], scale));
    return rows;
}

}  // namespace

float pins_panel_max_height(float viewport_h) {
    // The two limits meet at a viewport of 800: a 600 px window allows 420, a 1000 px one 560
    // rather than 700.
    return std::min(0.7f * viewport_h, 560.f);
}

std::string pin_gif_address(const AppView& app, std::string_view id) {
    // The id is put into the path as it is, with no escaping, so it must pass this test first.
    // Callers take the empty result as "draw nothing".
    if (!links::is_gif_id(id)) return {};
    return app.chat.gif_media_host + "/media/" + std::string(id) + "/200w.gif";
}

// For callers that have not looked for GIF links yet. A row already holds that list and calls
// preview_text directly, which saves a second scan of the content.
std::string pin_preview_text(const AppView& app, const Message& m, std::int64_t channel_id) {
    return preview_text(app, m, channel_id, !message_gif_ids(m.content).empty());
}

std::optional<std::string> pin_file_label(const Message& m) {
    std::size_t count = 0;
    const MessageAttachment* only = nullptr;
    for (const MessageAttachment& a : m.attachments) {
        if (a.gone || a.sticker || is_image_ext(a)) continue;
        ++count;
        // Holds the last file seen, which is the sole one exactly when the count is 1, the only
        // case that reads it. A photo beside "a.pdf" gives "a.pdf"; two files give "2".
        only = &a;
    }
    if (count == 0) return std::nullopt;
    if (count == 1) return only->name.empty() ? std::string("файл") : only->name;
    return std::to_string(count);
}

Element pin_thumbnail(AppView& app, std::size_t row, std::int64_t pin, std::size_t slot, std::string url,
                      bool sticker, float scale) {
    const Palette& pal = palette();
    ImageLookup got;
    // Looked up again each time the row is drawn, at the window's scale, so the box changes from
    // placeholder to picture in whichever frame finds the image ready.
    if (app.images)
        got = sticker ? lookup_thumb_square(*app.images, url, scale)
                      : lookup_thumb_strip(*app.images, url, scale);
    // Row and slot share one number, unique as long as slots stay below 32: row 1 slot 10 gives
    // 42, row 2 slot 0 gives 64.
    Element box =
        div(indexed_id("pp-thumb", row * 32 + slot)).h(72).fixed().overflow_hidden().cursor_pointer();
    if (!got.ready()) {
        box.w(72);
        if (!sticker) box.border(1, pal.border_subtle).bg(with_alpha(pal.black, 0.25f));
    } else if (sticker) {
        // The image's size is in device pixels and the layout's in logical ones, so a sticker 144
        // px wide at scale 2 is drawn 72 wide.
        box.w(72).row().center().child(
            img_of(got).w(float(got.width) / scale).h(float(got.height) / scale).fit(Fit::Contain));
    } else {
        const float h = got.height == 0 ? 1.f : float(got.height);
        // Width that keeps the picture's shape at 72 high, held between 40 and 140. 1920x1080
        // gives 128; 3000x1000 would give 216 and is cut to 140, the Cover fit cropping what no
        // longer fits. A zero height was replaced by 1 above, so nothing divides by zero.
        const float w = std::min(140.f, std::max(40.f, 72.f * float(got.width) / h));
        // The extra 2 is the border, 1 px on each side.
        box.w(w + 2)
            .border(1, pal.border_subtle)
            .bg(with_alpha(pal.black, 0.25f))
            .child(img_of(got).w(pct(100)).h(pct(100)).fit(Fit::Cover));
        box.hover(StyleRef().border_color(pal.accent));
    }
    // The click is the box named after the picture, not the one named by its place: a press on one
    // pin's picture released on the next pin's, slid up as an unpin's reload took a row above away,
    // opens neither.
    box.focusable();
    // `url` is moved into the handler, so this has to come after the lookups above, which still
    // read it.
    return div(arena_text("pin-pic-of-" + std::to_string(pin) + "-" + std::to_string(slot)))
        .fixed()
        .on_click([&app, url = std::move(url)](ClickEvent& e) {
            e.stop_propagation();
            // Checked after the stop, so while messages are being selected the click does nothing
            // at all: no viewer, and no jump from the row beneath.
            if (!app.chat.selected_messages.ids.empty()) return;
            open_lightbox(app, url);
        })
        .child(std::move(box));
}

// Text counts only in a message without attachments; with attachments the content is not looked
// at, even if it is a GIF link.
std::optional<GifItem> message_gif_item(const AppView& app, const Message& m) {
    if (m.attachments.empty()) {
        const std::string_view trimmed = trim_ws(m.content);
        // After trimming, any space left means there is more than one word, so the message is not
        // a lone link.
        if (trimmed.empty() || has_unicode_space(trimmed)) return std::nullopt;
        const std::optional<std::string> id = links::gif_id_from_link(trimmed);
        if (!id) return std::nullopt;
        const auto [w, h] = link_fragment_size(trimmed);
        return GifItem{*id, {}, {}, {}, w, h};
    }
    for (const MessageAttachment& a : m.attachments) {
        if (a.gone || a.sticker || a.ext != "gif") continue;
        // The "f:" prefix marks an id made from a file, keeping it apart from the link ids of the
        // branch above. Width and height stay 0 unless the image cache already knows the size.
        GifItem item{"f:" + a.file, a.name, {}, a.file, 0, 0};
        if (app.images)
            if (auto size = app.images->known_size(app.session.api.file_url(a.file))) {
                item.w = size->first;
                item.h = size->second;
            }
        return item;
    }
    return std::nullopt;
}

std::optional<Element> render_pins_panel(AppView& app, Window& window, const Layer& layer) {
    const auto* panel = layer.get_if<PinsPanel>();
    // Switching channels hides the panel at once, even if its layer is still open. The empty test
    // must come before the dereference.
    if (!panel || !app.servers.current_channel || *app.servers.current_channel != panel->channel_id)
        return std::nullopt;
    const Palette& pal = palette();
    const QSizeF view = window.logical_size();
    const float viewport_h = float(view.height()), vw = float(view.width());
    // Held to 1 through 2, so a window at scale 3 asks for thumbnails at 2.
    const float s = std::clamp(float(window.scale_factor()), 1.f, 2.f);

    Element close = kit::button({.id = "pins-x",
                                 .look = kit::Look::Subtle,
                                 .size = kit::Size::Small,
                                 .face = kit::Face::Icon,
                                 .icon = "close"})
                        .size(28);
    close.on_click([&app](ClickEvent&) { close_pins_panel(app, false); });
    Element header = div()
                         .row()
                         .items_center()
                         .fixed()
                         .padding(8, 8, 8, 14)
                         .gap(8)
                         .border_w(0, 0, 1, 0)
                         .border_color(pal.border_subtle)
                         .child(icon("pin", 16, pal.accent))
                         .child(text("Закреплённые").text_size(14.7f).weight(700).color(pal.fg))
                         .child(text(channel_label(app, panel->channel_id))
                                    .flex1()
                                    .min_w(0)
                                    .nowrap()
                                    .ellipsis()
                                    .font("Consolas")
                                    .text_size(11.2f)
                                    .color(pal.fg_dim))
                         .child(close);
    // Shrinking with a zero minimum height is what lets the list become shorter than its rows once
    // the surface hits its maximum height. It then scrolls while the header stays in place.
    Element list = div("pins-list")
                       .col()
                       .padding(6)
                       .gap(4)
                       .shrink(1)
                       .min_h(0)
                       .scroll_y()
                       .child(pins_body(app, *panel, s));
    Element surface = popup_surface("pins")
                          .col()
                          .w(kPanelWidth)
                          .max_h(pins_panel_max_height(viewport_h))
                          .child(header)
                          .child(list)
                          .child(accent_corner_mark(true));

    // Top-right corner under the button's right edge, 8 px inside the window.
    const AnchorBox& button = layer_memory(app.layers).pins_button_bounds;
    // Used until the panel has been measured once.
    const QSizeF guess(kPanelWidth, 200);
    const QSizeF real = known_size(panel_cell(), guess);
    // Lines up the right edges, then holds the margin: with the button ending at 896 in a 900 px
    // window, 516 becomes 512. The inner max keeps the upper bound from falling below the lower
    // one in a narrow window, which std::clamp requires.
    const float left = std::clamp(button.x + button.w - float(real.width()), kMargin,
                                  std::max(kMargin, vw - kMargin - float(real.width())));
    float top = button.y + button.h + 6;
    // Slides the panel up when it would pass the lower margin, over the button if need be: 420
    // high from 256 in a 600 px viewport moves to 172. In a very short window the top margin wins.
    if (top + float(real.height()) > viewport_h - kMargin)
        top = std::max(kMargin, viewport_h - kMargin - float(real.height()));
    surface = record_size(surface, panel_cell(), real, window);
    surface.absolute().left(left).top(top);
    // The holder has no size and sits at the window's origin, so left and top above are window
    // coordinates.
    return div().absolute().top(0).left(0).size(0).child(
        animate_in(surface, "pins-in", layer.id, AnimKind::Panel).layer(2));
}

void register_pins_panel_layers() {
    // The element id repeats the name given to popup_surface in the render function; change both
    // together.
    register_layer_kind<PinsPanel>({.element_id = "pins",
                                    .group = LayerGroup::Popup,
                                    .draw_order = 6,
                                    .escape_rank = 12,
                                    .outside = OutsidePress::ClosesGuarded,
                                    .view = &render_pins_panel});
}

}  // namespace tamvex::ui
