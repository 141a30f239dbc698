/*
 * Makes the chat's text inputs on first use and ties the composer's typing, paste and Enter to the
 * send and completion code. The inputs live in the view's chat state and their handlers capture
 * the view by reference, so the view must outlive them. Whole-text writes go through
 * set_composer_value, whose flag keeps the change handler from sending a typing notice, while
 * range edits go straight to the input and count as typing. The rest keeps the search, the message
 * selection and an open edit from leaking into another channel, and asks before messages are
 * deleted.
 */
#include "app/chat/chat_pane.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/servers/state.h"
#include "tasks/scheduler.h"
#include "tfw/input.h"

#include <algorithm>
#include <utility>

namespace tamvex {

// The last digit picks the form and the last two take out the teens: 1 and 21 give "сообщение", 3
// and 22 give "сообщения", while 0, 5, 11, 12 and 111 give "сообщений".
std::string_view message_count_word(std::uint64_t n) {
    if (n % 10 == 1 && n % 100 != 11) return "сообщение";
    // Testing for less than 12 is enough at the low end: 10 and 11 end in 0 and 1, so the
    // last-digit test has turned them away already.
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return "сообщения";
    return "сообщений";
}

std::string delete_messages_title(std::size_t n) {
    // The singular title carries no number, and a count of zero gets it too.
    return n < 2 ? std::string("Удалить сообщение?")
                 : "Удалить " + std::to_string(n) + " " + std::string(message_count_word(n)) + "?";
}

tfw::TextInput& composer_input(AppView& view) {
    // Handlers are attached only when the input is made, so later calls return the same input
    // without hooking it up twice.
    if (view.chat.composer) return *view.chat.composer;
    view.chat.composer = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::MultiLine);
    view.chat.composer->set_lines(1, 12);
    view.chat.composer->set_placeholder("Сообщение");
    view.chat.composer->on_change([&view](const std::string&) {
        // A text put in by the program is no typing by the user, so no notice goes out for it; the
        // completion follows the text either way.
        if (!view.chat.composer_set_by_program) send_typing(view);
        update_autocomplete(view);
    });
    view.chat.composer->on_paste([&view](const QMimeData& data) { return save_pasted_image(view, clipboard_entries(data)); });
    view.chat.composer->on_enter([&view](tfw::EnterEvent& e) {
        // Shift+Enter is left unhandled, so the input deals with the key itself and nothing is
        // sent.
        if (e.shift) {
            e.handled = false;
            return;
        }
        // An open completion list has the first claim on Enter; otherwise choosing an entry would
        // send the half-typed text.
        if (view.chat.autocomplete)
            accept_autocomplete(view, view.chat.autocomplete->selected);
        else
            submit_composer(view);
    });
    return *view.chat.composer;
}

tfw::TextInput& forward_search_input(AppView& view) {
    if (view.chat.forward_search) return *view.chat.forward_search;
    view.chat.forward_search = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    view.chat.forward_search->set_placeholder("Найти канал или человека…");
    view.chat.forward_search->on_enter([&view](tfw::EnterEvent&) { submit_forward_search(view); });
    // The list filters while the user types.
    view.chat.forward_search->on_change([&view](const std::string&) { view.notify(); });
    return *view.chat.forward_search;
}

tfw::TextInput& chat_search_input(AppView& view) {
    if (view.chat.chat_search) return *view.chat.chat_search;
    view.chat.chat_search = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    view.chat.chat_search->set_placeholder("Поиск по чату…");
    view.chat.chat_search->on_change([&view](const std::string& value) {
        // The query is written only while the search is open: clearing the input on close also
        // lands here, and an unconditional write would open the search again.
        if (view.chat.chat_search_query) view.chat.chat_search_query = value;
        view.notify();
    });
    return *view.chat.chat_search;
}

void toggle_chat_search(AppView& view) {
    tfw::TextInput& in = chat_search_input(view);
    if (view.chat.chat_search_query) {
        // The query goes before the text, so the change handler run by the clearing finds the
        // search closed already.
        view.chat.chat_search_query.reset();
        in.set_value("");
        composer_input(view).focus();
    } else {
        view.chat.chat_search_query = in.value();
        in.focus();
    }
    view.notify();
}

void close_chat_search(AppView& view) {
    if (!view.chat.chat_search_query) return;
    view.chat.chat_search_query.reset();
    // The field is read directly, not through chat_search_input, so closing never makes an input
    // only to empty it.
    if (view.chat.chat_search) view.chat.chat_search->set_value("");
    view.notify();
}

bool chat_column_open(const AppView& view) {
    const auto& c = view.servers.current_channel;
    if (!c) return false;
    // Ids from kFirstDmChannel up are direct messages and belong to no server, so they need no
    // lookup.
    if (*c >= kFirstDmChannel) return true;
    const ServerChannel sc = view.servers.find_channel(*c);
    // A channel that no server lists still counts as having a chat column; only a known voice
    // channel does not.
    return !sc.channel || sc.channel->kind != "voice";
}

bool chat_covered(const AppView& view) {
    return view.servers.editor || !view.layers.in_draw_order(LayerGroup::Modal).empty();
}

void make_chat_inputs(AppView& view) {
    (void)composer_input(view);
    (void)forward_search_input(view);
    (void)chat_search_input(view);
}

void set_composer_value(AppView& view, std::string_view text) {
    auto& in = composer_input(view);
    // The old flag is put back instead of plain false, so a write nested inside another one does
    // not end the outer one's protection early.
    const bool was = std::exchange(view.chat.composer_set_by_program, true);
    in.set_value(text);
    view.chat.composer_set_by_program = was;
}

void clear_composer(AppView& view) {
    set_composer_value(view, "");
}

void set_composer_text_at_end(AppView& view, std::string_view text) {
    set_composer_value(view, text);
    // The caret goes to the length in bytes, not in letters: "да" gives 4.
    composer_input(view).set_caret(text.size());
}

void replace_composer_range(AppView& view, std::size_t start, std::size_t end, std::string_view text) {
    auto& in = composer_input(view);
    // The program flag is not set here, so the change handler treats the edit as typing: the
    // completion runs again on the new text before this returns.
    in.set_selection(start, end);
    in.replace_selection(text);
}

void replace_composer_range_and_focus(AppView& view, std::size_t start, std::size_t end, std::string_view text) {
    replace_composer_range(view, start, end, text);
    composer_input(view).focus();
}

void wrap_composer_selection(AppView& view, std::string_view prefix, std::string_view suffix) {
    auto& in = composer_input(view);
    std::string wrapped(prefix);
    // With nothing selected only the prefix and suffix go in; with "**" on both sides, "да"
    // becomes "**да**".
    wrapped += in.selected_text();
    wrapped += suffix;
    in.replace_selection(wrapped);
}

void reset_composer_for_channel(AppView& view) {
    close_layer<PinsPanel>(view.layers);
    close_layer<MessageMenu>(view.layers);
    close_layer<QuickReactions>(view.layers);
    view.chat.selected_messages = {};
    // Only a picker opened for a message is closed, as that message stays behind in the old
    // channel; one opened from elsewhere stays.
    if (const ExpressionPicker* picker = find_layer<ExpressionPicker>(view.layers);
        picker && picker->anchor.kind == PickerAnchor::Kind::Message)
        close_expression_picker(view, false);
    if (view.chat.edit_target) {
        // The composer is the view's own input and can be written now: the text from before the
        // edit goes back at once, so the edited message's text never reaches the next channel.
        view.chat.edit_target.reset();
        view.chat.pending_composer_text.reset();
        set_composer_text_at_end(view, view.chat.edit_text.value_or(std::string()));
    }
    view.chat.edit_text.reset();
    // Cleared after the text is put back, since that write runs the completion and may have opened
    // a list.
    view.chat.autocomplete.reset();
}

void toggle_message_selection(AppView& view, std::int64_t channel_id, std::int64_t message_id) {
    auto& sel = view.chat.selected_messages;
    // A selection holds messages of one channel only. With 5 and 7 selected, toggling 7 leaves 5;
    // toggling 9 in another channel drops both and leaves 9.
    if (sel.channel_id == channel_id) {
        auto it = std::find(sel.ids.begin(), sel.ids.end(), message_id);
        if (it != sel.ids.end())
            sel.ids.erase(it);
        else
            sel.ids.push_back(message_id);
    } else {
        sel.channel_id = channel_id;
        sel.ids = {message_id};
    }
    close_layer<MessageMenu>(view.layers);
    view.notify();
}

void confirm_delete_messages(AppView& view, std::int64_t channel_id, std::vector<std::int64_t> ids) {
    close_layer<MessageMenu>(view.layers);
    DeleteConfirmation c;
    // The count is read here, before the ids are moved into the confirmation below.
    c.title = delete_messages_title(ids.size());
    c.text = "Сообщение исчезнет у всех участников — отменить нельзя.";
    c.button = "Удалить";
    c.channel_id = channel_id;
    c.ids = std::move(ids);
    // A server channel can go with its messages, a conversation's cannot.
    if (channel_id < kFirstDmChannel)
        c.target_there = [channel_id](const AppView& v) {
            // Looks the channel up again by its id, as a pointer kept from now could dangle once
            // the server list changes.
            return v.servers.find_channel(channel_id).channel != nullptr;
        };
    open_layer(view.layers, std::move(c));
    view.notify();
}

}  // namespace tamvex
