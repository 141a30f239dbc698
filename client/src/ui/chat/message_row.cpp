/*
 * Builds one row of a channel's message list as an element tree, from the history, servers,
 * session and theme held in the app view. render_message_row works out how the message relates to
 * the one before it and to the current selection, then stacks header, quote, forward mark and
 * body. The body turns the shown part of the text into blocks, pictures, file cards and link
 * cards. Click handlers carry copied ids and strings and call the app's commands, so a render
 * reads the view and a handler changes it. Texts get ids made from the message id and block
 * number, and drop_message_layouts uses the same ids to forget their cached layouts.
 */
#include "ui/chat/chat_view.h"

#include <QUrl>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "actions/image_save.h"
#include "actions/mention_tokens.h"
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/picker/commands.h"
#include "app/rest.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "images/image_cache.h"
#include "links/gif_links.h"
#include "links/link_targets.h"
#include "records/permissions.h"
#include "records/state.h"
#include "records/user.h"
#include "tasks/scheduler.h"
#include "tfw/build_context.h"
#include "tfw/text.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/chat/embeds.h"
#include "ui/chat/message_layouts.h"
#include "ui/chat/rich_text_view.h"
#include "ui/kit/animate.h"
#include "ui/kit/composer_widgets.h"
#include "ui/kit/decorations.h"
#include "ui/kit/handlers.h"
#include "ui/kit/identity.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/looks.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/widgets.h"
#include "ui/pickers/pickers.h"
#include "ui/text/dates.h"
#include "ui/text/format.h"
#include "util/bidi.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// Seven minutes in milliseconds. The test against it is strict: a message 419999 ms after the
// previous one can join its group, one exactly 420000 ms after starts a new group.
constexpr std::int64_t kGroupWindowMs = 420000;

// A name that is empty or holds only white space would leave the quote without an author, so the
// author field stands in for it.
std::string ref_name(const MessageRef& r) { return trim_unicode(r.name).empty() ? r.author : r.name; }

// True if the id belongs to a channel of a listed server or to a direct conversation with a found
// peer. The forward mark becomes clickable only under this condition.
bool channel_known(AppView& app, std::int64_t channel_id) {
    return app.servers.find_channel(channel_id).channel || dm_peer(app, channel_id);
}


std::string gif_media_url(AppView& app, std::string_view id) {
    return app.chat.gif_media_host + "/media/" + std::string(id) + "/200w.gif";
}

// The favourite star of a ready GIF: gold while it is a favourite, else shown over the picture's
// hover only; a click toggles the favourite and goes no further.
void add_favourite_star(Element& box, AppView& app, std::uint64_t n, const GifItem& item) {
    // An item with an empty favourite key is never looked up and counts as no favourite, so its
    // star stays hidden until hover.
    const bool fav = !gif_favorite_key(item).empty() && is_gif_favorite(app, item);
    // The hover group carries the picture's own number, so pointing at one GIF does not light up
    // the star of another GIF in the same message.
    const std::string_view group = idf("gif-", n);
    box.relative().group(group).child(gif_favourite_star(app, idf("gif-star", n), item, fav)
                                          .opacity(fav ? 1.f : 0.f)
                                          .group_hover(group, StyleRef().opacity(1.f))
                                          .cursor_pointer());
}

// A picture in a box of at most w x h: a placeholder while it loads, a note that loads it again
// once it failed, the picture when it is ready. A click on the ready picture opens `open_link`:
// a link of the GIF site in the browser, any other in the lightbox (none: no click). A GIF with a
// favourite record carries the favourite star.
Element image_attachment(AppView& app, std::int64_t message_id, std::uint32_t slot, std::string url, float box_w,
                         float box_h, float scale, std::optional<std::string> open_link, std::string file_name,
                         std::optional<GifItem> favourite = std::nullopt) {
    const Palette& pal = palette();
    // The slot fills the low 8 bits under the message id: message 5 with slot 1 gives 5 * 256 + 1
    // = 1281. message_body hands out slot 0 for a lone GIF link, 1 and up for attachments and 200
    // and up for linked GIFs, so their element ids stay apart. A slot must be below 256, or it
    // would reach into the bits of the message id.
    const std::uint64_t n = (static_cast<std::uint64_t>(message_id) << 8) | slot;
    // The lookup is asked in device pixels, while the layout counts in logical ones. That is why
    // the sizes further down are divided by scale before they are given to a box.
    ImageLookup look;
    if (app.images)
        look = lookup_attachment_image(*app.images, url, device_px(box_w, scale), device_px(box_h, scale));
    // Failure has to be tested before readiness: a failed picture is not ready either and would
    // otherwise show the loading placeholder, with nothing to click.
    if (look.state == ImageLookup::State::Failed) {
        Element note = div(idf("img-fail", n))
                           .row()
                           .mt(6)
                           .padding(8, 12)
                           .gap(8)
                           .items_center()
                           .bg(theme_field_bg(false))
                           .border(1, pal.border)
                           .text_size(13)
                           .color(pal.fg_dim)
                           .cursor_pointer()
                           .hover(StyleRef().border_color(with_alpha(pal.accent, 0.6f)))
                           .child(icon("image", 16, pal.fg_dim))
                           .child(text("Картинка не загрузилась — нажми, чтобы повторить"))
                           .on_click([&app, url](ClickEvent&) {
                               // The handler owns a copy of the url, as it runs after this render
                               // has returned. The notify call follows the retry so that the row
                               // can be built again with the new state.
                               if (app.images) app.images->retry(url);
                               app.notify();
                           });
        return div().row().child(std::move(note));
    }
    if (!look.ready()) {
        // Sized as the picture was the last time it loaded, else a small box.
        float w = std::min(box_w, 280.f), h = std::min(box_h, 180.f);
        // Both known sides must be nonzero, since they are divisors just below. Without a usable
        // known size the small box stays, at most 280 x 180.
        if (const auto known = app.images ? app.images->known_size(url) : std::nullopt;
            known && known->first && known->second) {
            const float px_w = float(device_px(box_w, scale)), px_h = float(device_px(box_h, scale));
            // The tighter of the two ratios wins, and the limit of 1 keeps a small picture from
            // being enlarged. At scale 1 a picture of 800 x 600 in a box of 420 x 320 gives
            // min(0.525, 0.533, 1) = 0.525, so the placeholder measures 420 x 315. Matching the
            // picture's size keeps the messages below from jumping when it arrives.
            const float s = std::min({px_w / float(known->first), px_h / float(known->second), 1.f});
            w = float(known->first) * s / scale;
            h = float(known->second) * s / scale;
        }
        // The extra 2 is the border of 1 on either side. The ready picture's box adds the same, so
        // swapping one for the other does not change the width.
        return div().row().child(
            div().mt(6).w(w + 2).max_w(pct(100)).h(h + 2).bg(theme_field_bg(false)).border(1, pal.border_subtle));
    }
    // A chat column narrower than the picture takes it scaled down to its width, the ratio kept:
    // the height follows the picture's width inside the borders.
    const float w = float(look.width) / scale;
    Element box = div(idf("img", n))
                      .col()
                      .mt(6)
                      .fixed()
                      .w(w + 2)
                      .max_w(pct(100))
                      .border(1, pal.border)
                      .shadow(theme_card_shadow())
                      .child(img_of(look).id(idf("img-px", n)).w(pct(100)));
    if (favourite) add_favourite_star(box, app, n, *favourite);
    image_menu_press(box, app, url, std::move(file_name));
    if (open_link) {
        box.cursor_pointer()
            .hover(StyleRef().border_color(with_alpha(pal.accent, 0.6f)))
            .on_click([&app, link = std::move(*open_link)](ClickEvent&) {
                      // The host is searched for anywhere in the link, not compared with a parsed
                      // host part. The browser hook may be unset, in which case the click does
                      // nothing.
                      if (link.find(links::kGifSiteHost) != std::string::npos) {
                          if (app.env().open_url) app.env().open_url(link);
                      } else if (app.chat.selected_messages.ids.empty()) {
                          // The lightbox opens only while no message is selected, so a click made
                          // while picking messages does not cover the list.
                          open_lightbox(app, link);
                      }
                  });
    }
    return div().row().child(std::move(box));
}

// The card of an attachment that is not shown as a picture. Its detail line is the file size,
// replaced by the download's state while that has something to say. A click passes the file and
// its name to open_file_attachment.
Element file_card(AppView& app, const Message& m, std::size_t k, const MessageAttachment& a) {
    const Palette& pal = palette();
    const std::uint64_t key = (static_cast<std::uint64_t>(m.id) << 8) | k;
    const std::string group = "file-" + std::to_string(m.id) + "-" + std::to_string(k);
    // Downloads are found by the file and not by the message, so two cards for the same file show
    // the same progress.
    const auto dl = app.chat.downloads.find(a.file);
    // A size of zero means there is nothing to print: the detail stays empty and its line is left
    // out of the card, unless a download fills it.
    std::string detail = a.size ? format_file_size(a.size) : std::string();
    if (dl != app.chat.downloads.end()) {
        // Failure is checked first, because a failed download may have no local path either and
        // would read as still running. Once a local path is there neither case applies, and the
        // line goes back to the file size.
        if (dl->second.failed) detail = "Не скачалось";
        else if (!dl->second.local_path) detail = download_progress_text(dl->second.got, dl->second.total);
    }
    Element card =
        div(idf("file", key))
            .group(arena_text(group))
            .row()
            .relative()
            .w(420)
            .max_w(pct(100))
            .padding(10, 10, 10, 14)
            .gap(12)
            .items_center()
            .bg(theme_field_bg(false))
            .border(1, pal.border)
            .shadow(theme_card_shadow())
            .cursor_pointer()
            .child(div().absolute().top(-1).bottom(-1).left(-1).w(3).bg(pal.accent))
            .child(icon("paperclip", 22, pal.accent))
            .child(div()
                       .col()
                       .flex1()
                       .min_w(0)
                       .child(text(a.name)
                                  .text_size(15)
                                  .color(pal.accent_text)
                                  .nowrap()
                                  .ellipsis()
                                  .overflow_hidden())
                       .when(!detail.empty(),
                             [&](Element& e) {
                                 e.child(text(detail)
                                             .id(idf("file-info", key))
                                             .font("Consolas")
                                             .text_size(11)
                                             .color(pal.fg_dim));
                             }))
            .child(
                icon("download", 20, pal.fg_muted).group_hover(arena_text(group), StyleRef().color(pal.fg)))
            .hover(StyleRef().border_color(with_alpha(pal.accent, 0.6f)));
    // File and name are copied into the handler: the attachment is only a reference into the
    // stored history, which can change before the click comes.
    card.on_click([&app, file = a.file, name = a.name](ClickEvent&) { open_file_attachment(app, file, name); });
    return div().row().mt(6).child(card);
}

// Stands in the place of an attachment that is marked as gone. It has no click handler, as there
// is no file left to open or download. The name is isolated so that one written right to left does
// not reorder the words around it.
Element removed_note(const MessageAttachment& a) {
    const Hsla red = palette().red;
    return div()
        .row()
        .mt(6)
        .gap(8)
        .items_center()
        .text_size(13)
        .color(red)
        .child(icon("shield", 15, red))
        .child(text("«" + isolated(a.name) + "» удалён проверкой на вирусы"));
}

// A press on one of the row's controls is the control's own, no click on the message: two of them
// never make the double-click reaction (two quick presses on the delete button reacted with 👍).
Element& own_press(Element& e) {
    return e.on_mouse_down([](MouseEvent& ev) { ev.stop_propagation(); });
}

// One chip for each reaction that still has users, then the button that adds another. The row's
// author plays no part here: a chip is highlighted when the signed-in user's tid is among those
// who reacted.
Element reactions_bar(AppView& app, const Message& m, std::int64_t channel_id) {
    const Palette& pal = palette();
    Element bar = div().row().wrap().gap(4).mt(4);
    const std::string& me = app.session.me.tid;
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        const Reaction& r = m.reactions[i];
        // A reaction nobody holds any more gets no chip, though its place still counts in i. The
        // numbers of the chips after it therefore follow the stored list and not the visible one.
        if (r.r.empty()) continue;
        const bool own = std::find(r.r.begin(), r.r.end(), me) != r.r.end();
        Element chip = div(idf("rx", (static_cast<std::uint64_t>(m.id) << 8) | i))
                           .row()
                           .h(26)
                           .padding(0, 8)
                           .gap(5)
                           .items_center()
                           .border_w(1)
                           .cursor_pointer();
        if (own) {
            chip.bg(with_alpha(pal.accent, 0.18f)).border_color(with_alpha(pal.accent, 0.7f))
                .shadow(Shadow{with_alpha(pal.accent, 0.55f), 0, -2, 0, 0, true});
        } else {
            chip.bg(pal.tint(0.06f)).border_color(pal.border_subtle);
            chip.hover(StyleRef().bg(pal.tint(0.09f)).border_color(pal.border));
        }
        // Server text: shortened and drawn as it is, never read as markup.
        chip.child(text(reaction_chip_text(r.e)).font("Segoe UI Emoji").text_size(15).nowrap().max_w(120).overflow_hidden())
            .child(text(std::to_string(r.r.size())).font("Consolas").text_size(11.5f).weight(700).color(own ? pal.fg : pal.fg_dim))
            .focusable();
        // The click is the box named after the emoji, not the chip named by its place: a press on one
        // chip released after another's reaction before it went toggles neither it nor the one that
        // slid under the pointer.
        bar.child(div(arena_text("rx-of-" + std::to_string(m.id) + "-" + r.e))
                      .on_click([&app, id = m.id, e = r.e, own](ClickEvent&) { toggle_reaction(app, id, e, !own); })
                      .child(std::move(own_press(chip))));
    }
    const std::string group = "rx-add-" + std::to_string(m.id);
    Element add =
        div(idf("rx-add", static_cast<std::uint64_t>(m.id)))
            .group(arena_text(group))
            .w(30)
            .h(26)
            .center()
            .border(1, pal.border_subtle)
            .bg(pal.tint(0.06f))
            .cursor_pointer()
            .opacity(0)
            .child(icon("smile", 15, pal.fg_dim).group_hover(arena_text(group), StyleRef().color(pal.fg)))
            .hover(StyleRef().bg(pal.tint(0.09f)).border_color(pal.border));
    // The button keeps its room in the bar while invisible and appears when the pointer is
    // anywhere on the row, whose hover group is "msg". Hiding it by opacity keeps the bar from
    // changing size on hover.
    add.group_hover("msg", StyleRef().opacity(1.f));
    add.tooltip_text("Добавить реакцию").on_click([&app, channel_id, id = m.id](ClickEvent& e) {
        // The picker is anchored to a box of the button's size centred on the pointer, as the
        // click brings only its own position. A click at (200, 100) gives the box (185, 87, 30,
        // 26), half of 30 x 26 to the left and above.
        open_quick_reactions(app, channel_id, id, {float(e.pos.x()) - 15, float(e.pos.y()) - 13, 30, 26});
    });
    return bar.child(own_press(add));
}

Element reply_quote(AppView& app, const Message& m, std::int64_t channel_id) {
    const Palette& pal = palette();
    // The reference is read without a check, so the caller must have made sure that reply_to is
    // set. render_message_row does that before it calls.
    const MessageRef& r = *m.reply_to;
    Element quote = div(idf("reply", static_cast<std::uint64_t>(m.id)))
                        .row()
                        .min_w(0)
                        .h(23)
                        .padding(0, 10, 0, 8)
                        .gap(6)
                        .items_center()
                        .bg(with_alpha(pal.accent, 0.06f))
                        .border_w(0, 0, 0, 2)
                        .border_color(with_alpha(pal.accent, 0.7f))
                        .cursor_pointer()
                        .child(icon("reply", 13, pal.accent))
                        .hover(StyleRef().bg(with_alpha(pal.accent, 0.12f)));
    // A name wider than the column stays on the quote's one line, cut once the preview is gone.
    if (!r.deleted)
        quote.child(text(ref_name(r))
                        .id(idf("reply-by", static_cast<std::uint64_t>(m.id)))
                        .shrink(kNameShrinksAfterPreview)
                        .min_w(0)
                        .nowrap()
                        .ellipsis()
                        .overflow_hidden()
                        .text_size(13)
                        .weight(700)
                        .color(pal.fg_secondary));
    // Mentions in the answered text are stored as tokens, and turning them into names takes the
    // people known from the session, the servers and the direct conversations, seen from this
    // channel.
    const MentionDirectory names =
        mention_directory(app.session.me, app.servers.servers, app.social.dm_list, channel_id);
    quote.child(text(reply_quote_preview(m, names))
                    .min_w(0)
                    .text_size(13)
                    .color(pal.fg_dim)
                    .nowrap()
                    .ellipsis()
                    .overflow_hidden());
    // The id and the deleted flag are copied as they were at this render, since the handler may
    // run after the message has been replaced in the history.
    quote.on_click([&app, channel_id, id = r.id, deleted = r.deleted](ClickEvent&) {
        // A deleted message can never be found: paging back for it would run to the channel's start.
        if (deleted) app.set_status_text("Исходное сообщение удалено");
        else jump_to_message(app, channel_id, id);
        app.notify();
    });
    return div().row().margin(2, 0, 2, 0).min_w(0).child(quote);
}

Element forwarded_block(AppView& app, const Message& m) {
    const Palette& pal = palette();
    // Like the reply quote, this relies on the caller having checked that the forward reference is
    // set.
    const ForwardRef& f = *m.fwd;
    // The jump needs both the original channel and the message id, and the channel must be one
    // this client can find. If any of these is missing, the block is a plain label without
    // pointer, hover or tooltip.
    const bool clickable = f.channel_id && f.id && channel_known(app, *f.channel_id);
    Element block = div(idf("fwd-h", static_cast<std::uint64_t>(m.id)))
                        .row()
                        .h(23)
                        .padding(0, 10, 0, 8)
                        .gap(6)
                        .items_center()
                        .border_w(0, 0, 0, 2)
                        .border_color(pal.border)
                        .child(icon("forward", 13, pal.accent))
                        .child(mono_caps_text("Переслано", 9.5f, 1.2f, pal.fg_dim))
                        .child(text(f.name).text_size(13).weight(700).color(pal.fg_secondary));
    if (clickable) {
        block = block.cursor_pointer().hover(StyleRef().bg(pal.tint(0.05f)));
        block.tooltip_text("К оригиналу").on_click([&app, ch = *f.channel_id, id = *f.id](ClickEvent&) {
            jump_to_message(app, ch, id);
        });
    }
    return div().row().margin(2, 0, 2, 0).child(block);
}

// Under a text cut where it is shown: the whole text stays in the message and is copied whole.
Element cut_note(AppView& app, const Message& m, std::int64_t channel_id) {
    const Palette& pal = palette();
    const std::string id = std::to_string(m.id);
    return div(idf("msgcut-", id))
        .row()
        .wrap()
        .mt(4)
        .gap(8)
        .items_center()
        .text_size(13)
        .color(pal.fg_dim)
        .child(text("Сообщение слишком длинное: показано только начало"))
        .child(text("Копировать весь текст")
                   .id(idf("msgcut-copy-", id))
                   .color(pal.accent_text)
                   .cursor_pointer()
                   .hover(StyleRef().underline())
                   .on_click([&app, channel_id, message_id = m.id](ClickEvent& e) {
                       // The copy goes through the message menu's own action by channel and
                       // message id, so the text comes from the stored message and not from the
                       // shortened one on screen.
                       run_message_menu_action(app, channel_id, message_id, MessageMenuAction::CopyText,
                                               false);
                       e.stop_propagation();
                   }));
}

// Stacks what a message holds below its header: text and code blocks, the note on a cut text,
// linked GIFs, attachments, link cards and reactions. A message that is nothing but one GIF link
// is handled first and drawn as that picture, without its address as text.
Element message_body(AppView& app, const Message& m, std::int64_t channel_id, bool continuation, Window& window) {
    const Palette& pal = palette();
    Element body = div().col().min_w(0);
    // A text too long to show is read only as far as it is shown.
    const std::string_view content = shown_content(m.content);
    const std::string_view trimmed = trim_unicode(content);
    std::optional<std::string> gif_only;
    // The link counts as alone only if there is no attachment and no space, tab or line break
    // inside the trimmed text. With a single word beside it, the message goes the normal way: the
    // text is shown and the GIF is added below it.
    if (!trimmed.empty() && m.attachments.empty() &&
        std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }))
        gif_only = links::gif_id_from_link(trimmed);
    // Pictures are asked for at no less than the logical size and at no more than twice that. On a
    // window with a scale of 2.5 they are looked up at 2, which bounds the size of the pictures
    // held.
    const float scale = std::clamp(float(window.scale_factor()), 1.f, 2.f);
    if (gif_only) {
        return body.child(image_attachment(app, m.id, 0, gif_media_url(app, *gif_only), 300, 300, scale,
                                           std::string(trimmed), *gif_only + ".gif", message_preview_media(m)));
    }
    const RowMentionResolver resolver = row_resolver(app, channel_id);
    const bool large = is_emoji_only(content);
    // An empty message needs no parsing, but the reference below must be bound to something that
    // outlives the statement. This shared empty value serves for that.
    static const ShownText kNoText;
    // The whole text is passed here, while the link searches further down use only the shown part.
    // The result itself says through its cut flag whether something was left out.
    const ShownText& shown = m.content.empty() ? kNoText : cached_message_text(m.content, resolver);
    const std::vector<MessageBlock>& blocks = shown.blocks;
    // A continuation row has no header to carry the edit mark, so the mark moves to the end of the
    // text. For a row with a header, message_header draws it instead, and the two conditions never
    // hold together.
    const bool inline_edit = continuation && !m.content.empty() && m.edited_at;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Message id and block number, such as "812-0" for the first block of message 812.
        // drop_message_layouts depends on the id coming first in this form.
        const std::string suffix = std::to_string(m.id) + "-" + std::to_string(i);
        if (const auto* code = std::get_if<CodeBlock>(&blocks[i])) {
            body.child(div()
                           .margin(4, 0, 4, 0)
                           .padding(8, 10)
                           .bg(with_alpha(pal.black, 0.25f))
                           .border(1, pal.border_subtle)
                           .font("Consolas")
                           .text_size(13)
                           .line_height(19)
                           .color(pal.fg_secondary)
                           .child(text(code->code).id(idf("msgcode-", suffix))));
            continue;
        }
        const RichText& rt = std::get<RichText>(blocks[i]);
        // Text without spans is drawn directly as one plain text element. Spans, or a message of
        // emoji only, which is drawn large, need the rich text renderer. It also takes the look at
        // the same index, so looks must have an entry for each rich text block.
        Element e = rt.spans.empty() && !large
                        ? text(rt.text).id(idf("msgsel-", suffix)).text_size(15).line_height(22).color(pal.fg)
                        : render_rich_text(app, m.id, i, rt, large, &shown.looks[i]);
        if (inline_edit && i + 1 == blocks.size()) {
            e = div().row().wrap().items_end().gap(6).child(e).child(
                div().padding(0, 0, 3, 0).font("Consolas").text_size(10).color(pal.fg_dim).child(text("(изм.)")));
        }
        body.child(e);
    }
    if (shown.cut) body.child(cut_note(app, m, channel_id));
    // At most one GIF of the message comes with a favourite record. The loops below compare it
    // with each candidate and give the star to the match alone.
    const std::optional<GifItem> favourite = message_preview_media(m);
    if (!content.empty())
        for (std::size_t j = 0; const std::string& id : links::find_giphy_ids(content)) {
            std::optional<GifItem> fav;
            // An empty file marks a record that came from a link rather than from an upload, so
            // here the id decides. For attachments it is the file that must match.
            if (favourite && favourite->file.empty() && favourite->id == id) fav = favourite;
            // Numbering from 200 keeps linked GIFs clear of the attachments, which start at 1. The
            // shared 8 bits leave 56 numbers, 200 to 255, for links.
            body.child(image_attachment(app, m.id, static_cast<std::uint32_t>(200 + j++), gif_media_url(app, id), 300,
                                        300, scale, gif_media_url(app, id), id + ".gif", std::move(fav)));
        }
    for (std::size_t k = 0; k < m.attachments.size(); ++k) {
        const MessageAttachment& a = m.attachments[k];
        // This comes before the picture test, so a removed picture gets the note too, and its
        // address is never requested.
        if (a.gone) {
            body.child(removed_note(a));
        } else if (is_image_ext(a)) {
            const std::string url = app.session.api.file_url(a.file);
            std::optional<GifItem> fav;
            // Only an attached GIF that is not a sticker can have the star. If the picture has
            // been loaded before, its measured size is written into this copy of the record, so
            // the favourite is stored with real dimensions.
            if (!a.sticker && a.ext == "gif" && favourite && favourite->file == a.file) {
                fav = favourite;
                if (const auto known = app.images ? app.images->known_size(url) : std::nullopt)
                    fav->w = known->first, fav->h = known->second;
            }
            // Stickers get a box of 160 x 160 and no link, so a click on one opens nothing. Other
            // pictures may take 420 x 320 and open their own address.
            body.child(image_attachment(app, m.id, static_cast<std::uint32_t>(k + 1), url, a.sticker ? 160 : 420,
                                        a.sticker ? 160 : 320, scale,
                                        a.sticker ? std::nullopt : std::optional<std::string>(url), a.name,
                                        std::move(fav)));
        } else {
            body.child(file_card(app, m, k, a));
        }
    }
    // Cards are made from the shown part of the text only, as the linked GIFs are: a link beyond
    // the cut has no card.
    body.child(render_message_embeds(app, m, content, scale, float(window.logical_size().height())));
    if (!m.reactions.empty()) body.child(reactions_bar(app, m, channel_id));
    return body;
}

Element hover_actions(AppView& app, const Message& m, std::int64_t channel_id, const std::string& name, bool own,
                      const Server* server, bool menu_target) {
    const Palette& pal = palette();
    const std::string& me = app.session.me.tid;
    // Ids from kFirstDmChannel upwards are direct conversations. They belong to no server, so the
    // channel lookup is skipped and the empty result is never read.
    const bool dm = channel_id >= kFirstDmChannel;
    const ServerChannel sc = dm ? ServerChannel{} : app.servers.find_channel(channel_id);
    // Replying is open in direct conversations. In a server the channel must be found, and if it
    // is read-only the user must be able to manage messages. The server pointer is followed only
    // after the channel has been found.
    const bool can_reply = dm || (sc.channel && (!sc.channel->readonly || can_manage_messages(*sc.server, me)));
    // A message without text, such as a bare picture, has nothing to edit, even for its author.
    const bool can_edit = own && !m.content.empty();
    // Authors may delete their own messages anywhere. Deleting another's takes the permission to
    // manage messages, which needs a server, so in a direct conversation it is not offered.
    const bool can_delete =
        own || (server && member_permissions(*server, me, me).has(Permissions::MANAGE_MESSAGES));
    // The bar hangs 16 above the row's top edge and takes no room in the layout. It is hidden by
    // opacity until the row is hovered, but stays visible for the message whose menu or reaction
    // picker is open.
    Element bar = div()
                      .row()
                      .absolute()
                      .top(-16)
                      .right(16)
                      .bg(theme_field_bg(false))
                      .border(1, pal.border)
                      .shadow(theme_card_shadow())
                      .when(!menu_target, [](Element& e) { e.opacity(0); });
    bar.group_hover("msg", StyleRef().opacity(1.f));
    const std::int64_t id = m.id;
    bar.child(message_action_button(id, "act-react", "smile", false, tip::kReact).on_click([&app, channel_id, id](ClickEvent& e) {
        toggle_quick_reactions(app, channel_id, id, {float(e.pos.x()) - 16, float(e.pos.y()) - 15, 32, 30});
    }));
    if (can_reply)
        bar.child(message_action_button(id, "act-reply", "reply", false, tip::kReply).on_click([&app, id, name](ClickEvent&) {
            begin_reply(app, id, name);
        }));
    if (can_edit)
        bar.child(message_action_button(id, "act-edit", "pencil", false, tip::kEdit).on_click([&app, channel_id, id](ClickEvent&) {
            begin_edit_message(app, channel_id, id);
        }));
    if (can_delete)
        bar.child(message_action_button(id, "act-del", "trash", true, tip::kDelete).on_click([&app, channel_id, id](ClickEvent& e) {
            // Holding Shift skips the question and deletes at once; a plain click asks first.
            if (e.mods & Qt::ShiftModifier) delete_messages(app, channel_id, {id});
            else confirm_delete_messages(app, channel_id, {id});
        }));
    bar.child(message_action_button(id, "act-more", "more", false, tip::kMore).on_click([&app, channel_id, id](ClickEvent& e) {
        // The button's box is rebuilt around the pointer from half its size, 16 and 15. A click at
        // (500, 200) gives the box (484, 185, 32, 30), and the menu opens at (484, 215), the box's
        // lower left corner.
        const AnchorBox button{float(e.pos.x()) - 16, float(e.pos.y()) - 15, 32, 30};
        open_message_menu(app, channel_id, id, button.x, button.y + button.h, button);
    }));
    (void)pal;
    return own_press(bar);
}

// Offsets and opacity of a row that is coming in; none once it has arrived.
struct Entry {
    float dx = 0, dy = 0, opacity = 1;
};
// Reads how far a newly arrived message has moved in, from the time stored for it under
// highlights. It gives nothing if the message has no such entry, if animations are off or held
// back, or if the time is up; the row then stands still and opaque.
std::optional<Entry> entry_motion_of(const AppView& app, std::int64_t id) {
    const auto it = app.chat.highlights.find(id);
    if (it == app.chat.highlights.end() || !theme_state().animations_on || animations_suppressed()) return std::nullopt;
    const float duration = std::chrono::duration<float>(anim_duration(220)).count();
    const float t = std::chrono::duration<float>(app.now() - it->second).count() / duration;
    // Finished entries stay until the tick drops them: a render only reads the view.
    if (t >= 1) return std::nullopt;
    // A start time slightly ahead of the clock would give a negative progress, so that counts as
    // the very beginning.
    const float p = std::max(t, 0.f);
    Entry e;
    switch (static_cast<AnimStyle>(theme_state().animation_style.load())) {
        case AnimStyle::Fade:
            e.opacity = ease_standard(p);
            break;
        case AnimStyle::Pop:
            // The row rises from 8 below its place. The easing may pass 1 on the way, which makes
            // the offset negative for a moment and gives the bounce.
            e.dy = (1 - ease_overshoot(p)) * 8;
            // The opacity runs ahead of the movement: it is full at p = 0.625, as 1.6 * 0.625 = 1,
            // and the limit holds it there.
            e.opacity = std::min(1.6f * p, 1.f);
            break;
        default:
            // The row comes in from 14 to the left, and is opaque from about p = 0.71, before it
            // stops moving.
            e.dx = (1 - ease_standard(p)) * -14;
            e.opacity = std::min(1.4f * p, 1.f);
    }
    return e;
}

}  // namespace

std::string reply_quote_preview(const Message& message, const MentionDirectory& names) {
    // Only for a message that answers another: the reference is read unchecked.
    const MessageRef& r = *message.reply_to;
    if (r.deleted) return "Исходное сообщение удалено";
    // The brief holds the answered text as stored: its mentions are tokens no reader can read.
    std::string flat = resolve_mention_tokens(r.content, names);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    // The limit counts code points and not bytes, so 140 Cyrillic letters fit and no character is
    // split. The line breaks became spaces before this, as the quote is a single line.
    std::string cut(truncate_code_points(flat, 140));
    // A message of files alone has no text to quote, so the word for an attachment is shown.
    // Without an attachment the blank text is returned as it is.
    if (trim_unicode(cut).empty() && r.att) return "вложение";
    return cut;
}

std::string download_progress_text(std::uint64_t got, std::uint64_t total) {
    // A total of zero stands for an unknown size: only the received amount can be told, and the
    // division below would fail.
    if (!total) return "Скачиваю… " + format_file_size(got);
    // 512 of 2048 bytes give 51200 / 2048 = 25 percent, rounded down. If more arrives than was
    // announced, the value stays at 100.
    const int pct = static_cast<int>(std::min<std::uint64_t>(100, got * 100 / total));
    return "Скачиваю… " + std::to_string(pct) + "% · " + format_file_size(got) + " из " + format_file_size(total);
}

std::string reaction_chip_text(std::string_view emoji) {
    // The text comes from the server and can have any length, so it is shortened by code points
    // before anything else. The bytes are then compared as unsigned: a signed char would make the
    // bytes of an emoji negative and turn them into spaces.
    std::string out(truncate_code_points(emoji, kReactionEmojiMax));
    // Control characters would break the chip's line.
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return out;
}

namespace {
// The profile card can open from what the message itself carries, without a user lookup. The
// strings are owned copies, as the click handlers keep this brief after the render.
UserBrief author_brief(const Message& m) {
    return UserBrief{
        .tid = m.author.str(), .login = m.login.str(), .avatar = m.avatar.str(), .display = m.display.str()};
}

// The first row of a group: the author's name (a press opens the profile card), the time, the
// edit mark and the pin.
Element message_header(AppView& app, const Message& m, const std::string& name, Hsla name_color) {
    const Palette& pal = palette();
    // The mark needs a text that can have been edited, the same condition the body uses for
    // continuation rows.
    const bool header_edited = m.edited_at && !m.content.empty();
    // A name too long for the column ends in "…" on the header's one line, before the time.
    Element names =
        div()
            .row()
            .min_w(0)
            .gap(8)
            .items_baseline()
            .child(own_press(text(name)
                                 .id(idf("author", static_cast<std::uint64_t>(m.id)))
                                 .min_w(0)
                                 .nowrap()
                                 .ellipsis()
                                 .overflow_hidden()
                                 .text_size(15)
                                 .weight(600)
                                 .color(name_color)
                                 .cursor_pointer()
                                 .selectable(false)
                                 .hover(StyleRef().underline())
                                 .on_click([&app, brief = author_brief(m)](ClickEvent& e) {
                                     // The profile card is anchored to a box of 20 x 24 centred on
                                     // the pointer. The avatar does the same with 40 x 40.
                                     open_profile_card(app, brief, float(e.pos.x()) - 10,
                                                       float(e.pos.y()) - 12, 20, 24);
                                 })))
            .child(text(format_time_hm(m.created_at))
                       .no_shrink()
                       .font("Consolas")
                       .text_size(11)
                       .color(pal.fg_dim)
                       .selectable(false));
    // A selection copies the messages' own texts only, as the continuation rows do.
    if (header_edited)
        names.child(
            text("(изм.)").no_shrink().font("Consolas").text_size(10).color(pal.fg_dim).selectable(false));
    Element header = div().row().h(26).items_center().child(names);
    if (m.pinned_at)
        header.child(div()
                         .row()
                         .no_shrink()
                         .ml(8)
                         .gap(4)
                         .items_center()
                         .child(icon("pin", 12, pal.accent))
                         .child(mono_caps_text("закреплено", 9.5f, 1.2f, pal.accent)));
    return header;
}

}  // namespace

Element render_message_row(AppView& app, std::int64_t channel_id, std::size_t index, Window& window) {
    const Palette& pal = palette();
    auto hit = app.chat.histories.find(channel_id);
    // The history may be gone or shorter than when the list was counted. An empty element is
    // returned then, before anything is read from the vector.
    if (hit == app.chat.histories.end() || index >= hit->second.messages.size()) return div();
    const std::vector<Message>& all = hit->second.messages;
    const Message& m = all[index];
    const Message* prev = index ? &all[index - 1] : nullptr;
    // The first message of the loaded history has a divider too, as there is nothing to compare it
    // with. Days are compared in local time, so two messages a minute apart are divided if
    // midnight lies between them.
    const bool day_divider = !prev || local_day_key(prev->created_at) != local_day_key(m.created_at);
    const bool dm = channel_id >= kFirstDmChannel;
    const ServerChannel sc = dm ? ServerChannel{} : app.servers.find_channel(channel_id);
    // Channels with one of these words in their name show the author and time on each message. It
    // is a search inside the name, so extra words or signs around it do no harm, but the letters
    // must match exactly.
    const bool no_grouping = sc.channel && (sc.channel->name.find("патчноуты") != std::string::npos ||
                                            sc.channel->name.find("цитаты") != std::string::npos);
    // A row joins the group above only if nothing calls for a header of its own: same author, same
    // day, no quote, no forward mark. The time is measured from the previous message and not from
    // the start of the group, so messages at 12:00, 12:05 and 12:10 form one group although it
    // spans ten minutes.
    const bool continuation = prev && !day_divider && !m.reply_to && !m.fwd && !no_grouping &&
                              prev->author == m.author && m.created_at - prev->created_at < kGroupWindowMs;
    const std::string& me = app.session.me.tid;
    const bool own = m.author == me;
    const bool mentions_me = message_mentions_user(me, m, sc.server);
    const std::string name = message_author_name(m);
    const MessageSelection& sel = app.chat.selected_messages;
    // The selection belongs to one channel. Rows of another channel keep their normal controls
    // while it lasts.
    const bool selection_mode = sel.channel_id == channel_id && !sel.ids.empty();
    const bool selected = selection_mode && std::find(sel.ids.begin(), sel.ids.end(), m.id) != sel.ids.end();
    const QuickReactions* qr = find_layer<QuickReactions>(app.layers);
    const MessageMenu* mm = find_layer<MessageMenu>(app.layers);
    // While a menu or the reaction picker is open the pointer is usually off the row, so hover
    // alone would lose the mark on the message being acted on.
    const bool menu_target = (qr && qr->message_id == m.id) || (mm && mm->message_id == m.id);
    const bool dimmed = search_dims(app, m);

    // The colour starts as accent for own messages and plain for others. In a server, the colour
    // of the author's top role replaces it, own messages included, if there is one and it can be
    // parsed.
    Hsla name_color = own ? pal.accent_text : pal.fg;
    if (sc.server)
        if (auto c = top_role_color(*sc.server, m.author))
            if (auto packed = parse_color(*c)) name_color = looks::rgb(*packed);

    // The left padding of 72 equals 16 of normal padding, 40 of avatar and 16 of gap, so the text
    // of a continuation row lines up with that of the row above. Changing one of the three numbers
    // means changing the 72 as well.
    Element row = div(idf("msg", static_cast<std::uint64_t>(m.id)))
                      .group("msg")
                      .row()
                      .relative()
                      .w(pct(100))
                      .gap(16)
                      .padding(2, 48, 2, continuation ? 72 : 16)
                      .min_h(continuation ? 26 : 44);
    // The order sets which state wins: selected, then mentioning the user, then having a menu
    // open, then plain hover. A selected message that mentions the user shows as selected.
    if (selected)
        row = row.bg(with_alpha(pal.accent, 0.11f)).hover(StyleRef().bg(with_alpha(pal.accent, 0.16f)));
    else if (mentions_me)
        row.bg(with_alpha(pal.gold, 0.08f));
    else if (menu_target) row.bg(pal.tint(0.025f));
    else
        row.hover(StyleRef().bg(pal.tint(0.025f)));
    if (dimmed) row.opacity(0.18f);
    // The row slides in on the frame the window has: the motion moves its laid-out boxes and
    // builds nothing.
    if (entry_motion_of(app, m.id))
        row.follow_look([&app, id = m.id](Element& e) {
            // The motion is computed again from the clock at each step, by message id. Returning
            // false tells the window that there is nothing more to move.
            const auto entry = entry_motion_of(app, id);
            if (entry) e.left(entry->dx).top(entry->dy).opacity(entry->opacity);
            return entry.has_value();
        });

    // The stripe on the left edge follows the same order as the background. It is wider for a
    // selected row, and on an ordinary one it shows only under the pointer or while a menu is
    // open.
    Element stripe = div().absolute().top(0).bottom(0).left(0).w(selected ? 3 : 2);
    if (selected) stripe.bg(pal.accent);
    else if (mentions_me)
        stripe.bg(pal.gold);
    else {
        stripe.bg(with_alpha(pal.accent, 0.75f));
        if (!menu_target) stripe = stripe.opacity(0).group_hover("msg", StyleRef().opacity(1.f));
    }
    row.child(stripe);

    if (continuation) {
        // The time sits in the free space on the left and appears on hover. It starts at 8 and is
        // 56 wide, so it ends at 64, short of the text at 72.
        row.child(div()
                      .absolute()
                      .left(8)
                      .top(6)
                      .w(56)
                      .row()
                      .justify_center()
                      .opacity(0)
                      .font("Consolas")
                      .text_size(10.5f)
                      .color(pal.fg_dim)
                      .child(text(format_time_hm(m.created_at)))
                      .group_hover("msg", StyleRef().opacity(1.f)));
    } else {
        // Tab has the name beside it, which opens the same card.
        row.child(own_press(div(idf("author-av", static_cast<std::uint64_t>(m.id)))
                                .mt(2)
                                .fixed()
                                .cursor_pointer()
                                .skip_tab()
                                .child(render_avatar(app, m.avatar, 40).shadow(theme_card_shadow()))
                                .on_click([&app, brief = author_brief(m)](ClickEvent& e) {
                                    open_profile_card(app, brief, float(e.pos.x()) - 20,
                                                      float(e.pos.y()) - 20, 40, 40);
                                })));
    }

    // Without a minimum width of zero a long word or file name could hold the column wider than
    // the row, and the ellipses inside would never come into play.
    Element main = div().col().flex1().min_w(0);
    if (!continuation) main.child(message_header(app, m, name, name_color));
    if (m.reply_to) main.child(reply_quote(app, m, channel_id));
    if (m.fwd) main.child(forwarded_block(app, m));
    main.child(message_body(app, m, channel_id, continuation, window));
    row.child(main);

    if (!selection_mode) {
        row.child(hover_actions(app, m, channel_id, name, own, sc.server, menu_target));
    } else {
        // In selection mode a clear layer over the whole row takes the clicks, so pressing a link
        // or picture picks the message instead of opening it. It has to be added after the content
        // to lie above it. The hover buttons are not built at all in this mode.
        row.child(div(idf("sel-hit", static_cast<std::uint64_t>(m.id))).absolute().inset(0).cursor_pointer().on_click(
            [&app, channel_id, id = m.id](ClickEvent& e) {
                toggle_message_selection(app, channel_id, id);
                e.stop_propagation();
            }));
        // Top at half the row's height and a margin of minus 8, half of the box's 16, centre it
        // vertically whatever the height of the message.
        Element box = div(idf("sel-box", static_cast<std::uint64_t>(m.id))).absolute().right(16).top(pct(50)).mt(-8).w(16).h(16).center().border_w(1);
        if (selected) box.bg(pal.accent).border_color(pal.accent).child(icon("check", 12, pal.white));
        else
            box = box.bg(pal.tint(0.035f))
                      .border_color(pal.border)
                      .group_hover("msg", StyleRef().border_color(with_alpha(pal.accent, 0.7f)));
        row.child(box);
    }
    // The id and the time stamp let the command tell a double press on one message from two single
    // ones. Presses on the row's buttons, name, avatar and reactions never arrive here, because
    // own_press stops them.
    row.on_mouse_down([&app, channel_id, id = m.id](MouseEvent& e) {
        if (e.button == Qt::LeftButton) quick_react_on_double_click(app, channel_id, id, e.stamp_ms);
    });
    if (!selection_mode)
        row.on_right_press([&app, channel_id, id = m.id](MouseEvent& e) {
            e.stop_propagation();
            // The menu opens at the pointer and has no button to be anchored to, unlike the one
            // from the hover bar.
            open_message_menu(app, channel_id, id, float(e.pos.x()), float(e.pos.y()), std::nullopt);
        });

    // The first message of the history gets more space above and the last one gets space below, so
    // the text does not touch the ends of the list.
    Element outer = div().col().w(pct(100)).padding(index == 0 ? 12 : 4, 0, index + 1 == all.size() ? 10 : 0, 0);
    // The space above depends on what the row begins: a new day has the date line and 21 below it,
    // a new group has 17, and a continuation has none, which keeps a group close together.
    if (day_divider) {
        outer.child(div().padding(24, 0, 8, 0).child(message_divider_row(format_date_short(m.created_at))))
            .child(div().h(21));
    } else if (!continuation) {
        outer.child(div().h(17));
    }
    return outer.child(row);
}

void drop_message_layouts(std::int64_t message_id) {
    // The ids the rows give their texts: "msgsel-<id>-<block>" and "msgcode-<id>-<block>".
    const std::string id = std::to_string(message_id);
    // The prefixes must stay the same as those message_body builds. If an id is renamed there
    // alone, the old layouts would stay in the cache after this call.
    tfw::text_cache().forget_family("msgsel-" + id);
    tfw::text_cache().forget_family("msgcode-" + id);
}

}  // namespace tamvex::ui
