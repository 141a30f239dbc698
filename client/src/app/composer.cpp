// Composer submission, editing, typing notices, completion and keys.
#include "app/app_view.h"
#include "app/composer_calls.h"

#include "actions/mention_tokens.h"
#include "actions/message_send.h"
#include "emoji/emoji_lookup.h"
#include "prefs/prefs.h"
#include "tfw/input.h"

#include <cstdlib>
#include <functional>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kTypingInterval = 3s;
constexpr auto kRecentEmojiSaveDelay = 4000ms;
constexpr std::size_t kRecentSetSize = 36;

// On success `error` is null and `message` is the reply's "message" as a record (none when it is
// missing or does not read).
using ApplyMessageReply =
    std::function<void(AppView&, std::optional<Message> message, const ApiError* error)>;

// Sends one message request and hands its outcome to `apply` on the view, if the view is still there.
UiTask message_call_task(std::weak_ptr<AppView> weak, ApiClient api, HttpMethod method, std::string path,
                         Json body, ApplyMessageReply apply) {
    // The coroutine takes its parameters by value, because the task is detached and the caller's
    // variables are gone by the time the reply arrives.
    auto call = chat_io::send(api, method, std::move(path), std::move(body));
    auto result = co_await std::move(call);
    // Holding only a weak pointer across the wait lets the view be destroyed while the request
    // runs. In that case the reply is dropped and apply never runs.
    auto view = weak.lock();
    if (!view || !result) co_return;
    // Two layers are checked: an empty result means the call gave no outcome at all, while a
    // result without a value carries an ApiError. The error pointer given to apply points into
    // this frame, so apply must not keep it.
    if (!result->has_value()) {
        apply(*view, std::nullopt, &result->error());
        co_return;
    }
    const Json& reply = **result;
    std::optional<Message> message;
    // A reply with no readable message still counts as success, so apply must handle a null error
    // together with no message.
    if (reply.is_object() && reply.contains("message"))
        if (auto read = message_from_json(reply["message"])) message = std::move(*read);
    apply(*view, std::move(message), nullptr);
}

// Posts the message and detaches the task. On failure, give_back_text decides whether sent_text is
// offered back to the composer; submit_composer passes true with the raw text, send_message_body
// passes false with an empty one.
void start_post(AppView& v, std::string path, Json body, std::string sent_text, bool give_back_text) {
    auto apply = [sent_text = std::move(sent_text), give_back_text](
                     AppView& view, std::optional<Message> message, const ApiError* error) {
        if (!error) {
            if (message) view.upsert_message(std::move(*message));
        } else if (error->is_session_expired() && give_back_text) {
            view.expire_session();
            return;
        } else {
            if (give_back_text && view.composer) {
                // The user may have typed something new while the request ran, so the text to
                // restore is worked out from both the sent text and the current one. The composer
                // is written only when that differs, which leaves its text and caret alone
                // otherwise.
                const std::string now = view.composer->value();
                const std::string back = composer_text_after_failed_send(sent_text, now);
                if (back != now) view.set_composer_text_at_end(back);
            }
            view.set_status_text("Не отправлено: " + error->user_text());
        }
        view.notify();
    };
    message_call_task(v.weak_from_this(), v.api, HttpMethod::Post, std::move(path), std::move(body),
                      std::move(apply))
        .detach();
}

// Sends the edit and applies it only after the server accepts it; until then the history keeps
// showing the old content.
void start_edit(AppView& v, std::string path, Json body, std::int64_t channel_id, std::int64_t message_id) {
    auto apply = [channel_id, message_id](AppView& view, std::optional<Message> message,
                                          const ApiError* error) {
        if (error) {
            view.set_status_text("Не сохранено: " + error->user_text());
        } else if (message && message->id == message_id) {
            if (auto it = view.histories.find(channel_id); it != view.histories.end())
                apply_message_edit(it->second, std::move(*message));
        }
        view.notify();
    };
    message_call_task(v.weak_from_this(), v.api, HttpMethod::Patch, std::move(path), std::move(body),
                      std::move(apply))
        .detach();
}

bool typing_suppressed() {
    // The environment is read once, on the first call, so a later change has no effect. Only the
    // presence of the variable counts, not its value.
    static const bool suppressed = std::getenv("TAMVEX_NATIVE_BG") != nullptr;
    return suppressed;
}

}  // namespace

// Mention names are resolved against the directory of the open channel, so with no channel open
// the text comes back unchanged.
std::string ChatPane::encode_mention_names(std::string_view text) const {
    const AppView& v = self();
    if (!v.current_channel) return std::string(text);
    return encode_mention_tokens(text, mention_directory(v.me, v.servers, v.dm_list, *v.current_channel));
}

// Serves both saving an edit and sending a new message. An edit in progress takes precedence and
// returns before any of the sending steps.
void ChatPane::submit_composer() {
    AppView& v = self();
    if (!v.current_channel) return;
    const std::int64_t channel = *v.current_channel;
    auto& in = composer_input();

    if (edit_target) {
        // Copied because cancel_edit below resets edit_target, while the channel and message ids
        // are still needed afterwards.
        const EditTarget target = *edit_target;
        std::optional<std::string> stored;
        // Stays empty when the message is no longer found, and decide_edit_save is given that
        // absence to deal with.
        if (const Message* m = find_message(v, target.channel_id, target.message_id)) stored = m->content;
        const auto decision =
            decide_edit_save(in.value(), target.message_id, stored,
                             mention_directory(v.me, v.servers, v.dm_list, target.channel_id));
        // Must come after the decision, since it replaces the edited text in the composer with the
        // draft that was set aside. Whatever was decided, the edit mode ends here.
        cancel_edit();
        // The remaining outcomes of the decision send nothing, so only a deletion to confirm or a
        // patch needs handling.
        if (std::holds_alternative<EditConfirmDelete>(decision)) {
            confirm_delete_messages(target.channel_id, {target.message_id});
        } else if (auto* patch = std::get_if<EditPatch>(&decision)) {
            start_edit(v, patch->path, patch->body, target.channel_id, target.message_id);
        }
        v.notify();
        return;
    }

    if (!may_post(channel, v.servers, v.me.tid)) return;
    const std::string raw = in.value();
    auto prepared =
        prepare_composer_send(raw, channel, mention_directory(v.me, v.servers, v.dm_list, channel),
                              reply_to ? std::optional(reply_to->message_id) : std::nullopt);
    // A refusal returns before anything is cleared, so the text and the reply target stay for
    // another try. Some refusals carry no status and pass silently.
    if (auto* refusal = std::get_if<SendRefusal>(&prepared)) {
        if (refusal->status) v.set_status_text(*refusal->status);
        return;
    }
    auto& send = std::get<PreparedSend>(prepared);
    // Usage is counted from the text as typed, and only once the send has been accepted locally; a
    // refused text does not change the recent emoji.
    const auto used = emoji_in_text(trim_unicode_space(raw));
    if (!used.empty()) {
        record_emoji_use(v.prefs, used);
        v.queue_pref_save({"expr", "recent"}, kRecentEmojiSaveDelay);
    }
    // The composer empties without waiting for the server. The raw copy taken earlier goes to
    // start_post, which can put it back if the request fails.
    clear_composer();
    reply_to.reset();
    message_cursor.reset();
    if (auto it = v.histories.find(channel); it != v.histories.end() && it->second.loaded)
        it->second.rows.scroll_to_bottom();
    start_post(v, send.path, std::move(send.body), raw, true);
    v.notify();
}

// Posts a ready body, such as a GIF, without touching the text in the composer.
void ChatPane::send_message_body(Json body) {
    AppView& v = self();
    if (!v.current_channel) return;
    const std::int64_t channel = *v.current_channel;
    if (!may_post(channel, v.servers, v.me.tid)) return;
    // The reply target is taken only after the channel and permission checks, so a refused send
    // keeps it. Emptying it here stops the next message from replying to the same one.
    if (auto taken = std::exchange(reply_to, std::nullopt)) body["reply_to"] = taken->message_id;
    if (auto it = v.histories.find(channel); it != v.histories.end()) it->second.rows.scroll_to_bottom();
    start_post(v, "/channels/" + std::to_string(channel) + "/messages", std::move(body), {}, false);
    v.notify();
}

void ChatPane::send_gif(const GifItem& item) {
    send_message_body(gif_message_body(item, gif_media_host));
}

void ChatPane::send_typing() {
    AppView& v = self();
    if (!v.current_channel) return;
    const auto now = v.now();
    // With the 3 s interval, after a call passes at 10 s, one at 12.9 s returns here and one at 13
    // s passes again.
    if (now - last_typing_sent < kTypingInterval) return;
    // Stamped before the connection check, so an attempt made without a connection also uses up
    // the interval.
    last_typing_sent = now;
    if (typing_suppressed() || !v.connection) return;
    Json notice;
    notice["t"] = "typing";
    notice["channel_id"] = *v.current_channel;
    v.connection->send_json(notice);
}

void ChatPane::begin_reply(std::int64_t message_id, std::string name) {
    reply_to = ReplyTarget{message_id, std::move(name)};
    composer_input().focus();
    self().notify();
}

void ChatPane::cancel_pending_sends() {
    // Each flag is raised through its pointer before the list is cleared, because clearing removes
    // this pane's way to reach them.
    for (auto& send : pending_sends) *send.cancel = true;
    pending_sends.clear();
    self().set_status_text("Отправка отменена");
}

// Loads one of the user's own messages into the composer; a missing message or one by another
// author is ignored. The stored mention tokens are turned into names for editing.
void ChatPane::begin_edit_message(std::int64_t channel_id, std::int64_t message_id) {
    AppView& v = self();
    const Message* m = find_message(v, channel_id, message_id);
    if (!m || m->author != v.me.tid) return;
    const std::string text =
        resolve_mention_tokens(m->content, mention_directory(v.me, v.servers, v.dm_list, channel_id));
    auto& in = composer_input();
    // The draft is saved only when no edit is running. Moving from editing one message straight to
    // another would otherwise overwrite the draft with the first message's text. This check must
    // precede setting edit_target.
    if (!edit_target) edit_text = in.value();
    edit_target = EditTarget{message_id, channel_id};
    reply_to.reset();
    autocomplete.reset();
    set_composer_text_at_end(text);
    in.focus();
    v.notify();
}

void ChatPane::cancel_edit() {
    edit_target.reset();
    // The exchange empties edit_text before the composer is written, so the draft is restored
    // once. Without a saved draft the composer becomes empty.
    set_composer_text_at_end(std::exchange(edit_text, std::nullopt).value_or(std::string()));
    self().notify();
}

void ChatPane::update_autocomplete() {
    AppView& v = self();
    auto& in = composer_input();
    const std::string text = in.value();
    const auto [sel_start, sel_end] = in.selection();
    const auto source = mention_source(v.me, v.servers, v.dm_list, v.current_channel);
    AutocompleteInput input;
    input.text = text;
    input.caret = in.caret();
    input.selection_empty = sel_start == sel_end;
    input.skin_tone = skin_tone_pref(v.prefs);
    input.recent = recent_emoji_list(v.prefs, kRecentSetSize);
    // The input borrows the mention source by pointer, so source has to outlive the
    // compute_autocomplete call.
    input.mentions = source ? &*source : nullptr;
    auto update = compute_autocomplete(input);
    if (std::holds_alternative<AutocompleteIgnore>(update)) {
        autocomplete.reset();
        return;
    }
    // A conversion replaces the typed range with the emoji directly, without showing a popup, and
    // counts as a use of that emoji.
    if (auto* convert = std::get_if<AutocompleteConvert>(&update)) {
        autocomplete.reset();
        const std::string emoji = convert->emoji;
        replace_composer_range(convert->start, convert->end, emoji);
        record_emoji_use(v.prefs, {emoji});
        v.queue_pref_save({"expr", "recent"}, kRecentEmojiSaveDelay);
        v.notify();
        return;
    }
    // The remaining alternative is itself optional: a state opens or refreshes the popup, an empty
    // one closes it.
    autocomplete = std::move(std::get<std::optional<AutocompleteState>>(update));
    v.notify();
}

void ChatPane::accept_autocomplete(std::size_t index) {
    // Moved into a local because the replacement below re-runs completion and may overwrite the
    // member, while the chosen item is still read afterwards.
    auto state = std::exchange(autocomplete, std::nullopt);
    if (!state) return;
    auto& in = composer_input();
    auto accept = autocomplete_acceptance(*state, index, in.value());
    if (!accept) {
        self().notify();
        return;
    }
    replace_composer_range_and_focus(accept->start, accept->end, accept->text);
    // The edit above re-ran the completion on the new text; the popup stays closed after a choice.
    autocomplete.reset();
    if (state->is_emoji) {
        record_emoji_use(self().prefs, {state->items[index].insert});
        self().queue_pref_save({"expr", "recent"}, kRecentEmojiSaveDelay);
    }
    self().notify();
}

// Collects the pane's state, lets decide_composer_key choose and carries out the choice. True
// means the key was consumed; false leaves it to the caller.
bool ChatPane::handle_composer_key(ComposerKey key, KeyMods mods) {
    AppView& v = self();
    const std::string text = composer ? composer->value() : std::string();
    ComposerKeyState state;
    state.popup_open = autocomplete.has_value();
    state.popup_items = autocomplete ? autocomplete->items.size() : 0;
    state.popup_selected = autocomplete ? autocomplete->selected : 0;
    state.editing = edit_target.has_value();
    state.reply_set = reply_to.has_value();
    state.composer_text = text;
    state.open_channel = v.current_channel;
    // An unloaded history is not handed over, so the decision sees the default value of
    // state.history, just as with no channel open.
    if (v.current_channel)
        if (auto it = v.histories.find(*v.current_channel); it != v.histories.end() && it->second.loaded)
            state.history = it->second.messages;
    state.own_tid = v.me.tid;
    const auto action = decide_composer_key(key, mods.plain(), mods.shift, state);
    using K = ComposerKeyAction::Kind;
    switch (action.kind) {
        case K::PassOn:
            return false;
        case K::SelectCompletion:
            autocomplete->selected = action.index;
            v.notify();
            return true;
        case K::AcceptCompletion:
            accept_autocomplete(action.index);
            return true;
        case K::ClosePopup:
            autocomplete.reset();
            v.notify();
            return true;
        case K::EditMessage:
            begin_edit_message(*v.current_channel, action.message_id);
            return true;
        case K::CaretToStart:
            composer_input().set_caret(0);
            return true;
        case K::CaretToEnd:
            // The caret position is the string's size in bytes, not a count of visible characters,
            // which matters for Cyrillic text and emoji.
            composer_input().set_caret(text.size());
            return true;
        case K::CancelEdit:
            cancel_edit();
            return true;
        case K::ClearReply:
            reply_to.reset();
            message_cursor.reset();
            v.notify();
            return true;
    }
    return false;
}

}  // namespace tamvex
