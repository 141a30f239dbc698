/*
 * Builds the lower end of the chat column for one channel: a typing line and, under it, a
 * read-only note, the selection bar or the writing area. render_composer makes that choice in this
 * order, so a channel closed to posting shows its note even if messages are selected. The writing
 * area stacks an upload bar, an edit or reply bar, and the input box. The elements are rebuilt
 * from AppView, while the text being written stays in the TextInput that composer_input returns.
 * Handlers pass the work to commands, and those that leave the user writing put the focus back on
 * that input.
 */
#include "ui/chat/chat_view.h"
#include "ui/kit/frame_boxes.h"

#include <algorithm>

#include "actions/composer_keys.h"
#include "actions/mention_tokens.h"
#include "app/app_view.h"
#include "app/chat/chat_pane.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/layers/menus.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/picker/pictures.h"
#include "app/picker/state.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "records/permissions.h"
#include "records/state.h"
#include "records/user.h"
#include "tfw/events.h"
#include "tfw/input.h"
#include "tfw/text.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/composer_widgets.h"
#include "ui/kit/decorations.h"
#include "ui/kit/widgets.h"
#include "ui/menus/popups.h"
#include "ui/text/dates.h"
#include "ui/text/input_texts.h"
#include "ui/text/rich_text.h"
#include "util/bidi.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// Null means the message is not among those held for the channel, for instance a reply to
// something older than the loaded pages; both callers have to deal with that.
const Message* loaded(AppView& app, std::int64_t channel_id, std::int64_t id) {
    return app.chat.find_message(channel_id, id);
}

// One refusal decides for the whole selection: two own messages and one of somebody else's,
// without the right to manage messages, give false. An empty list would give true, but
// render_composer asks for the selection bar just when something is selected.
bool may_delete_all(AppView& app, std::int64_t channel_id, const std::vector<std::int64_t>& ids) {
    const std::string& me = app.session.me.tid;
    for (std::int64_t id : ids) {
        const Message* m = loaded(app, channel_id, id);
        // Without the message its author cannot be compared with the user, so the answer is no.
        if (!m) return false;
        if (m->author == me) continue;
        // In a direct message there is no server to grant rights over the other person's messages,
        // so one of them is enough to refuse.
        if (m->channel_id >= kFirstDmChannel) return false;
        const ServerChannel sc = app.servers.find_channel(m->channel_id);
        // The null test has to stay on the left: the permissions are computed from the
        // dereferenced server.
        if (!sc.server || !member_permissions(*sc.server, me, me).has(Permissions::MANAGE_MESSAGES))
            return false;
    }
    return true;
}

// The click handler is left to the caller. fixed() keeps a chip at its own width, so a narrow bar
// wraps the chips onto further lines and does not squeeze their labels.
Element chip(std::string_view id, std::string_view icon_name, std::string_view label, bool danger) {
    return kit::button({.id = id,
                        .look = danger ? kit::Look::Danger : kit::Look::Outline,
                        .size = kit::Size::Small,
                        .face = kit::Face::Caps,
                        .icon = icon_name,
                        .label = label})
        .fixed();
}

Element selection_bar(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    // A reference to the live selection, used for the count and the deletion test. Handlers do not
    // capture it; they go through app and so work on the selection as it is at the click.
    const auto& ids = app.chat.selected_messages.ids;
    Element bar =
        // Where the four chips do not fit beside the count (the smallest window), they wrap to
        // the lines below it.
        div("sel-bar")
            .row()
            .wrap()
            .relative()
            .min_h(46)
            .padding(6, 14)
            .gap(8)
            .items_center()
            .bg(pal.tint(0.035f))
            .border(1, with_alpha(pal.accent, 0.55f))
            .shadow(theme_card_shadow())
            .child(div()
                       .w(6)
                       .h(6)
                       .fixed()
                       .bg(pal.accent)
                       .shadow(Shadow{with_alpha(pal.accent, 0.8f), 0, 0, 6, 0}))
            .child(text("Выбрано: " + std::to_string(ids.size()))
                       .id("sel-count")
                       .grow(1)
                       .basis(kAuto)
                       .min_w(0)
                       .nowrap()
                       .ellipsis()
                       .text_size(14)
                       .weight(600)
                       .color(pal.fg))
            .child(chip("sel-fwd", "forward", "Переслать", false).on_click([&app, channel_id](ClickEvent&) {
                open_selection_forward(app, channel_id);
            }))
            .child(chip("sel-copy", "copy", "Копировать", false).on_click([&app](ClickEvent&) {
                copy_selected_messages(app);
            }));
    // The chip is left out altogether when even one selected message may not be deleted, so a
    // deletion of just a part is not offered. It comes before the cancel chip is added, which
    // keeps cancel last either way.
    if (may_delete_all(app, channel_id, ids))
        bar.child(chip("sel-del", "trash", "Удалить", true).on_click([&app, channel_id](ClickEvent& e) {
            // Shift is read from the click itself, not from the time the bar was drawn, and handed
            // to the command.
            delete_selected_messages(app, channel_id, e.mods & Qt::ShiftModifier);
        }));
    bar.child(chip("sel-cancel", "close", "Отмена", false).on_click([&app](ClickEvent&) {
        cancel_selection(app);
    }));
    // The outer element holds the margins and the bar inside it is what gets animated. The key is
    // the channel id, so selecting one more message changes the count without changing the key.
    return div()
        .col()
        .padding(0, 16, 20, 16)
        .child(animate_in(bar, "sel-bar", static_cast<std::uint64_t>(channel_id), AnimKind::Bar));
}

// Gives nullopt when this channel has nothing on its way, and the caller passes that straight on
// as a child. Sends of other channels are skipped, so their progress does not appear here.
std::optional<Element> upload_bar(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    std::vector<const PendingSend*> mine;
    // Pointers into pending_sends are enough, since they are read within this call and the list is
    // not changed meanwhile.
    for (const PendingSend& p : app.chat.pending_sends)
        if (p.channel_id == channel_id) mine.push_back(&p);
    if (mine.empty()) return std::nullopt;
    // One line stands for all of them: the send that comes last in the list. back() needs at least
    // one element, which the return above ensures.
    const PendingSend& shown = *mine.back();
    // This wording holds for a phase that is neither Scanning nor Sending. A file name may be
    // written right to left; isolated() keeps it from reordering the words and dots around it.
    std::string icon_text = "⏳", line = "Загружаю " + isolated(shown.label) + "…";
    // Each branch is a single statement, two assignments joined by a comma. A further line would
    // need braces, or it would run in every phase and break the else.
    if (shown.phase == SendPhase::Scanning)
        icon_text = "🛡️", line = "Проверяем на вирусы " + isolated(shown.label) + "…";
    else if (shown.phase == SendPhase::Sending)
        icon_text = "📤", line = "Отправляю " + isolated(shown.label) + "…";
    // The one shown is not counted again: three sends give " (+2)", a single one gives no suffix.
    if (mine.size() > 1) line += " (+" + std::to_string(mine.size() - 1) + ")";
    Element bar = div("up-bar")
                      .row()
                      .relative()
                      .h(32)
                      .padding(0, 4, 0, 12)
                      .gap(8)
                      .items_center()
                      .bg(with_alpha(pal.accent, 0.06f))
                      .border_w(1, 1, 0, 1)
                      .border_color(pal.border)
                      .child(div().absolute().left(-1).top(-1).bottom(0).w(2).bg(pal.accent))
                      .child(text(icon_text).font("Segoe UI Emoji").text_size(14))
                      .child(text(line)
                                 .id("up-text")
                                 .flex1()
                                 .min_w(0)
                                 .text_size(13)
                                 .color(pal.fg_secondary)
                                 .nowrap()
                                 .ellipsis()
                                 .overflow_hidden())
                      .child(div("up-cancel")
                                 .group("up-x")
                                 .h(26)
                                 .padding(0, 8)
                                 .row()
                                 .items_center()
                                 .cursor_pointer()
                                 .child(mono_caps_text("Отмена", 10, 1, pal.fg_dim))
                                 .hover(StyleRef().bg(pal.tint(0.05f)))
                                 .on_click([&app](ClickEvent&) {
                                     // The command runs before the notify so that the next frame
                                     // is built without the sends it has removed.
                                     cancel_pending_sends(app);
                                     app.notify();
                                 }));
    // The key is the id of the send shown: a newer send brings a new key, while moving from
    // scanning to sending keeps the old one.
    return animate_in(bar, "up-bar", shown.id, AnimKind::Bar);
}

// The caption and the hint both have min_w(0), without which neither could become narrower than
// its text. The cancel button follows them and stays reachable in a short bar.
Element edit_bar(AppView& app, std::int64_t message_id) {
    const Palette& pal = palette();
    Element bar = composer_context_bar("edit-bar")
                      .child(icon("pencil", 14, pal.accent))
                      // Where the bar is short (the smallest window) the keys' hint gives way
                      // first: the caption says what the bar is, the hint only how to leave it.
                      .child(div()
                                 .grow()
                                 .shrink(kNameShrinksAfterPreview)
                                 .min_w(0)
                                 .child(text("Редактирование сообщения")
                                            .id("edit-caption")
                                            .text_size(12.5f)
                                            .color(pal.fg_secondary)
                                            .nowrap()
                                            .ellipsis()
                                            .overflow_hidden()))
                      .child(text("Enter — сохранить · Esc — отмена")
                                 .id("edit-hint")
                                 .min_w(0)
                                 .font("Consolas")
                                 .text_size(10.5f)
                                 .color(pal.fg_dim)
                                 .nowrap()
                                 .ellipsis()
                                 .overflow_hidden())
                      .child(kit::button({.id = "edit-cancel",
                                          .look = kit::Look::Subtle,
                                          .size = kit::Size::Small,
                                          .face = kit::Face::Icon,
                                          .icon = "close",
                                          .group = "edit-x"})
                                 .focusable()
                                 .tooltip_text("Отменить правку")
                                 .on_click([&app](ClickEvent&) {
                                     cancel_edit(app);
                                     // The button can take the focus, so it is given back to the
                                     // input; otherwise the next letters typed would not land in
                                     // the text.
                                     composer_input(app).focus();
                                 }));
    // Keyed by the message, so going straight from editing one message to editing another counts
    // as a new bar.
    return animate_in(bar, "edit-bar", static_cast<std::uint64_t>(message_id), AnimKind::Bar);
}

// Makes one short line of the message being answered. A message that is not loaded gives an empty
// string; the bar still makes sense then, because the name comes from the ReplyTarget and not from
// here.
std::string reply_preview(AppView& app, std::int64_t channel_id, std::int64_t message_id) {
    const Message* m = loaded(app, channel_id, message_id);
    if (!m) return {};
    // Mentions are replaced before the cut. The limit then counts names as the reader sees them,
    // and the cut cannot leave half a mention token behind.
    std::string text = resolve_mention_tokens(
        m->content, mention_directory(app.session.me, app.servers.servers, app.social.dm_list, channel_id));
    // The bar has one line, so a message of several lines is joined with spaces: "да\nнет" reads
    // "да нет".
    std::replace(text.begin(), text.end(), '\n', ' ');
    // Counted in code points, not bytes: 80 Cyrillic letters take 160 bytes, and a cut by bytes
    // could split a letter in two.
    std::string cut(truncate_code_points(text, 80));
    // Text goes before attachments: a picture with a caption shows the caption, and one without
    // shows "вложение". Blank text without attachments is returned as it is.
    if (trim_unicode(cut).empty() && !m->attachments.empty()) return "вложение";
    return cut;
}

// target refers to the value held in app.chat.reply_to, so it is read while the bar is built and
// not captured by the cancel handler, which clears the reply through app.
Element reply_bar(AppView& app, std::int64_t channel_id, const ReplyTarget& target) {
    const Palette& pal = palette();
    Element bar = composer_context_bar("reply-bar")
                      .child(icon("reply", 14, pal.accent))
                      .child(div()
                                 .row()
                                 .flex1()
                                 .min_w(0)
                                 .gap(5)
                                 .text_size(13)
                                 .overflow_hidden()
                                 .child(text("Ответ").fixed().color(pal.fg_dim))
                                 .child(text(target.name)
                                            .id("reply-name")
                                            .shrink(kNameShrinksAfterPreview)
                                            .min_w(0)
                                            .nowrap()
                                            .ellipsis()
                                            .overflow_hidden()
                                            .weight(700)
                                            .color(pal.fg))
                                 .child(text(reply_preview(app, channel_id, target.message_id))
                                            .id("reply-preview")
                                            .min_w(0)
                                            .ml(4)
                                            .color(pal.fg_dim)
                                            .nowrap()
                                            .ellipsis()
                                            .overflow_hidden()))
                      .child(kit::button({.id = "reply-cancel",
                                          .look = kit::Look::Subtle,
                                          .size = kit::Size::Small,
                                          .face = kit::Face::Icon,
                                          .icon = "close",
                                          .group = "reply-x"})
                                 .focusable()
                                 .tooltip_text("Отменить ответ")
                                 .on_click([&app](ClickEvent&) {
                                     cancel_reply(app);
                                     composer_input(app).focus();
                                 }));
    // Keyed by the message answered: choosing another message to reply to gives the bar a new key,
    // while redrawing for the same one does not.
    return animate_in(bar, "reply-bar", static_cast<std::uint64_t>(target.message_id), AnimKind::Bar);
}

// Names the four keys the composer may want for itself. Any other key, letters and Enter included,
// gives nullopt, which input_box turns into "not handled".
std::optional<ComposerKey> composer_key_of(int key) {
    switch (key) {
        case Qt::Key_Up:
            return ComposerKey::Up;
        case Qt::Key_Down:
            return ComposerKey::Down;
        case Qt::Key_Tab:
            return ComposerKey::Tab;
        case Qt::Key_Escape:
            return ComposerKey::Escape;
        default:
            return std::nullopt;
    }
}

// The input outlives the box drawn around it, so each render sets its font, animation time and key
// handler again. editing_here changes just the look of the send button.
Element input_box(AppView& app, std::int64_t channel_id, bool editing_here) {
    const Palette& pal = palette();
    TextInput& in = composer_input(app);
    in.set_font(theme_text_family(), 15);
    // Worked out anew on each render, so a change in the preferences or in the suppression of
    // animations takes effect with the next frame.
    in.set_animation_ms(composer_animation_ms(app.prefs.prefs, animations_suppressed()));
    // The handler's result tells the input whether the key was taken. False for an unlisted key
    // leaves it to normal editing; for the listed ones handle_composer_key decides, so that an
    // arrow can still move the caret when the composer has no use for it.
    in.on_key([&app](KeyEvent& e) {
        const auto key = composer_key_of(e.key);
        if (!key) return false;
        // Each modifier is tested with its own mask, so Ctrl+Shift+Up sets both ctrl and shift.
        KeyMods mods{.ctrl = bool(e.mods & Qt::ControlModifier),
                     .alt = bool(e.mods & Qt::AltModifier),
                     .shift = bool(e.mods & Qt::ShiftModifier),
                     .meta = bool(e.mods & Qt::MetaModifier)};
        return handle_composer_key(app, *key, mods);
    });
    // Read once, so that the border and the corner dots below agree within a frame.
    const bool focused = in.has_focus();
    // The picker opened from the composer writes into it: the box stays lit while the keys are in
    // the picker's search.
    std::optional<PickerTab> shown;
    // A picker opened from some other place has a different anchor kind and leaves shown empty, so
    // neither the border nor the picker buttons react to it.
    if (const ExpressionPicker* open = open_picker(app);
        open && open->anchor.kind == PickerAnchor::Kind::Composer)
        shown = app.picker.tab;
    // relative() gives the corner dots something to be placed against: they hang over the edge by
    // three units.
    Element box = div("composer-box")
                      .col()
                      .relative()
                      .bg(pal.surface)
                      .border(1, focused || shown ? with_alpha(pal.accent, 0.75f) : pal.border)
                      .shadow(theme_card_shadow());
    // The completion popup stands over the laid-out box; a right press opens the formatting menu.
    markdown_menu_press(record_box(box, FrameBox::Composer), app);
    Element attach =
        div("attach")
            .group("attach")
            .w(30)
            .h(30)
            .fixed()
            .center()
            .border(1, pal.tint(0.16f))
            .cursor_pointer()
            .child(icon("plus", 16, pal.fg_muted).group_hover("attach", StyleRef().color(pal.fg)))
            .hover(StyleRef().bg(pal.tint(0.05f)).border_color(with_alpha(pal.accent, 0.6f)))
            .tooltip_text("Прикрепить файл")
            .on_click([&app, channel_id](ClickEvent&) {
                // render_composer has tested this already, but the rights can change between the
                // drawing and the click, so the test is repeated with the state of the moment.
                if (!channel_allows_posting(app, channel_id)) return;
                // The press put the keys on the window; the dialog gives them back to whoever held
                // them as it opened, so the user goes on typing where the text was left.
                composer_input(app).focus();
                open_attach_dialog(app);
            });
    // A new message and an edit share this button and its command. The icon and the tooltip tell
    // the user which one it will be; submit_composer is called the same way for both.
    Element send = div("send")
                       .group("send-btn")
                       .w(32)
                       .h(32)
                       .fixed()
                       .ml(4)
                       .center()
                       .cursor_pointer()
                       .child(icon(editing_here ? "check" : "send", 20, pal.fg_muted)
                                  .group_hover("send-btn", StyleRef().color(pal.accent)))
                       .hover(StyleRef().bg(pal.tint(0.05f)))
                       .tooltip_text(editing_here ? "Сохранить (Enter)" : "Отправить (Enter)")
                       .on_click([&app](ClickEvent&) {
                           submit_composer(app);
                           composer_input(app).focus();
                       });
    // The bounds are read when a button is pressed, not when it is drawn, so the picker is placed
    // by the latest recorded box even if the text has grown since.
    const PickerToggle toggle = [&app](PickerTab tab) {
        toggle_expression_picker(app, tab, PickerAnchor::composer(),
                                 layer_memory(app.layers).composer_bounds);
    };
    // The pointer on its way to a picker button: the emoji tab's pictures are made meanwhile.
    const auto warm = [&app](HoverEvent& h) {
        // Leaving a button raises a hover event too, and that one is ignored. The window is needed
        // for its scale factor, since the pictures are prepared for that scale, so an event
        // without one is skipped.
        if (h.entered && h.window) prepare_picker_pictures(app, h.window->scale_factor());
    };
    // The height is a minimum, so the row can grow with a text of several lines, and the buttons
    // stay centred beside it. The input's holder takes the width the fixed buttons leave.
    box.child(
        div()
            .row()
            .min_h(44)
            .padding(0, 6, 0, 8)
            .gap(4)
            .items_center()
            .child(attach)
            .child(
                div().flex1().min_w(0).ml(8).padding(11, 0).child(input(in).id("composer-input").w(pct(100))))
            .child(composer_picker_button(shown, "xp-gif", PickerTab::Gif, "GIF", toggle).on_hover(warm))
            .child(composer_picker_button(shown, "xp-stk", PickerTab::Stickers, "Стикеры", toggle)
                       .on_hover(warm))
            .child(composer_picker_button(shown, "xp-emo", PickerTab::Emoji, "Эмодзи", toggle).on_hover(warm))
            .child(send));
    // The dots ask for the focus itself, while the border is content with an open picker. With the
    // keys in the picker's search the border is lit and the dots are gone.
    if (focused) {
        box.child(accent_corner_dot().top(-3).left(-3)).child(accent_corner_dot().bottom(-3).right(-3));
    }
    return box;
}

}  // namespace

// Names are given for one or two people; from three on the line stops naming them, so its length
// does not depend on how many are typing. No names give an empty string, which also hides the
// dots. Each name is isolated so that one written right to left does not disturb the words beside
// it.
std::string typing_text(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return isolated(names[0]) + " печатает…";
    if (names.size() == 2) return isolated(names[0]) + " и " + isolated(names[1]) + " печатают…";
    return "Несколько человек печатают…";
}

// Direct messages are open to posting without a lookup. A server channel that is not found is
// refused, and a read-only one is open to those who may manage messages. Both the drawing and the
// attach button ask here, so the rule stays in one place.
bool channel_allows_posting(AppView& app, std::int64_t channel_id) {
    if (channel_id >= kFirstDmChannel) return true;
    const ServerChannel sc = app.servers.find_channel(channel_id);
    if (!sc.channel) return false;
    if (!sc.channel->readonly) return true;
    // Relies on find_channel giving the server together with the channel: just the channel has
    // been tested for null above.
    return can_manage_messages(*sc.server, app.session.me.tid);
}

// The parts returned early come first, and each return leaves out what follows: the read-only note
// hides the selection bar, and the selection bar hides the input. The typing line is above all of
// them.
Element render_composer(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    // A channel with no entry in the typing map leaves the list empty, the same as one in which
    // nobody types.
    std::vector<std::string> names;
    if (auto it = app.chat.typing.find(channel_id); it != app.chat.typing.end())
        for (const TypingEntry& t : it->second) names.push_back(t.name);
    const std::string typing = typing_text(names);
    // The line keeps its height of 22 while nobody types, so the messages above do not jump when a
    // name appears or goes.
    Element root =
        div("composer")
            .col()
            .fixed()
            .child(
                div("typing-line")
                    .row()
                    .h(22)
                    .fixed()
                    .padding(0, 16)
                    .gap(8)
                    .items_center()
                    .when(!typing.empty(), [](Element& e) { e.child(typing_dots()); })
                    .child(
                        text(typing).id("typing-text").font("Consolas").text_size(12.5f).color(pal.fg_dim)));
    // The toast stands over all of it.
    record_box(root, FrameBox::ComposerArea);
    if (!channel_allows_posting(app, channel_id)) {
        return root.child(div("readonly-note")
                              .row()
                              .margin(0, 16, 20, 16)
                              .min_h(46)
                              .padding(0, 14)
                              .gap(10)
                              .items_center()
                              .bg(pal.surface)
                              .border(1, pal.border)
                              .shadow(theme_card_shadow())
                              .child(icon("lock", 16, pal.fg_dim))
                              .child(text("Канал только для чтения — писать могут модераторы")
                                         .text_size(14)
                                         .color(pal.fg_dim)));
    }
    const MessageSelection& sel = app.chat.selected_messages;
    // A selection made in another channel does not replace the input here; it stays in the state
    // and is shown again in its own channel.
    if (sel.channel_id == channel_id && !sel.ids.empty()) return root.child(selection_bar(app, channel_id));
    // An edit likewise belongs to its channel. Elsewhere the box shows the send icon and no edit
    // bar.
    const bool editing_here = app.chat.edit_target && app.chat.edit_target->channel_id == channel_id;
    Element column = div("writing").col().padding(0, 16, 20, 16);
    column.child(upload_bar(app, channel_id));
    // The edit goes first and the reply bar is drawn just without one, so at most one of the two
    // stands over the input.
    if (editing_here)
        column.child(edit_bar(app, app.chat.edit_target->message_id));
    else if (app.chat.reply_to)
        column.child(reply_bar(app, channel_id, *app.chat.reply_to));
    // The input box is added last, which keeps it at the bottom, directly under whichever bars are
    // present.
    return root.child(column.child(input_box(app, channel_id, editing_here)));
}

}  // namespace tamvex::ui
