/*
 * Rebuilds the chat column from AppView on each call and picks what fills the pane: the voice
 * stage, a text chat, the empty friends slot or a prompt to choose a channel. A text chat stacks
 * the search bar, header, reconnect banner, history and composer from top to bottom. The history
 * part looks its channel up in app.chat.histories and shows it as loading, failed, empty or a
 * virtual list. Handlers capture the AppView by reference and the channel id by value, and pass
 * the work to commands. The counter and the dimming of rows share one query, lowercased and
 * compared with text whose mentions are resolved.
 */
#include "ui/chat/chat_view.h"
#include "ui/kit/editor.h"
#include "ui/kit/frame_boxes.h"
#include "ui/voice/voice_stage.h"

#include <QString>
#include <algorithm>

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/prompts.h"
#include "app/social/state.h"
#include "records/state.h"
#include "records/user.h"
#include "tfw/input.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/chat/plain_text.h"
#include "ui/chat/rich_text_view.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/decorations.h"
#include "ui/kit/handlers.h"
#include "ui/kit/member_entries.h"
#include "ui/kit/widgets.h"
#include "ui/menus/pins_panel.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// Decodes the bytes as UTF-8 before changing case, so Cyrillic letters fold too: "Привет" becomes
// "привет". The length is passed along because a string_view need not end in a null byte.
QString lower(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower(); }

// No open search and an open search with nothing typed both read as "" here. Where the two differ,
// as in render_chat_pane, the optional itself is tested.
std::string query_of(AppView& app) {
    return app.chat.chat_search_query ? *app.chat.chat_search_query : std::string();
}

// A search starts at two characters, counted as code points: one emoji is one.
constexpr std::size_t kSearchMinChars = 2;
// A count of bytes would not do: one "я" is two bytes in UTF-8, so the search would already start
// at a single Cyrillic letter.
bool search_ready(std::string_view query) {
    return code_point_count(query) >= kSearchMinChars;
}

// Common base of the three states that have no rows to show. It takes the height left between
// header and composer, and min_h(0) lets it become lower than its content in a short window.
Element centred_column() { return div().col().flex1().min_h(0).center(); }

// The order of the tests carries the meaning: not yet loaded, failed, loaded but empty, then rows.
// A history that is loaded and also carries an error still shows its messages, because the error
// is looked at just while loaded is false.
Element render_history_body(AppView& app, Window& window, std::int64_t channel_id) {
    const Palette& pal = palette();
    auto it = app.chat.histories.find(channel_id);
    Element state;
    // A channel with no entry yet counts as loading. Getting past this test with loaded still
    // false means an error is set, which is what lets the next branch dereference it.
    if (it == app.chat.histories.end() || (!it->second.loaded && !it->second.error)) {
        state = centred_column().child(mono_caps_text("Загрузка сообщений…", 10.5f, 1.47f, pal.fg_dim));
    } else if (!it->second.loaded) {
        state = centred_column()
                    .gap(12)
                    .child(section_header("Ошибка"))
                    .child(text("Не загрузилось: " + *it->second.error).text_size(14).color(pal.fg_dim))
                    .child(kit::button({.id = "retry-ch",
                                        .look = kit::Look::Outline,
                                        .size = kit::Size::Large,
                                        .face = kit::Face::Caps,
                                        .label = "Повторить"})
                               .on_click([&app, channel_id](ClickEvent&) {
                                   // The load is started before the notify, so the frame asked for
                                   // is built from the state the command has left, not from the
                                   // old error.
                                   load_channel_messages(app, channel_id);
                                   app.notify();
                               }));
    } else if (it->second.messages.empty()) {
        const Hsla accent = pal.accent;
        state = centred_column()
                    .gap(10)
                    .child(div()
                               .row()
                               .gap(8)
                               .items_center()
                               .child(div().w(6).h(6).fixed().bg(accent).shadow(
                                   Shadow{with_alpha(accent, 0.75f), 0, 0, 6, 0}))
                               .child(mono_caps_text("Пусто", 11, 2, pal.fg_dim)))
                    .child(text("Первым напиши сюда").text_size(20.8f).weight(700).color(pal.fg));
    } else {
        // The list's id callback keeps this reference rather than a copy, so the map entry has to
        // stay in place for as long as the list may call it. The row callback and the scroll
        // handler carry the channel id instead and look the history up anew.
        ChannelHistory& h = it->second;
        const std::size_t count = h.messages.size();
        // Rows are identified by message id, not by position: when an older page of 50 is put in
        // front, the row at index 3 moves to 53 but keeps its identity. The list works on h.rows,
        // which lives in the history and so outlasts this element.
        Element list = virtual_list(
            "chat-list", h.rows, count,
            [&h](std::size_t i) { return static_cast<std::uint64_t>(h.messages[i].id); },
            [&app, &window, channel_id](std::size_t i) { return render_message_row(app, channel_id, i, window); }, 60);
        list.w(pct(100)).h(pct(100)).flex1().min_h(0);
        list.node()->list->overdraw = 800;
        // Scrolling reports the first visible row here, which is how a request for older messages
        // gets its start. The loading flag is read before and after the call, and a missing entry
        // counts as not loading.
        on_first_visible(list, [&app, channel_id](std::size_t first) {
            auto it = app.chat.histories.find(channel_id);
            const bool was_loading = it != app.chat.histories.end() && it->second.loading;
            // The call is free to change the histories, so the iterator found before it is not
            // used again; the lookup is repeated after it.
            on_history_first_visible(app, channel_id, first);
            // The older page's pill shows from the request on, not from the next unrelated frame.
            it = app.chat.histories.find(channel_id);
            // A notify on each report would ask for a frame per scroll step. False before and true
            // after asks for one; true both times asks for none.
            if (it != app.chat.histories.end() && it->second.loading != was_loading) app.notify();
        });
        // The box is relative so that the absolutely placed pill is positioned against it. The
        // pill lies over the rows instead of among them, so its coming and going does not shift
        // what is being read, and pass_through keeps it from taking the pointer from the list.
        state = div("chat-list-box").col().flex1().min_h(0).relative().child(list).when(h.has_more && h.loading, [&](Element& e) {
            e.child(div("older-pill-box").absolute().top(10).left(0).right(0).row().justify_center().pass_through().child(
                div("older-pill")
                    .row()
                    .h(24)
                    .padding(0, 10)
                    .gap(8)
                    .items_center()
                    .bg(theme_field_bg(false))
                    .border(1, pal.border)
                    .shadow(theme_card_shadow())
                    .child(div().w(5).h(5).bg(pal.accent))
                    .child(mono_caps_text("Загружаю историю…", 10, 1.2f, pal.fg_dim))));
        });
    }
    // The animation's key is the channel id: it changes when another channel is opened and stays
    // the same while one channel goes from loading to its messages.
    Element body = div("chat-body").col().flex1().min_h(0).child(state);
    return animate_in(body, "chat-body", static_cast<std::uint64_t>(channel_id), AnimKind::Content);
}

}  // namespace

// Walks the list of direct messages and returns a pointer into it, so the result is good until
// that list changes. A server channel's id, or a conversation not in the list, gives null.
const UserBrief* dm_peer(AppView& app, std::int64_t channel_id) {
    for (const Dm& d : app.social.dm_list)
        if (d.id == channel_id) return &d.user;
    return nullptr;
}

// Trimming serves the blank test alone: a display name of three spaces falls back to the login,
// while " Аня " is returned with its spaces.
std::string message_author_name(const Message& m) { return trim_unicode(m.display).empty() ? m.login : m.display; }

// Passes either a server or a peer, never both: a server channel's mentions are read by that
// server, a direct message's by the person on the other side. For a conversation missing from the
// list both are null and the user's own record is what remains.
RowMentionResolver row_resolver(AppView& app, std::int64_t channel_id) {
    const bool dm = channel_id >= kFirstDmChannel;
    return RowMentionResolver(app.session.me, dm ? nullptr : app.servers.find_channel(channel_id).server,
                              dm ? dm_peer(app, channel_id) : nullptr);
}

// Without a line break find returns npos and the whole topic is taken. A blank first line gives
// nullopt even when text follows it, so "\nПравила" has no topic line. Spaces around a line that
// is not blank are kept.
std::optional<std::string> topic_line(std::string_view topic) {
    std::string_view line = topic.substr(0, topic.find('\n'));
    // The '\r' is dropped just when a '\n' was really cut off, as the other half of a Windows line
    // end: "Правила\r\nЧат" gives "Правила", while a topic that is one line ending in '\r' stays
    // as it is.
    if (line.size() < topic.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (trim_unicode(line).empty()) return std::nullopt;
    return std::string(line);
}

// The result is never left to a null lookup: an unknown server channel reads "канал", an unknown
// conversation "Личные сообщения". A known peer is named with the user's own aliases taken into
// account.
std::string channel_title(AppView& app, std::int64_t channel_id) {
    if (channel_id < kFirstDmChannel) {
        const ServerChannel sc = app.servers.find_channel(channel_id);
        return sc.channel ? sc.channel->name : std::string("канал");
    }
    if (const UserBrief* peer = dm_peer(app, channel_id)) return user_label(app.social.friend_aliases, *peer);
    return "Личные сообщения";
}

// Mentions are resolved for the message's own channel_id, so the caller need not know which
// channel is open.
std::string message_display_text(AppView& app, const Message& message) {
    return message_plain_text(message.content, row_resolver(app, message.channel_id));
}

// True means the row does not match and should fade. With "пр" typed, "Привет" gives false and
// "Пока" gives true; with just "п" typed nothing fades, because the search has not started.
bool search_dims(AppView& app, const Message& message) {
    const std::string q = query_of(app);
    if (!app.chat.chat_search_query || !search_ready(q)) return false;
    return !plain_text_holds(message.content, row_resolver(app, message.channel_id), lower(q));
}

// Counts within the messages held in the history, so the number can grow as older pages arrive.
// Zero also stands for a query that is too short and for a channel without a history.
std::size_t chat_search_matches(AppView& app, std::int64_t channel_id) {
    const std::string q = query_of(app);
    if (!search_ready(q)) return 0;
    auto it = app.chat.histories.find(channel_id);
    if (it == app.chat.histories.end()) return 0;
    // The needle and the resolver are the same for the whole channel, so they are made once here
    // and not again for each message.
    const QString needle = lower(q);
    const RowMentionResolver resolver = row_resolver(app, channel_id);
    return static_cast<std::size_t>(std::count_if(it->second.messages.begin(), it->second.messages.end(),
                                                  [&](const Message& m) {
                                                      return plain_text_holds(m.content, resolver, needle);
                                                  }));
}

Element render_chat_header(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    const bool dm = channel_id >= kFirstDmChannel;
    // A direct message gets an empty ServerChannel, whose null channel then also leaves the topic
    // out.
    const ServerChannel sc = dm ? ServerChannel{} : app.servers.find_channel(channel_id);
    const std::optional<std::string> topic = sc.channel ? topic_line(sc.channel->topic) : std::nullopt;
    // A pins panel open for another channel does not light the button here, hence the comparison
    // of ids as well as the search for the layer.
    const bool pins_open = [&] {
        const PinsPanel* p = find_layer<PinsPanel>(app.layers);
        return p && p->channel_id == channel_id;
    }();
    Element header = div("chat-header")
                         .row()
                         .relative()
                         .h(48)
                         .fixed()
                         .padding(0, 16)
                         .gap(10)
                         .items_center()
                         .bg(with_alpha(pal.black, 0.18f))
                         .border_w(0, 0, 1, 0)
                         .border_color(pal.border_subtle)
                         .child(icon(dm ? "at" : "hash", 22, pal.accent))
                         // A title too long for a narrow pane ends in "…" rather than push the
                         // buttons past the pane's edge.
                         .child(text(channel_title(app, channel_id))
                                    .id("chat-title")
                                    .grow(0)
                                    .min_w(0)
                                    .nowrap()
                                    .ellipsis()
                                    .overflow_hidden()
                                    .text_size(15)
                                    .weight(700)
                                    .color(pal.fg))
                         .child(tag_pill(dm ? "dm" : "text"));
    // The topic takes the free width between title and buttons. It is cut to one line and an
    // ellipsis, so a click opens the dialog with the full text.
    if (topic) {
        header.child(div().flex1().min_w(0).child(text(*topic)
                                                      .id("chat-desc")
                                                      .min_w(0)
                                                      .max_w(720)
                                                      .ml(2)
                                                      .padding(0, 0, 0, 12)
                                                      .border_w(0, 0, 0, 1)
                                                      .border_color(pal.border_subtle)
                                                      .nowrap()
                                                      .ellipsis()
                                                      .overflow_hidden()
                                                      .text_size(13)
                                                      .color(pal.fg_dim)
                                                      .cursor_pointer()
                                                      .hover(StyleRef().color(pal.fg))
                                                      .tooltip_text("Нажми, чтобы прочитать тему целиком")
                                                      .on_click([&app, channel_id](ClickEvent&) {
                                                          open_channel_topic_dialog(app, channel_id);
                                                      })));
    } else {
        // Without a topic an empty stretching element takes the same place; otherwise the buttons
        // would sit right beside the title.
        header.child(div().flex1());
    }
    Element pins = kit::button({.id = "toggle-pins",
                                .look = kit::Look::Subtle,
                                .size = kit::Size::Medium,
                                .face = kit::Face::Icon,
                                .icon = "pin",
                                .group = "h-pins",
                                .icon_size = 18,
                                .active = pins_open})
                       .focusable()
                       .when(pins_open, [&](Element& e) { e.bg(with_alpha(pal.accent, 0.14f)); })
                       .tooltip_text("Закреплённые сообщения")
                       .on_click([&app](ClickEvent&) { toggle_pins_panel(app); });
    header.child(record_box(pins, FrameBox::PinsButton));
    // Prompts of different kinds share one layer type, so finding a Prompt is not enough: the
    // button lights up for the bug report alone.
    const Prompt* prompt = find_layer<Prompt>(app.layers);
    const bool reporting = prompt && std::holds_alternative<BugReportPrompt>(prompt->kind);
    header.child(kit::button({.id = "bug-report",
                              .look = kit::Look::Subtle,
                              .size = kit::Size::Medium,
                              .face = kit::Face::Icon,
                              .icon = "bug",
                              .group = "h-bug",
                              .active = reporting})
                     .focusable()
                     .tooltip_text("Сообщить о баге")
                     .on_click([&app](ClickEvent&) { open_bug_report_prompt(app); }));
    // Direct messages have no member list to show, so they get no button for it.
    if (!dm) {
        // One flag drives both looks: the button is lit while the list is shown, and the tooltip
        // names what the next click will do, not the present state.
        const bool shown = app.servers.member_list_visible;
        header.child(kit::button({.id = "toggle-members",
                                  .look = kit::Look::Subtle,
                                  .size = kit::Size::Medium,
                                  .face = kit::Face::Icon,
                                  .icon = "friends",
                                  .group = "h-members",
                                  .active = shown})
                         .focusable()
                         .tooltip_text(shown ? "Скрыть участников" : "Показать участников")
                         .on_click([&app](ClickEvent&) { toggle_member_list(app); }));
    }
    return header.child(accent_rule());
}

// Does not look at the connection itself; render_chat_pane adds it while the session is not
// connected. With no reason stored the text speaks of connecting, with one it speaks of a lost
// link and puts the reason in brackets.
Element render_reconnect_banner(AppView& app) {
    const Palette& pal = palette();
    const std::string& reason = app.session.connection_lost_reason;
    return div("reconnect-banner")
        .row()
        .h(28)
        .fixed()
        .padding(0, 16)
        .gap(8)
        .items_center()
        .bg(with_alpha(pal.accent, 0.12f))
        .border_w(0, 0, 1, 0)
        .border_color(with_alpha(pal.accent, 0.35f))
        .child(div().w(5).h(5).fixed().bg(pal.accent).shadow(Shadow{with_alpha(pal.accent, 0.75f), 0, 0, 6, 0}))
        .child(text(reason.empty() ? std::string("Подключение к серверу…")
                                   : "Нет связи с сервером — переподключаемся (" + reason + ")")
                   .id("reconnect-text")
                   .font("Consolas")
                   .text_size(12)
                   .color(pal.fg_secondary));
}

Element render_chat_search_bar(AppView& app, std::int64_t channel_id) {
    const Palette& pal = palette();
    const std::string q = query_of(app);
    // The length is tested first because a count of 0 would not tell "too short" from "nothing
    // found". One letter shows the hint; two letters with three matches show "3 найдено".
    const std::string counter = !search_ready(q)
                                    ? std::string("Введите 2+ символа")
                                    : std::to_string(chat_search_matches(app, channel_id)) + " найдено";
    // The input belongs to the app's state and keeps its text between frames, while the elements
    // around it are rebuilt. Its font is set on each render so that a changed text family reaches
    // it.
    TextInput& in = chat_search_input(app);
    in.set_font(theme_text_family(), 14);
    return div("chat-search")
        .row()
        .fixed()
        .padding(6, 16)
        .gap(10)
        .items_center()
        .bg(with_alpha(theme_field_bg(false), 0.95f))
        .border_w(0, 0, 1, 0)
        .border_color(pal.border_subtle)
        .on_key_down([&app](KeyEvent& e) {
            // The bar exists just while a search is open, so the toggle closes it from here.
            // Stopping the event keeps the same Escape from reaching handlers further out.
            if (e.keystroke == "escape") {
                toggle_chat_search(app);
                e.stop_propagation();
            }
        })
        .child(icon("search", 15, pal.fg_dim))
        .child(div().flex1().min_w(0).child(input(in).id("chat-search-input").w(pct(100)).h(24)))
        .child(text(counter).id("search-count").fixed().text_size(12).color(pal.fg_dim))
        .child(div("search-close")
                   .w(22)
                   .h(22)
                   .center()
                   .cursor_pointer()
                   .child(icon("close", 12, pal.fg_dim))
                   .hover(StyleRef().bg(pal.tint(0.05f)))
                   .on_click([&app](ClickEvent&) { toggle_chat_search(app); }));
}

Element render_chat_pane(AppView& app, Window& window) {
    const Palette& pal = palette();
    if (app.servers.current_channel) {
        const std::int64_t c = *app.servers.current_channel;
        // An id the servers do not know leaves sc.channel null. Such a channel is not taken for
        // voice and falls through to the text column, with the fallback title.
        const ServerChannel sc = c < kFirstDmChannel ? app.servers.find_channel(c) : ServerChannel{};
        if (sc.channel && sc.channel->kind == "voice") return render_voice_stage(app, window, c);
        Element column = div("chat")
                             .col()
                             .flex1()
                             .min_w(0)
                             .h(pct(100))
                             .bg(content_background())
                             // The keys stay the chat's after a press on it, also once the
                             // picture pressed opened the lightbox over it.
                             .on_key_down([&app](KeyEvent& e) {
                                 // While something covers the chat, the key is neither acted on
                                 // nor stopped, so it goes on to other handlers.
                                 if (e.keystroke == "ctrl-f" && !chat_covered(app)) {
                                     toggle_chat_search(app);
                                     e.stop_propagation();
                                 }
                             });
        chat_file_drop(column, app);
        // Tests that a search is open, not that it has text; otherwise the bar could not appear
        // for its first letter to be typed.
        if (app.chat.chat_search_query) column.child(render_chat_search_bar(app, c));
        column.child(render_chat_header(app, c));
        // The banner is added above the history and does not replace it, so loaded messages remain
        // readable while the connection is down.
        if (!app.session.connected) column.child(render_reconnect_banner(app));
        return column.child(render_history_body(app, window, c)).child(render_composer(app, c));
    }
    // The friends page is the social view's: it takes this place when it exists.
    if (!app.servers.current_server) return div("friends-slot").col().flex1().min_w(0).h(pct(100));
    // Reached with a server chosen but no channel in it.
    return div("chat-placeholder")
        .col()
        .flex1()
        .min_w(0)
        .h(pct(100))
        .bg(content_background())
        .center()
        .gap(10)
        .child(section_header("Каналы"))
        .child(text("Выбери текстовый канал").text_size(20.8f).weight(700).color(pal.fg));
}

}  // namespace tamvex::ui
