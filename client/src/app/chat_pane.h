#pragma once

// The composer and message-command half of the application view: its fields and the commands
// the chat pane runs. `AppView` derives from it, so every field and command reads as the view's own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "actions/attachment_send.h"
#include "actions/autocomplete.h"
#include "actions/composer_keys.h"
#include "actions/picker_send.h"
#include "net/upload.h"
#include "platform/file_dialog/file_dialog.h"
#include "records/message.h"

class QMimeData;

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;

// A loaded message of a channel's history, or null.
const Message* find_message(const AppView& view, std::int64_t channel_id, std::int64_t message_id);

struct ReplyTarget {
    std::int64_t message_id = 0;
    std::string name;  // the quoted author as the reply bar shows it
};

struct EditTarget {
    std::int64_t message_id = 0;
    std::int64_t channel_id = 0;
};

struct PendingSend {
    std::string label;
    std::shared_ptr<bool> cancel;
    std::uint64_t id = 0;
    std::int64_t channel_id = 0;
    SendPhase phase = SendPhase::Uploading;
};

struct MessageSelection {
    std::optional<std::int64_t> channel_id;
    std::vector<std::int64_t> ids;  // in the order they were selected
};

struct LastClick {
    std::int64_t message_id = 0;
    std::optional<std::chrono::steady_clock::time_point> at;
};

struct AnchorBox {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const AnchorBox&, const AnchorBox&) = default;
};

struct QuickReactions {
    AnchorBox anchor;
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
};

struct ForwardDialog {
    std::vector<std::int64_t> ids;  // as received when the dialog opened
    std::int64_t source_channel = 0;
    std::uint64_t layer = 0;
    bool sending = false;
};

struct ImageMenu {
    std::string url;
    std::string file_name;
};

// The open pinned-messages panel.
struct PinsPanel {
    std::int64_t channel_id = 0;
    std::vector<Message> messages;  // most recently pinned first
    std::optional<std::string> error;
    bool loading = false;
};

// One entry of a paste, in clipboard order.
struct ClipboardText {
    std::string text;
};
struct ClipboardPicture {
    std::string bytes;
    std::string format;  // "png", "jpeg", "webp", ...
};
struct ClipboardPaths {
    std::vector<std::string> paths;
};
using ClipboardEntry = std::variant<ClipboardText, ClipboardPicture, ClipboardPaths>;

// A paste's entries: its local file paths, one picture (its own bytes when the clipboard offers
// an encoded image, else a PNG of it) and its text.
std::vector<ClipboardEntry> clipboard_entries(const QMimeData& data);

// The delete confirmation: the texts it shows and what its button deletes.
struct DeleteConfirmation {
    std::string title;
    std::string text;
    std::string button;
    std::int64_t channel_id = 0;
    std::vector<std::int64_t> ids;
    std::uint64_t layer = 0;
};

// Key-down modifiers as the composer reports them.
struct KeyMods {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    bool plain() const { return !ctrl && !alt && !shift && !meta; }
};

// "сообщение", "сообщения" or "сообщений" for a count.
std::string_view message_count_word(std::uint64_t n);

struct ChatPane {
    // Composer: multi-line, 1 to 12 rows, placeholder "Сообщение". Made on first use, since it
    // is a widget and needs the application object.
    std::unique_ptr<tfw::TextInput> composer;
    std::optional<ReplyTarget> reply_to;
    std::optional<EditTarget> edit_target;
    std::optional<std::string> edit_text;
    // Put into the composer by the next frame (the channel reset cannot write the input).
    std::optional<std::string> pending_composer_text;
    std::vector<PendingSend> pending_sends;
    std::optional<AutocompleteState> autocomplete;
    std::optional<std::size_t> message_cursor;
    MessageSelection selected_messages;
    // Ten seconds before construction, so the first keystroke may send at once.
    std::chrono::steady_clock::time_point last_typing_sent;
    LastClick last_click;
    std::optional<QuickReactions> quick_reactions;
    std::optional<ForwardDialog> forward_dialog;
    std::optional<DeleteConfirmation> delete_confirmation;
    std::optional<ImageMenu> image_menu;
    std::uint64_t send_serial = 0;
    // Layers opened by the chat pane take the next number.
    std::uint64_t layer_counter = 0;
    // Whether the message menu and a message-anchored picker are open (the frame draws them).
    bool message_menu_open = false;
    bool picker_on_message = false;
    std::optional<PinsPanel> pins_panel;
    // When a click outside closed the panel: the header button ignores a press right after it.
    std::optional<std::chrono::steady_clock::time_point> pins_closed_outside_at;
    // The forward dialog's search, made on first use like the composer.
    std::unique_ptr<tfw::TextInput> forward_search;
    // The open-file dialog of the attach button; the program entry sets the system's one.
    FilePicker pick_files;
    std::string gif_media_host{kGifMediaHost};

    tfw::TextInput& forward_search_input();

    tfw::TextInput& composer_input();

    // Composer text edits.
    void clear_composer();
    void set_composer_text_at_end(std::string_view text);
    void replace_composer_range(std::size_t start, std::size_t end, std::string_view text);
    void replace_composer_range_and_focus(std::size_t start, std::size_t end, std::string_view text);
    void wrap_composer_selection(std::string_view prefix, std::string_view suffix);

    // Submission and typing.
    void submit_composer();
    std::string encode_mention_names(std::string_view text) const;
    void send_typing();
    void begin_reply(std::int64_t message_id, std::string name);
    void cancel_pending_sends();
    void send_message_body(nlohmann::ordered_json body);

    // Editing.
    void begin_edit_message(std::int64_t channel_id, std::int64_t message_id);
    void cancel_edit();

    // Files.
    void attach_files(std::int64_t channel_id, std::vector<UploadFile> files);
    void set_send_phase(std::uint64_t id, SendPhase phase);
    void show_scan_notices(const std::vector<std::string>& notices);
    void finish_attachment_send(std::uint64_t id, std::optional<std::int64_t> reply_taken,
                                SendOutcome outcome);
    void send_files_now(std::vector<std::string> paths);
    // Reads the files off the UI thread, then sends them to that channel.
    void read_and_send_files(std::int64_t channel_id, std::vector<std::string> paths);
    void open_attach_dialog();
    // The composer's paste hook: true when the paste carried pictures or paths (no text goes in).
    bool save_pasted_image(std::vector<ClipboardEntry> entries);
    void apply_read_files(std::vector<std::string> errors, std::vector<UploadFile> files,
                          std::int64_t channel_id);

    // Completion and keys.
    void update_autocomplete();
    void accept_autocomplete(std::size_t index);
    // Whether the key was taken (the event stops).
    bool handle_composer_key(ComposerKey key, KeyMods mods);
    // Clears what belongs to the channel being left; the open-channel code calls it.
    void reset_composer_for_channel();

    // Selection, deletion, forwarding.
    void toggle_message_selection(std::int64_t channel_id, std::int64_t message_id);
    void confirm_delete_messages(std::int64_t channel_id, std::vector<std::int64_t> ids);
    void delete_messages(std::int64_t channel_id, std::vector<std::int64_t> ids);
    void open_forward_dialog(std::int64_t source_channel, std::vector<std::int64_t> ids);
    void send_forward(std::int64_t target_channel, std::string target_title);
    void submit_forward_search();

    // Picker tiles.
    void send_gif(const GifItem& item);

    // Jump to a message, paging back through the history as far as needed.
    void jump_to_message(std::int64_t channel_id, std::int64_t message_id);
    bool reveal_loaded_message(std::int64_t channel_id, std::int64_t message_id);

    // Pins.
    void set_message_pinned(std::int64_t channel_id, std::int64_t message_id);
    void load_pins(std::int64_t channel_id);
    // The chat header's pins button.
    void toggle_pins_panel();
    void close_pins_panel(bool by_outside_click);
    // A pin changed in a channel (own reply or server event): an open panel of it reloads.
    void pins_changed(std::int64_t channel_id);

    // The image menu's items.
    void copy_image(std::string url);
    void save_image(std::string url, std::string file_name);

    // Reactions and presence.
    void toggle_reaction(std::int64_t message_id, std::string emoji, bool on);
    void react_with_emoji(std::int64_t channel_id, std::int64_t message_id, std::string emoji);
    void quick_react_on_double_click(std::int64_t channel_id, std::int64_t message_id);
    static AnchorBox add_reaction_anchor(float click_x, float click_y);
    void set_presence_status(std::string status);

  protected:
    ChatPane();
    ~ChatPane();
    AppView& self();
    const AppView& self() const;
};

}  // namespace tamvex
