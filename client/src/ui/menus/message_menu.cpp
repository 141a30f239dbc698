/*
 * Draws the two popups that stand over a chat message: its action menu with a strip of reactions
 * on top, and the quick reaction bar. Both look their message up anew for a frame and draw nothing
 * while it is not loaded. They share the sizing scheme of the context menu: a guessed size places
 * the first frame, record_size stores the laid-out one in a static cell, and a difference asks for
 * another frame. Clicks carry ids or copied values to the app's commands instead of references to
 * the message.
 */
#include "ui/menus/popups.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/overlay.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"
#include "ui/menus/context_menu.h"

#include "tfw/window.h"

#include <algorithm>
#include <memory>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Row widths without the panel's border; the first size guess adds 2 for it.
constexpr float kMenuWidth = 218;
constexpr float kGifMenuWidth = 240;
// The strip of reactions over the rows is not part of the rules' height; the first placement
// guesses it until the panel was laid out once.
constexpr float kStripGuess = 38;
// Nine cells of 36 with eight gaps of 2, plus 14 for the padding of 6 and border of 1 on both
// sides: 354 wide, and 36 + 14 = 50 high.
constexpr float kBarGuessW = 9 * 36 + 8 * 2 + 14, kBarGuessH = 50;
// A fixed number keeps the delete row's id the same however many rows stand before it.
constexpr std::uint64_t kDeleteRow = 99;

// `row` is null for a separator and otherwise points into the vector given to menu_entries, which
// must outlive the entries.
struct Entry {
    bool separator = false;
    std::uint64_t index = 0;
    const MessageMenuRow* row = nullptr;
};

// Separators take no number. Copy, GifFavorite, Reply, Delete would become 0, separator, 1, 2,
// separator, 99.
std::vector<Entry> menu_entries(const std::vector<MessageMenuRow>& rows) {
    std::vector<Entry> out;
    std::uint64_t n = 0;
    for (const MessageMenuRow& r : rows) {
        if (r.action == MessageMenuAction::GifFavorite) out.push_back({true});
        if (r.action == MessageMenuAction::Delete) {
            out.push_back({true});
            out.push_back({false, kDeleteRow, &r});
        } else {
            out.push_back({false, n++, &r});
        }
    }
    return out;
}

// The panels' laid-out sizes: one message menu and one bar exist at a time.
std::shared_ptr<Bounds>& menu_cell() {
    static auto cell = std::make_shared<Bounds>();
    return cell;
}
std::shared_ptr<Bounds>& bar_cell() {
    static auto cell = std::make_shared<Bounds>();
    return cell;
}

// Takes the place of the usual corner mark when the menu opens upward.
Element bottom_corner_mark() {
    const Palette& pal = palette();
    return div().absolute().bottom(-1).left(-1).size(6).bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 6, 0});
}

// `mine` is the state as drawn and goes along with the click, so the command knows whether the
// reaction was already the user's own.
Element reaction_strip(AppView& app, const MessageMenu& menu, const Message& m) {
    const Palette& pal = palette();
    Element strip = div().row().wrap().gap(2).padding(0, 0, 6, 0).margin(0, 0, 4, 0).border_w(0, 0, 1, 0).border_color(pal.tint(0.08f));
    const std::vector<std::string> emoji = menu_reaction_emoji(app);
    for (std::size_t i = 0; i < emoji.size(); ++i) {
        const bool mine = own_reaction_on(app, m, emoji[i]);
        Element b = div(idf("qmr-", std::uint64_t(m.id) + i)).padding(2, 5).cursor_pointer().text_size(15).child(text(emoji[i]));
        if (mine) b.bg(with_alpha(pal.accent, 0.25f));
        b.hover(StyleRef().bg(pal.tint(0.05f)));
        b.on_click([&app, ch = menu.channel_id, mid = m.id, e = emoji[i], mine](ClickEvent&) {
            run_menu_quick_reaction(app, ch, mid, e, mine);
        });
        strip.child(b);
    }
    return strip;
}

// The loaded message a popup stands over; none draws nothing (its state stays as it is).
template <class Popup>
const Message* loaded_target(const AppView& app, const Popup* popup) {
    return popup ? app.chat.find_message(popup->channel_id, popup->message_id) : nullptr;
}

}  // namespace

// Both flips are decided by `est`, which leaves out the reaction strip; the margin rule at the end
// works with the full height. With seven rows and two separators `est` is 252 high and the guessed
// panel 290. In a window 800 high, a pointer at y 540 passes the test (532 + 252 = 784), yet the
// panel would end at 822, so it is moved up to 502.
MessageMenuPlace place_message_menu(const MessageMenu& menu, QSizeF est, QSizeF real, float vw, float vh) {
    const float ew = float(est.width()), h = float(est.height());
    const float rw = float(real.width()), rh = float(real.height());
    MessageMenuPlace p;
    float left, top;
    if (menu.by == MenuOpenedBy::Button) {
        const AnchorBox& b = menu.button;
        left = b.x + b.w - rw;
        if (b.y + b.h + 4 + h <= vh - kPopupMargin) {
            top = b.y + b.h + 4;
        } else {
            // There is no test for room above: a menu that fits on neither side is held at the
            // margin. The rows keep their order, as only a menu at the pointer is reversed.
            top = b.y - 4 - rh;
            p.upward = true;
        }
    } else {
        left = menu.x + 2 + ew > vw - kPopupMargin ? menu.x - 2 - rw : menu.x + 2;
        if (menu.y - 8 + h <= vh - kPopupMargin) {
            top = menu.y - 8;
        } else if (menu.y + 8 - h >= kPopupMargin) {
            // The bottom edge lies 8 below the pointer, and the reversed order puts the first
            // action nearest to it. A pointer at y 700 with a panel of 290 gives a top of 418.
            top = menu.y + 8 - rh;
            p.upward = p.reversed = true;
        } else {
            // With room neither below nor above, the panel rests on the bottom margin in its
            // normal order.
            top = vh - kPopupMargin - rh;
        }
    }
    p.top_left = {keep_in_margin(left, rw, vw), keep_in_margin(top, rh, vh)};
    return p;
}

// Centred on the anchor. The side depends on a fixed 56, the guessed height of 50 plus the gap of
// 6, so a measured size cannot flip the bar: an anchor at y 64 or lower down has it above, a
// higher one below.
QPointF place_quick_reactions(const AnchorBox& a, QSizeF real, float vw, float vh) {
    const float rw = float(real.width()), rh = float(real.height());
    const float left = a.x + a.w * 0.5f - rw * 0.5f;
    const float top = a.y - 56 >= kPopupMargin ? a.y - 6 - rh : a.y + a.h + 6;
    return {keep_in_margin(left, rw, vw), keep_in_margin(top, rh, vh)};
}

std::optional<Element> render_message_menu(AppView& app, Window& window, const Layer& layer) {
    const auto* menu = layer.get_if<MessageMenu>();
    const Message* m = loaded_target(app, menu);
    if (!m) return std::nullopt;
    const Palette& pal = palette();
    const std::vector<MessageMenuRow> rows = message_menu_rows(app, menu->channel_id, *m);
    std::vector<Entry> entries = menu_entries(rows);
    std::size_t separators = 0;
    for (const Entry& e : entries) separators += e.separator;
    // Must agree with the height of the rows drawn below, at 32 for an action, 9 for a separator
    // and 10 for the panel's frame.
    const float h = 32.f * float(entries.size() - separators) + 9.f * float(separators) + 10.f;

    // A message with a GIF has the favourite row, and the wider menu its label needs.
    const bool gif = std::ranges::any_of(
        rows, [](const MessageMenuRow& r) { return r.action == MessageMenuAction::GifFavorite; });
    const float width = gif ? kGifMenuWidth : kMenuWidth;
    const QSizeF view = window.logical_size();
    const QSizeF est(width, h);
    const QSizeF real = known_size(menu_cell(), QSizeF(width + 2, h + kStripGuess));
    const MessageMenuPlace place = place_message_menu(*menu, est, real, float(view.width()), float(view.height()));
    // Only the entries turn round; the reaction strip stays at the top of the panel.
    if (place.reversed) std::reverse(entries.begin(), entries.end());

    Element column = div().col().padding(4).min_w(width).child(reaction_strip(app, *menu, *m));
    for (const Entry& e : entries) {
        if (e.separator) {
            column.child(div().h(1).fixed().margin(4, 6, 4, 6).bg(pal.border_subtle));
            continue;
        }
        const bool danger = e.row->action == MessageMenuAction::Delete;
        Element row = menu_item(e.index, e.row->icon, e.row->label, danger);
        if (danger) row.tooltip(static_tooltip("Shift — без подтверждения"));
        row.on_click([&app, ch = menu->channel_id, mid = menu->message_id, action = e.row->action](ClickEvent& ev) {
            // Shift counts only with a real mouse button: a click event that carries none passes
            // false, whatever modifiers are held.
            run_message_menu_action(app, ch, mid, action, ev.button != Qt::NoButton && (ev.mods & Qt::ShiftModifier));
        });
        column.child(row);
    }
    Element panel = popup_surface("mm").col().child(column).child(place.upward ? bottom_corner_mark() : accent_corner_mark(false));
    panel = record_size(panel, menu_cell(), real, window);
    // Layer 2 lies below the context menu's panels, which use 3 and 4.
    return div().absolute().top(0).left(0).size(0).child(menu_entry(panel, "mm-in-", layer.id, place.top_left).layer(2));
}

std::optional<Element> render_quick_reactions(AppView& app, Window& window, const Layer& layer) {
    const auto* bar = layer.get_if<QuickReactions>();
    const Message* m = loaded_target(app, bar);
    if (!m) return std::nullopt;
    const Palette& pal = palette();
    Element row = div().row().gap(2);
    const std::vector<std::string> emoji = menu_reaction_emoji(app);
    for (std::size_t i = 0; i < emoji.size(); ++i) {
        // The transparent border reserves its pixel, so a coloured one on hover or on an own
        // reaction does not shift the emoji.
        Element b = div(idf("qr-e-", i)).size(36).center().cursor_pointer().border(1, kTransparent);
        if (own_reaction_on(app, *m, emoji[i]))
            b.bg(with_alpha(pal.accent, 0.18f)).border_color(with_alpha(pal.accent, 0.55f));
        else
            b.hover(StyleRef().bg(pal.tint(0.08f)).border_color(pal.border_subtle));
        b.child(text(emoji[i]).font("Segoe UI Emoji").text_size(20).line_height(24));
        // Unlike the strip in the menu, the bar passes only the emoji, without the message's ids
        // or whether the reaction is set.
        b.on_click([&app, e = emoji[i]](ClickEvent&) { run_quick_reaction_bar(app, e); });
        row.child(b);
    }
    Element more = div("qr-more")
                       .group("qr-more")
                       .size(36)
                       .center()
                       .cursor_pointer()
                       .border(1, kTransparent)
                       .tooltip_text("Больше эмодзи")
                       .child(icon("plus", 16, pal.fg_dim).group_hover("qr-more", StyleRef().color(pal.fg)));
    more.hover(StyleRef().bg(pal.tint(0.08f)).border_color(pal.border_subtle));
    more.on_click([&app](ClickEvent&) { open_picker_from_quick_reactions(app); });
    row.child(more);
    const QSizeF view = window.logical_size();
    const QSizeF real = known_size(bar_cell(), QSizeF(kBarGuessW, kBarGuessH));
    const QPointF at = place_quick_reactions(bar->anchor, real, float(view.width()), float(view.height()));
    Element panel = popup_surface("qr").padding(6).child(row).child(accent_corner_mark(false));
    panel = record_size(panel, bar_cell(), real, window);
    return div().absolute().top(0).left(0).size(0).child(menu_entry(panel, "qr-in-", layer.id, at).layer(2));
}

// The guard ids dereference the layer's content unchecked, so each must be called only with a
// layer of the kind it is registered for.
void register_message_menu_layers() {
    register_layer_kind<QuickReactions>(
        {.element_id = "qr",
         .group = LayerGroup::Popup,
         .draw_order = 4,
         .escape_rank = 8,
         .outside = OutsidePress::ClosesGuarded,
         .view = &render_quick_reactions,
         .guard_id = [](const Layer& l) { return std::uint64_t(l.get_if<QuickReactions>()->message_id); }});
    register_layer_kind<MessageMenu>(
        {.element_id = "mm",
         .group = LayerGroup::Popup,
         .draw_order = 5,
         .escape_rank = 7,
         .outside = OutsidePress::ClosesGuarded,
         .view = &render_message_menu,
         .guard_id = [](const Layer& l) { return std::uint64_t(l.get_if<MessageMenu>()->message_id); }});
}

}  // namespace tamvex::ui
