/*
 * Draws the dialog that forwards the picked messages to another conversation, and registers it as
 * a modal layer. Every frame is built anew from the layer's ForwardDialog: its ids give the title
 * and the preview card, its sending flag dims the rows, and the search box's value narrows the
 * list of targets. A click on a target hands its channel id and label to send_forward, and closing
 * goes through close_modal, so the drawing code itself changes no dialog state. The title and
 * preview texts come from two functions that use nothing but their arguments.
 */
#include "ui/dialogs/dialogs.h"

#include "actions/forward.h"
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
#include "overlays/forward_targets.h"
#include "records/permissions.h"
#include "theme/palette.h"
#include "ui/kit/identity.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"

#include "tfw/input.h"
#include "tfw/window.h"

#include <QString>

#include <algorithm>

namespace tamvex::ui {

using namespace tfw;

std::string forward_dialog_title(std::size_t n) {
    // Zero and one share the form without a number.
    if (n < 2) return "Переслать сообщение";
    // The last digit picks the word, and the last two digits catch the teens: 21 has d = 1 and h =
    // 21 and takes "сообщение", 22 takes "сообщения", while 11 and 12 to 14 fall through to
    // "сообщений", as do 5 and 20. For 111, h is 11, so it goes with the teens too.
    const std::size_t d = n % 10, h = n % 100;
    const char* word = (d == 1 && h != 11)                          ? "сообщение"
                       : (d >= 2 && d <= 4 && (h < 12 || h > 14)) ? "сообщения"
                                                                  : "сообщений";
    return "Переслать " + std::to_string(n) + " " + word;
}

std::string forward_preview_text(std::string_view text, bool has_attachments) {
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // The pair goes first, so that a Windows line break becomes one space; replacing the single
    // characters first would leave two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QChar('\n'), QChar(' ')).replace(QChar('\r'), QChar(' '));
    // Characters are code points: count them, never UTF-16 units.
    const QList<uint> cps = s.toUcs4();
    std::string out;
    // A text of exactly 140 characters stays whole; one of 141 keeps its first 140 and gets the
    // "…", so the result can be 141 characters long.
    if (cps.size() > 140)
        out = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 140).toStdString() + "…";
    else
        out = s.toStdString();
    // Trimming serves the test alone: a text with something in it keeps its outer spaces, and a
    // blank one without attachments is returned as it is.
    if (has_attachments && QString::fromStdString(out).trimmed().isEmpty()) return "вложение";
    return out;
}

namespace {

// Gives nothing when no ids are picked or the message is not found in the source channel; the
// targets are drawn all the same.
std::optional<Element> preview_card(AppView& app, const ForwardDialog& d, const Palette& pal) {
    if (d.ids.empty()) return std::nullopt;
    // The smallest id counts as the oldest message, so the order of the ids does not matter: 30,
    // 12, 25 previews 12.
    const std::int64_t oldest = *std::min_element(d.ids.begin(), d.ids.end());
    const Message* m = app.chat.find_message(d.source_channel, oldest);
    if (!m) return std::nullopt;
    // A message that was itself forwarded shows the name kept in its fwd record, not that of the
    // one who passed it on. Otherwise the display name is used, or the login when the display name
    // is blank.
    std::string name = m->fwd ? m->fwd->name
                              : (QString::fromStdString(m->display).trimmed().isEmpty() ? m->login.str() : m->display.str());
    // Built for the source channel, where the message was written, not for a channel it may be
    // sent to.
    const MentionDirectory dir =
        mention_directory(app.session.me, app.servers.servers, app.social.dm_list, d.source_channel);
    // Mentions are resolved before the text is shortened: the 140 characters then count what the
    // reader sees, and the cut can't leave half a token that no longer resolves.
    const std::string snippet = forward_preview_text(resolve_mention_tokens(m->content, dir), !m->attachments.empty());
    Element card = div("fwd-preview")
                       .row()
                       .no_shrink()
                       .padding(8, 10)
                       .gap(8)
                       .items_center()
                       .bg(pal.tint(0.035f))
                       .border_w(0, 0, 0, 2)
                       .border_color(pal.accent)
                       .text_size(13.4f)
                       .color(pal.fg_secondary);
    // The name keeps its width and the snippet beside it gives way, ending in an ellipsis when the
    // row is too narrow.
    card.child(icon("forward", 15, pal.accent))
        .child(div()
                   .row()
                   .flex1()
                   .min_w(0)
                   .gap(5)
                   .overflow_hidden()
                   .child(text(name).id("fwd-preview-name").weight(700).no_shrink())
                   .child(div().min_w(0).child(text(snippet).id("fwd-preview-text").nowrap().ellipsis())));
    // Counts the messages besides the previewed one: three picked ids show "+2".
    if (d.ids.size() > 1)
        card.child(text("+" + std::to_string(d.ids.size() - 1))
                       .id("fwd-preview-more")
                       .font("Consolas")
                       .text_size(11.2f)
                       .color(pal.fg_dim));
    return card;
}

// The index names the parts of the row by their place in the filtered list, so these ids pass to
// other targets as the search changes; the channel id is what tells one target from another.
Element target_row(AppView& app, const ForwardTarget& t, std::size_t index, bool sending, const Palette& pal) {
    Element row = div(indexed_id("fwd-row", index))
                      .row()
                      .padding(6, 8)
                      .gap(10)
                      .items_center()
                      .border(1, kTransparent)
                      .text_size(14)
                      .weight(500)
                      .color(pal.fg_secondary);
    // Both branches give a 26 px picture, so the names line up whether a target has an avatar or
    // the hash tile.
    if (t.avatar) {
        row.child(render_avatar(app, *t.avatar, 26).id(indexed_id("fwd-av", index)));
    } else {
        row.child(div()
                      .size(26)
                      .no_shrink()
                      .center()
                      .bg(pal.tint(0.035f))
                      .border(1, pal.border_subtle)
                      .child(icon("hash", 14, pal.fg_dim)));
    }
    row.child(div().flex1().min_w(0).child(text(t.name).nowrap().ellipsis()));
    // The mark only informs: the open channel stays in the list and can be picked like the others.
    if (app.servers.current_channel && *app.servers.current_channel == t.channel_id)
        row.child(mono_caps_text("здесь", 9.9f, 0.8f, pal.fg_dim));
    // While a forward is under way the rows fade and lose the pointer cursor, the focus stop and
    // the hover look.
    if (sending) {
        row.opacity(0.6f);
    } else {
        row.cursor_pointer().focusable();
        row.hover(StyleRef()
                      .bg(with_alpha(palette().accent, 0.12f))
                      .border_color(with_alpha(palette().accent, 0.35f))
                      .color(palette().fg));
    }
    // Attached while sending too: the send command ignores a second forward. The click is the box
    // named after the target, not the row named by its place: a press on one row released on the
    // next one's, slid there as a message reordered the conversations, forwards to neither.
    return div(arena_text("fwd-row-of-" + std::to_string(t.channel_id)))
        .col()
        .on_click([&app, id = t.channel_id, label = t.label](ClickEvent&) { send_forward(app, id, label); })
        .child(std::move(row));
}

}  // namespace

std::optional<Element> render_forward_dialog(AppView& app, Window& window, const Layer& layer) {
    const auto* d = layer.get_if<ForwardDialog>();
    if (!d) return std::nullopt;
    const Palette& pal = palette();
    TextInput& search = forward_search_input(app);
    // The targets are gathered and filtered on each frame, so a changed conversation list or
    // search text shows at the next drawing without a cache to refresh.
    const std::vector<ForwardTarget> targets = forward_search_matches(
        forward_targets(app.social.dm_list, app.servers.servers, app.social.friend_aliases, app.session.me.tid),
        search.value());

    Element body = div("fwd-body").col().gap(10);
    body.child(preview_card(app, *d, pal));
    body.child(div("fwd-search")
                   .row()
                   .h(38)
                   .padding(0, 10)
                   .gap(8)
                   .items_center()
                   .bg(pal.tint(0.035f))
                   .border(1, search.has_focus() ? with_alpha(pal.accent, 0.75f) : pal.border)
                   .child(icon("search", 15, pal.fg_dim))
                   .child(div().flex1().min_w(0).child(input(search).id("fwd-search-input").w_full().text_size(14))));
    // The height limit is 46% of the window below its 36 px title bar: a window 836 px high gives
    // the list at most 368 px, and longer lists scroll.
    Element list = scroll_in_frame_gutter(
        div("fwd-list").col().gap(1).max_h(float(window.logical_size().height() - 36) * 0.46f));
    if (targets.empty()) {
        list.child(div("fwd-empty").row().padding(18).justify_center().text_size(13.4f).color(pal.fg_dim).child(
            text("Ничего не нашлось")));
    } else {
        // Points at the previous row's subtitle inside targets, which must stay unchanged while
        // the loop runs.
        const std::string* group = nullptr;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const ForwardTarget& t = targets[i];
            // A heading is drawn when the subtitle differs from the row before, so targets of one
            // group have to be adjacent: A, A, B gives two headings, but A, B, A would give three.
            if (!group || *group != t.subtitle)
                // A long server name is cut at the row's end, clear of the list's scroll bar.
                list.child(div().padding(10, 6, 4, 6).child(
                    mono_caps_text(t.subtitle, 9.9f, 1.2f, pal.fg_dim).shrink(1)));
            group = &t.subtitle;
            list.child(target_row(app, t, i, d->sending, pal));
        }
    }
    body.child(list);
    return render_modal_frame({.id = "fwd",
                               .serial = layer.id,
                               .width = 460,
                               .title = arena_text(forward_dialog_title(d->ids.size())),
                               .body = body,
                               .close = [&app] { close_modal(app, "fwd"); }});
}

void register_forward_dialog_layers() {
    // The id "fwd" is also the modal frame's id and the one given to close_modal; keep them alike
    // when renaming.
    register_layer_kind<ForwardDialog>({.element_id = "fwd",
                                        .group = LayerGroup::Modal,
                                        .draw_order = 2,
                                        .escape_rank = 6,
                                        .view = &render_forward_dialog});
}

}  // namespace tamvex::ui
