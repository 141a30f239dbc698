// Composer submission, editing, typing notices, completion and keys.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/chat/chat_pane.h"
#include "app/rest.h"
#include "app/layers/layer.h"
#include "app/picker/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "connection/connection.h"

#include "actions/mention_tokens.h"
#include "actions/message_send.h"
#include "emoji/emoji_lookup.h"
#include "prefs/prefs.h"
#include "tfw/input.h"
#include "util/run_mode.h"
#include "util/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

// Keystrokes closer together than this share one typing notice.
constexpr auto kTypingInterval = 3s;
constexpr std::size_t kRecentSetSize = 36;

// The reply's "message" as a record; none when it is missing or does not read.
std::optional<Message> reply_message(const Json& reply) {
    // The key is checked first because reading a missing key from a const Json is undefined
    // behavior.
    if (!reply.is_object() || !reply.contains("message")) return std::nullopt;
    auto read = message_from_json(reply["message"]);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Failed posts kept for the message that may still come for them.
constexpr std::size_t kFailedSendsKept = 16;

// The answers find their post by id, not by a kept pointer, since the list shrinks and moves while
// requests run. The end iterator means the post is settled or dropped.
std::vector<TextSend>::iterator find_text_send(AppView& view, std::uint64_t id) {
    auto& sends = view.chat.text_sends;
    return std::ranges::find_if(sends, [id](const TextSend& s) { return s.id == id; });
}

// The send failed (or its reply could not be read): the status says so and the text comes back.
void fail_text_send(AppView& view, std::uint64_t id, const ApiError& error, const std::string& sent_text,
                    bool give_back_text) {
    auto it = find_text_send(view, id);
    if (it == view.chat.text_sends.end()) return;  // its message came meanwhile: it was sent
    view.set_status_string("Не отправлено: " + error.user_text());
    // A failed post stays on the list: the server may have taken it although the answer was lost,
    // and its message can then still undo what is shown here.
    it->failed = true;
    // Read after the status is set, so it names this very text; settling later clears the status
    // only if no other has replaced it.
    it->failure_status_serial = view.status.status_serial;
    if (give_back_text && view.chat.composer) {
        const std::string now = view.chat.composer->value();
        const std::string back = composer_text_after_failed_send(sent_text, now);
        // When the composer's text would not change, nothing is recorded as given back, so a later
        // settling leaves the composer alone.
        if (back != now) {
            set_composer_text_at_end(view, back);
            it->composer_before = now;
            it->given_back = back;
        }
    }
    // Only failed posts count toward the limit, and pending ones are never dropped. Posts are
    // appended in send order, so the first failed one found is the oldest: a 17th failure drops
    // it. This may be the entry `it` points to, so `it` must not be used after this.
    auto& sends = view.chat.text_sends;
    if (std::cmp_greater(std::ranges::count_if(sends, [](const TextSend& s) { return s.failed; }),
                         kFailedSendsKept))
        sends.erase(std::ranges::find_if(sends, [](const TextSend& s) { return s.failed; }));
    view.notify();
}

// Puts a post on the list of sends and starts its request. The entry goes away through the answer,
// through the message's own arrival or through a page that holds it, whichever comes first; the
// later ones then find nothing to settle.
void start_post(AppView& v, std::int64_t channel, std::string path, Json body, std::string sent_text,
                bool give_back_text) {
    const std::uint64_t id = ++v.chat.send_serial;
    // This points into the body, so the text has to be copied into the entry before the body is
    // moved into the request below.
    const Json* content = body.is_object() && body.contains("content") ? &body["content"] : nullptr;
    // The newest id held now tells this post from older messages of the same text. With 40 as the
    // newest, an own "ok" with id 38 on a later page does not settle a new "ok", but 41 does. It
    // stays 0 when no history is held.
    std::int64_t newest = 0;
    if (auto h = v.chat.histories.find(channel); h != v.chat.histories.end())
        for (const Message& m : h->second.messages) newest = std::max(newest, m.id);
    // Listed before the request starts, so the message's event can settle the post even when it
    // overtakes the answer. A body without a text content is listed with an empty one, which no
    // message settles.
    v.chat.text_sends.push_back(
        {.id = id,
         .channel_id = channel,
         .content = content && content->is_string() ? content->get<std::string>() : "",
         .newest_known = newest});
    // The failure's status text is set here, so a send its own message settled shows none.
    run_rest(v, io::send(v.session.api, HttpMethod::Post, std::move(path), std::move(body)),
             {.ok =
                  [id, sent_text, give_back_text](AppView& view, const Json& reply) {
                      auto message = reply_message(reply);
                      auto it = find_text_send(view, id);
                      if (!message) {
                          // A reply the client cannot read says nothing of the message: not sent,
                          // unless its own message has come.
                          fail_text_send(view, id, ApiError::unreadable_reply(200), sent_text,
                                         give_back_text);
                          return;
                      }
                      // The entry may be gone already when the event came first. The message is
                      // still offered below, where one that is held is skipped.
                      if (it != view.chat.text_sends.end()) view.chat.text_sends.erase(it);
                      add_sent_message(view, std::move(*message));
                      view.notify();
                  },
              .failed =
                  [id, sent_text, give_back_text](AppView& view, const ApiError& error) {
                      fail_text_send(view, id, error, sent_text, give_back_text);
                  },
              .on_expired = OnExpired::SignOut});
}

// A failed save opens the edit again with the text the user wrote, while the composer is still in
// that channel and free; what the composer holds meanwhile becomes the text saved for after the edit.
void reopen_failed_edit(AppView& view, const EditTarget& target, const std::string& typed) {
    // An edit begun meanwhile or a switch to another channel wins over the failed one, which is
    // then not reopened.
    if (view.chat.edit_target || view.servers.current_channel != target.channel_id || !view.chat.composer)
        return;
    // Has to be saved before the last line here overwrites the composer; cancelling the reopened
    // edit brings it back.
    view.chat.edit_text = view.chat.composer->value();
    view.chat.edit_target = target;
    view.chat.reply_to.reset();
    view.chat.autocomplete.reset();
    set_composer_text_at_end(view, typed);
}

// Nothing held changes until the server answers. The composer was freed before this call, so the
// typed text travels along for a failure to put back.
void start_edit(AppView& v, std::string path, Json body, EditTarget target, std::string typed) {
    run_rest(v, io::send(v.session.api, HttpMethod::Patch, std::move(path), std::move(body)),
             {.failed_text = "Не сохранено: ",
              .ok =
                  [target](AppView& view, const Json& reply) {
                      auto message = reply_message(reply);
                      // Its event, or a later edit, came first: what followed it (a reaction, the
                      // later text) is newer than this answer.
                      const Message* held = view.chat.find_message(target.channel_id, target.message_id);
                      // Both times must be there to compare; without either one the answer is
                      // applied. If the held message was edited at 200, an answer from 200 or 150
                      // is skipped and one from 210 is applied.
                      const bool known = held && message && held->edited_at && message->edited_at &&
                                         *held->edited_at >= *message->edited_at;
                      // The id is compared too, so an answer that carries some other message
                      // changes nothing.
                      if (message && message->id == target.message_id && !known)
                          if (auto it = view.chat.histories.find(target.channel_id);
                              it != view.chat.histories.end())
                              apply_message_edit(it->second, std::move(*message));
                      view.notify();
                  },
              .failed =
                  [target, typed = std::move(typed)](AppView& view, const ApiError&) {
                      reopen_failed_edit(view, target, typed);
                      view.notify();
                  }});
}

}  // namespace

// Turns typed names into mention tokens by the names of the open channel; with no channel open
// there is no directory to read them by and the text comes back as it was.
std::string encode_mention_names(const AppView& view, std::string_view text) {
    if (!view.servers.current_channel) return std::string(text);
    return encode_mention_tokens(text, mention_directory(view.session.me, view.servers.servers, view.social.dm_list, *view.servers.current_channel));
}

// With an edit open this finishes the edit, otherwise it posts a new message. The checks that can
// turn a post down run before the composer and the reply are cleared, so a refused text stays
// where the user wrote it.
void submit_composer(AppView& view) {
    if (!view.servers.current_channel) return;
    const std::int64_t channel = *view.servers.current_channel;
    auto& in = composer_input(view);

    // An edit left open in another channel is dropped: this channel's text is never saved into it.
    if (view.chat.edit_target && view.chat.edit_target->channel_id != channel) {
        view.chat.edit_target.reset();
        view.chat.edit_text.reset();
    }
    if (view.chat.edit_target) {
        // A copy, because cancel_edit below resets the target in the view.
        const EditTarget target = *view.chat.edit_target;
        // Stays empty when the message is no longer held, which the decision has to tell apart
        // from an empty text.
        std::optional<std::string> stored;
        if (const Message* m = view.chat.find_message(target.channel_id, target.message_id)) stored = m->content;
        // Read before cancel_edit, which replaces the composer's text with the draft from before
        // the edit.
        const std::string typed = in.value();
        const auto decision = decide_edit_save(
            typed, target.message_id, stored,
            mention_directory(view.session.me, view.servers.servers, view.social.dm_list, target.channel_id));
        // The edit closes whatever was decided. A decision that is neither a deletion nor a patch
        // ends here, with the draft back and nothing sent.
        cancel_edit(view);
        if (std::holds_alternative<EditConfirmDelete>(decision)) {
            confirm_delete_messages(view, target.channel_id, {target.message_id});
        } else if (auto* patch = std::get_if<EditPatch>(&decision)) {
            start_edit(view, patch->path, patch->body, target, typed);
        }
        view.notify();
        return;
    }

    if (!may_post(channel, view.servers.servers, view.session.me.tid)) return;
    // Kept exactly as typed, since this is what a failed send gives back, not the prepared text.
    const std::string raw = in.value();
    auto prepared =
        prepare_composer_send(raw, channel, mention_directory(view.session.me, view.servers.servers, view.social.dm_list, channel),
                              view.chat.reply_to ? std::optional(view.chat.reply_to->message_id) : std::nullopt);
    if (auto* refusal = std::get_if<SendRefusal>(&prepared)) {
        // A refusal without a status is silent: nothing is sent, shown or cleared.
        if (refusal->status) view.set_status_text(*refusal->status);
        return;
    }
    auto& send = std::get<PreparedSend>(prepared);
    const auto used = emoji_in_text(trim_unicode_space(raw));
    // Counted once the post has passed the checks, and not taken back if the request fails later.
    if (!used.empty()) {
        record_emoji_use(view.prefs.prefs, used);
        queue_pref_save(view, pref::kRecentEmoji);
    }
    clear_composer(view);
    view.chat.reply_to.reset();
    // The reply keys start over from the newest state after a send, not from the message they last
    // reached.
    view.chat.message_cursor.reset();
    if (auto it = view.chat.histories.find(channel); it != view.chat.histories.end() && it->second.loaded)
        it->second.rows.scroll_to_bottom();
    // The raw text goes along with leave to put it back, as the composer was emptied for this
    // post.
    start_post(view, channel, send.path, std::move(send.body), raw, true);
    view.notify();
}

void send_message_body(AppView& view, Json body) {
    if (!view.servers.current_channel) return;
    const std::int64_t channel = *view.servers.current_channel;
    // Checked before the reply target is taken, so a refused body leaves the reply bar standing.
    if (!may_post(channel, view.servers.servers, view.session.me.tid)) return;
    if (auto taken = std::exchange(view.chat.reply_to, std::nullopt)) body["reply_to"] = taken->message_id;
    if (auto it = view.chat.histories.find(channel); it != view.chat.histories.end()) it->second.rows.scroll_to_bottom();
    // The body did not come from the composer, so there is no text to give back and a failure
    // leaves the composer as it is.
    start_post(view, channel, "/channels/" + std::to_string(channel) + "/messages", std::move(body), {},
               false);
    view.notify();
}

namespace {

// The post of that text settled by an own message with this id (0: one that just arrived).
void settle_text_send_by(AppView& view, std::int64_t channel_id, std::string_view content,
                         std::int64_t message_id) {
    auto& sends = view.chat.text_sends;
    // The first match in send order is taken, and one message settles one post: two posts of "да"
    // need two messages. Posts without text are passed over, as they would match any other message
    // without text.
    auto it = std::ranges::find_if(sends, [&](const TextSend& s) {
        return s.channel_id == channel_id && !s.content.empty() && s.content == content &&
               (message_id == 0 || message_id > s.newest_known);
    });
    if (it == sends.end()) return;
    // A pending post has shown nothing yet, so removing it is enough: a failure that arrives later
    // finds no entry and stays quiet.
    if (it->failed) {
        // Taken back only while the composer holds exactly the text given back; if the user has
        // typed since, their text stays, even with the sent text still in it.
        if (it->given_back && view.chat.composer && view.chat.composer->value() == *it->given_back)
            set_composer_text_at_end(view, it->composer_before);
        // A status set after the failure has another serial and is left standing.
        if (view.status.status_serial == it->failure_status_serial) view.status.status_text.reset();
        view.notify();
    }
    sends.erase(it);
}

}  // namespace

void settle_text_send(AppView& view, std::int64_t channel_id, std::string_view content) {
    settle_text_send_by(view, channel_id, content, 0);
}

void settle_text_sends_by_page(AppView& view, std::int64_t channel_id, const MessagesPage& page) {
    // The usual case, with no post waiting, skips the walk through the page.
    if (view.chat.text_sends.empty()) return;
    for (const Message& m : page.messages)
        if (m.author == view.session.me.tid && m.id > 0)
            settle_text_send_by(view, channel_id, m.content, m.id);
}

// The link names the service's own media host whatever host the pictures come from: every reader
// takes only that for a GIF, and draws it from its own picture host.
void send_gif(AppView& view, const GifItem& item) { send_message_body(view, gif_message_body(item)); }

void send_typing(AppView& view) {
    if (!view.servers.current_channel) return;
    const auto now = view.now();
    // A notice at 10 s silences the keys until 12.9 s; a key at 13 s sends the next one, as a gap
    // of exactly the interval passes.
    if (now - view.chat.last_typing_sent < kTypingInterval) return;
    // Noted before the checks below, so a key pressed without a connection also starts the
    // interval.
    view.chat.last_typing_sent = now;
    if (background_mode() || !view.session.connection) return;
    Json notice;
    notice["t"] = "typing";
    notice["channel_id"] = *view.servers.current_channel;
    view.session.connection->send_json(notice);
}

void begin_reply(AppView& view, std::int64_t message_id, std::string name) {
    view.chat.reply_to = ReplyTarget{message_id, std::move(name)};
    composer_input(view).focus();
    view.notify();
}

void cancel_reply(AppView& view) {
    view.chat.reply_to.reset();
    view.notify();
}

void cancel_pending_sends(AppView& view) {
    // The flag is set before the list is cleared, because afterwards nothing here could reach it.
    // Text posts are kept in another list and go on.
    for (auto& send : view.chat.pending_sends) *send.cancel = true;
    view.chat.pending_sends.clear();
    view.set_status_text("Отправка отменена");
}

void begin_edit_message(AppView& view, std::int64_t channel_id, std::int64_t message_id) {
    const Message* m = view.chat.find_message(channel_id, message_id);
    // Only the user's own messages can be edited; one that is no longer held is ignored as well.
    if (!m || m->author != view.session.me.tid) return;
    // The user edits names, not tokens; saving takes the text through the same channel's directory
    // again.
    const std::string text =
        resolve_mention_tokens(m->content, mention_directory(view.session.me, view.servers.servers, view.social.dm_list, channel_id));
    auto& in = composer_input(view);
    // Going from one edit straight to another keeps the first draft: the composer then holds the
    // first message's text, and saving that would lose what the user was writing before.
    if (!view.chat.edit_target) view.chat.edit_text = in.value();
    view.chat.edit_target = EditTarget{message_id, channel_id};
    view.chat.reply_to.reset();
    view.chat.autocomplete.reset();
    set_composer_text_at_end(view, text);
    in.focus();
    view.notify();
}

void cancel_edit(AppView& view) {
    view.chat.edit_target.reset();
    // Taking the saved draft out leaves none for a later edit to find. Without a saved draft the
    // composer ends up empty.
    set_composer_text_at_end(view, std::exchange(view.chat.edit_text, std::nullopt).value_or(std::string()));
    view.notify();
}

// Works out the completion from the composer's text and caret, and either closes the list,
// replaces a typed range by an emoji or stores a new list. It runs on every change of the text,
// including those it makes itself.
void update_autocomplete(AppView& view) {
    // Marks the list as made from the current members, so follow_members_in_completion leaves it
    // alone until they change again.
    view.chat.completion_member_changes = view.servers.member_list_changes;
    auto& in = composer_input(view);
    const std::string text = in.value();
    const auto [sel_start, sel_end] = in.selection();
    const auto source = mention_source(view.session.me, view.servers.servers, view.social.dm_list, view.servers.current_channel);
    AutocompleteInput input;
    input.text = text;
    input.caret = in.caret();
    input.selection_empty = sel_start == sel_end;
    input.skin_tone = skin_tone_pref(view.prefs.prefs);
    input.recent = recent_emoji_list(view.prefs.prefs, kRecentSetSize);
    // Points at the local source, so it holds only for this call; null means there is nobody to
    // mention here.
    input.mentions = source ? &*source : nullptr;
    auto update = compute_autocomplete(input);
    if (std::holds_alternative<AutocompleteIgnore>(update)) {
        view.chat.autocomplete.reset();
        return;
    }
    if (auto* convert = std::get_if<AutocompleteConvert>(&update)) {
        // Closed before the replacement, which runs this function again for the new text; what
        // that inner run stored is left as it is.
        view.chat.autocomplete.reset();
        const std::string emoji = convert->emoji;
        replace_composer_range(view, convert->start, convert->end, emoji);
        record_emoji_use(view.prefs.prefs, {emoji});
        queue_pref_save(view, pref::kRecentEmoji);
        view.notify();
        return;
    }
    // The result may hold no list, which closes an open one.
    view.chat.autocomplete = std::move(std::get<std::optional<AutocompleteState>>(update));
    view.notify();
}

void follow_members_in_completion(AppView& view) {
    const std::optional<AutocompleteState>& open = view.chat.autocomplete;
    // Emoji lists do not depend on the members, and an unchanged count means the list is still
    // current, so most frames stop here.
    if (!open || open->is_emoji || !view.chat.composer ||
        view.chat.completion_member_changes == view.servers.member_list_changes)
        return;
    // A member who left stayed offered until the next key, and choosing them mentioned no one.
    const std::string held = open->selected < open->items.size() ? open->items[open->selected].insert : "";
    // This replaces the list that `open` refers to, so the highlighted entry had to be copied out
    // first. It also stores the new count, so one change rebuilds the list once.
    update_autocomplete(view);
    if (std::optional<AutocompleteState>& now = view.chat.autocomplete; now && !now->is_emoji) {
        // The entry is found by its text, as its place may have moved: with the third highlighted
        // and the first gone, the highlight goes to index 1. If the highlighted one left, it goes
        // to 0.
        const auto it = std::ranges::find(now->items, held, &AutocompleteItem::insert);
        now->selected = it != now->items.end() ? std::size_t(it - now->items.begin()) : 0;
    }
}

void accept_autocomplete(AppView& view, std::size_t index) {
    // The list is taken out of the view before anything else, as the edit below runs the
    // completion and would overwrite it while it is being read.
    auto state = std::exchange(view.chat.autocomplete, std::nullopt);
    if (!state) return;
    auto& in = composer_input(view);
    auto accept = autocomplete_acceptance(*state, index, in.value());
    // When the choice no longer fits the text, the list closes and the text stays as it is.
    if (!accept) {
        view.notify();
        return;
    }
    replace_composer_range_and_focus(view, accept->start, accept->end, accept->text);
    // The edit above re-ran the completion on the new text; the popup stays closed after a choice.
    view.chat.autocomplete.reset();
    if (state->is_emoji) {
        // Read from the copy taken at the start, as the view's own list is gone by now.
        record_emoji_use(view.prefs.prefs, {state->items[index].insert});
        queue_pref_save(view, pref::kRecentEmoji);
    }
    view.notify();
}

// Collects what the key could depend on into one state, lets decide_composer_key choose, and only
// then acts. The decision changes nothing itself, so each effect of a key is found in the switch
// below.
bool handle_composer_key(AppView& view, ComposerKey key, KeyMods mods) {
    const std::string text = view.chat.composer ? view.chat.composer->value() : std::string();
    ComposerKeyState state;
    state.popup_open = view.chat.autocomplete.has_value();
    state.popup_items = view.chat.autocomplete ? view.chat.autocomplete->items.size() : 0;
    state.popup_selected = view.chat.autocomplete ? view.chat.autocomplete->selected : 0;
    state.editing = view.chat.edit_target.has_value();
    state.reply_set = view.chat.reply_to.has_value();
    state.composer_text = text;
    state.open_channel = view.servers.current_channel;
    // A history that is not loaded is left out, so the keys that walk through messages see none.
    if (view.servers.current_channel)
        if (auto it = view.chat.histories.find(*view.servers.current_channel); it != view.chat.histories.end() && it->second.loaded)
            state.history = it->second.messages;
    state.own_tid = view.session.me.tid;
    state.picker_open = find_layer<ExpressionPicker>(view.layers) != nullptr;
    state.reply_cycle = view.chat.message_cursor;
    const auto action =
        decide_composer_key(key, {.plain = mods.plain(), .ctrl = mods.ctrl, .shift = mods.shift}, state);
    using K = ComposerKeyAction::Kind;
    switch (action.kind) {
        case K::PassOn:
            return false;
        case K::Consume:
            return true;
        case K::ReplyTo: {
            const Message* m = view.chat.find_message(*view.servers.current_channel, action.message_id);
            // The key is still taken when the message is gone, so it does not fall through to the
            // input.
            if (!m) return true;
            const std::string_view display = m->display;
            // A display name of nothing but spaces would leave the reply bar blank, so the login
            // stands in for it.
            begin_reply(view, m->id,
                        std::string(trim_unicode(display).empty() ? std::string_view(m->login) : display));
            // Remembers the place reached, which the next reply key gets as reply_cycle and goes
            // on from.
            view.chat.message_cursor = action.index;
            return true;
        }
        case K::SelectCompletion:
            view.chat.autocomplete->selected = action.index;
            view.notify();
            return true;
        case K::AcceptCompletion:
            accept_autocomplete(view, action.index);
            return true;
        case K::ClosePopup:
            view.chat.autocomplete.reset();
            view.notify();
            return true;
        case K::EditMessage:
            begin_edit_message(view, *view.servers.current_channel, action.message_id);
            return true;
        case K::CaretToStart:
            composer_input(view).set_caret(0);
            return true;
        case K::CaretToEnd:
            composer_input(view).set_caret(text.size());
            return true;
        case K::CancelEdit:
            cancel_edit(view);
            return true;
        case K::ClearReply:
            view.chat.reply_to.reset();
            // The place in the cycle goes with the reply, so the next reply key starts from the
            // beginning.
            view.chat.message_cursor.reset();
            view.notify();
            return true;
    }
    return false;
}

}  // namespace tamvex
