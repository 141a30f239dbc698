/*
 * Builds the chat pane's text inputs on first use and carries out edits on the composer, the
 * message selection and the delete prompt. The composer's callbacks lead from typing to the typing
 * notice and completion, and from Enter to accepting a completion or submitting. Composer edits go
 * through composer_input(), so they work even before the widget has been drawn once.
 */
#include "app/chat_pane.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/state.h"
#include "tasks/scheduler.h"
#include "tfw/input.h"

#include <algorithm>

namespace tamvex {

// Russian plural forms depend on the last two digits: 1 and 21 take the first form, 2 and 22 the
// second, 5 the third. The teens are exceptions, so 11 and 112 also take the third.
std::string_view message_count_word(std::uint64_t n) {
    if (n % 10 == 1 && n % 100 != 11) return "сообщение";
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return "сообщения";
    return "сообщений";
}

tfw::TextInput& AppView::composer_input() {
    if (chat.composer) return *chat.composer;
    chat.composer = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::MultiLine);
    chat.composer->set_lines(1, 12);
    chat.composer->set_placeholder("Сообщение");
    // The callbacks capture this view, so it must stay at the same address for as long as the
    // input lives.
    chat.composer->on_change([this](const std::string&) {
        send_typing();
        update_autocomplete();
    });
    chat.composer->on_paste([this](const QMimeData& data) { return save_pasted_image(clipboard_entries(data)); });
    chat.composer->on_enter([this](tfw::EnterEvent& e) {
        if (e.shift) {
            // Shift+Enter is handed back as unhandled, leaving the key to the input itself instead
            // of sending.
            e.handled = false;
            return;
        }
        // An open completion claims Enter first, so choosing an entry does not also send the
        // message.
        if (chat.autocomplete)
            accept_autocomplete(chat.autocomplete->selected);
        else
            submit_composer();
    });
    return *chat.composer;
}

tfw::TextInput& AppView::forward_search_input() {
    if (chat.forward_search) return *chat.forward_search;
    chat.forward_search = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    chat.forward_search->set_placeholder("Найти канал или человека…");
    chat.forward_search->on_enter([this](tfw::EnterEvent&) { submit_forward_search(); });
    // The list filters while the user types.
    chat.forward_search->on_change([this](const std::string&) { notify(); });
    return *chat.forward_search;
}

void AppView::clear_composer() {
    composer_input().set_value("");
}

void AppView::set_composer_text_at_end(std::string_view text) {
    auto& in = composer_input();
    in.set_value(text);
    // The caret position is a byte offset, hence the size of the text and not its number of
    // characters.
    in.set_caret(text.size());
}

void AppView::replace_composer_range(std::size_t start, std::size_t end, std::string_view text) {
    auto& in = composer_input();
    in.set_selection(start, end);
    in.replace_selection(text);
}

void AppView::replace_composer_range_and_focus(std::size_t start, std::size_t end, std::string_view text) {
    replace_composer_range(start, end, text);
    composer_input().focus();
}

// With "hi" selected and "**" on both sides, the selection becomes "**hi**".
void AppView::wrap_composer_selection(std::string_view prefix, std::string_view suffix) {
    auto& in = composer_input();
    std::string wrapped(prefix);
    wrapped += in.selected_text();
    wrapped += suffix;
    in.replace_selection(wrapped);
}

void AppView::reset_composer_for_channel() {
    layers.close<PinsPanel>();
    layers.close<MessageMenu>();
    layers.close<QuickReactions>();
    chat.selected_messages = {};
    if (layers.picker_on_message) layers.picker_on_message = false;
    if (chat.edit_target) {
        // The composer is the view's own input and can be written now: the text from before the
        // edit goes back at once, so the edited message's text never reaches the next channel.
        chat.edit_target.reset();
        // A text still queued for the next frame would overwrite the one restored on the next
        // line.
        chat.pending_composer_text.reset();
        set_composer_text_at_end(chat.edit_text.value_or(std::string()));
    }
    // Cleared only after the restore above has read it.
    chat.edit_text.reset();
    chat.autocomplete.reset();
}

void AppView::toggle_message_selection(std::int64_t channel_id, std::int64_t message_id) {
    auto& sel = chat.selected_messages;
    // An unset channel never equals an id, so the first pick takes the else branch. A pick in
    // another channel also lands there and starts the selection afresh, which keeps all selected
    // ids in one channel.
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
    layers.close<MessageMenu>();
    notify();
}

// Deletes nothing itself: it opens a layer that carries the channel and ids for its button to use.
void AppView::confirm_delete_messages(std::int64_t channel_id, std::vector<std::int64_t> ids) {
    layers.close<MessageMenu>();
    DeleteConfirmation c;
    // Counted before ids is moved into the confirmation. Five ids give "Удалить 5 сообщений?",
    // while one or none gives the title without a number.
    const std::size_t n = ids.size();
    c.title = n < 2 ? std::string("Удалить сообщение?")
                    : "Удалить " + std::to_string(n) + " " + std::string(message_count_word(n)) + "?";
    c.text = "Сообщение исчезнет у всех участников — отменить нельзя.";
    c.button = "Удалить";
    c.channel_id = channel_id;
    c.ids = std::move(ids);
    layers.open(std::move(c));
    notify();
}

}  // namespace tamvex
