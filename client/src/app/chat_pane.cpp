#include "app/chat_pane.h"

#include "app/app_view.h"
#include "tasks/scheduler.h"
#include "tfw/input.h"

#include <algorithm>

namespace tamvex {

const Message* find_message(const AppView& view, std::int64_t channel_id, std::int64_t message_id) {
    auto it = view.histories.find(channel_id);
    if (it == view.histories.end()) return nullptr;
    for (const auto& m : it->second.messages)
        if (m.id == message_id) return &m;
    return nullptr;
}

ChatPane::ChatPane() : last_typing_sent(ui_scheduler().now() - std::chrono::seconds(10)) {}

ChatPane::~ChatPane() = default;

AppView& ChatPane::self() {
    return static_cast<AppView&>(*this);
}

const AppView& ChatPane::self() const {
    return static_cast<const AppView&>(*this);
}

std::string_view message_count_word(std::uint64_t n) {
    if (n % 10 == 1 && n % 100 != 11) return "сообщение";
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return "сообщения";
    return "сообщений";
}

tfw::TextInput& ChatPane::composer_input() {
    if (composer) return *composer;
    composer = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::MultiLine);
    composer->set_lines(1, 12);
    composer->set_placeholder("Сообщение");
    composer->on_change([this](const std::string&) {
        send_typing();
        update_autocomplete();
    });
    composer->on_paste([this](const QMimeData& data) { return save_pasted_image(clipboard_entries(data)); });
    composer->on_enter([this](tfw::EnterEvent& e) {
        if (e.shift) {
            e.handled = false;
            return;
        }
        if (autocomplete)
            accept_autocomplete(autocomplete->selected);
        else
            submit_composer();
    });
    return *composer;
}

tfw::TextInput& ChatPane::forward_search_input() {
    if (forward_search) return *forward_search;
    forward_search = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    forward_search->on_enter([this](tfw::EnterEvent&) { submit_forward_search(); });
    return *forward_search;
}

void ChatPane::clear_composer() {
    composer_input().set_value("");
}

void ChatPane::set_composer_text_at_end(std::string_view text) {
    auto& in = composer_input();
    in.set_value(text);
    in.set_caret(text.size());
}

void ChatPane::replace_composer_range(std::size_t start, std::size_t end, std::string_view text) {
    auto& in = composer_input();
    in.set_selection(start, end);
    in.replace_selection(text);
}

void ChatPane::replace_composer_range_and_focus(std::size_t start, std::size_t end, std::string_view text) {
    replace_composer_range(start, end, text);
    composer_input().focus();
}

void ChatPane::wrap_composer_selection(std::string_view prefix, std::string_view suffix) {
    auto& in = composer_input();
    std::string wrapped(prefix);
    wrapped += in.selected_text();
    wrapped += suffix;
    in.replace_selection(wrapped);
}

void ChatPane::reset_composer_for_channel() {
    pins_panel.reset();
    message_menu_open = false;
    quick_reactions.reset();
    selected_messages = {};
    autocomplete.reset();
    if (picker_on_message) picker_on_message = false;
    if (edit_target) {
        edit_target.reset();
        pending_composer_text = edit_text.value_or(std::string());
    }
    edit_text.reset();
}

void ChatPane::toggle_message_selection(std::int64_t channel_id, std::int64_t message_id) {
    auto& sel = selected_messages;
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
    message_menu_open = false;
    self().notify();
}

void ChatPane::confirm_delete_messages(std::int64_t channel_id, std::vector<std::int64_t> ids) {
    ++layer_counter;
    message_menu_open = false;
    DeleteConfirmation c;
    const std::size_t n = ids.size();
    c.title = n < 2 ? std::string("Удалить сообщение?")
                    : "Удалить " + std::to_string(n) + " " + std::string(message_count_word(n)) + "?";
    c.text = "Сообщение исчезнет у всех участников — отменить нельзя.";
    c.button = "Удалить";
    c.channel_id = channel_id;
    c.ids = std::move(ids);
    c.layer = layer_counter;
    delete_confirmation = std::move(c);
    self().notify();
}

}  // namespace tamvex
