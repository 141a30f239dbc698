#pragma once

// The dialogs, menus and popups open over the main window: one stack of layers, each with its
// state and an id taken when it opens. What each kind is (where it draws, what Escape and an
// outside press do to it) is one table in layers.cpp.

#include "app/picker/anchor.h"
#include "app/servers/dialogs.h"
#include "app/view_types.h"
#include "ctx_menu/menu_model.h"
#include "records/message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tamvex {

struct AppView;
struct SettingsState;

struct AnchorBox {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const AnchorBox&, const AnchorBox&) = default;
};

// The settings window, open at a section index, with its inputs and page state (null when a
// test opens the bare window).
struct SettingsWindow {
    std::uint8_t section = 0;
    std::shared_ptr<SettingsState> state;
};

struct QuickReactions {
    AnchorBox anchor;
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
};

// How the message menu was opened: at the pointer (a right click) or from a row's button.
enum class MenuOpenedBy : std::uint8_t { Pointer = 0, Button = 1 };

struct MessageMenu {
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
    float x = 0, y = 0;  // the pointer of the click that opened it
    MenuOpenedBy by = MenuOpenedBy::Pointer;
    AnchorBox button;  // with `Button`: the box standing for the button
};

// The open pinned-messages panel.
struct PinsPanel {
    std::int64_t channel_id = 0;
    std::vector<Message> messages;  // most recently pinned first
    std::optional<std::string> error;
    bool loading = false;
};

struct ForwardDialog {
    std::vector<std::int64_t> ids;  // as received when the dialog opened
    std::int64_t source_channel = 0;
    bool sending = false;
};

// The confirmation: the texts it shows and what its button runs: the messages it deletes, or
// `action` when another command asked for it (leaving a server, deleting a channel: run once,
// released unrun when dropped).
struct DeleteConfirmation {
    std::string title;
    std::string text;
    std::string button;
    std::int64_t channel_id = 0;
    std::vector<std::int64_t> ids;
    std::function<void(AppView&)> action;
};

struct ImageMenu {
    std::string url;
    std::string file_name;
    float x = 0, y = 0;  // where the right press was
};

// The composer's formatting menu, at the point of the right press that opened it.
struct MarkdownMenu {
    float x = 0, y = 0;
};

// The own-status popup above the sidebar's own-user box.
struct StatusPopup {};

// The open context menu; its rows and anchor are `LayerStack::context_menus`.
struct ContextMenuLayer {};

// The per-user volume mixer of the voice channel it was opened for; it closes by itself when the
// user is no longer in that channel.
struct VoiceMixer {
    std::int64_t channel_id = 0;
};

// One picture shown large over the window; `url` is the full address (it may carry the token).
struct Lightbox {
    std::string url;
};

}  // namespace tamvex

class QImage;

namespace tamvex {

class WindowThumbnailJob;

// The screen-share picker: the windows listed when it opened (filled once the worker answers),
// the thumbnails so far, the quality its tiles use, and the thumbnail job it owns (joined when the
// picker goes).
struct StreamPicker {
    struct Window {
        std::string title;
        std::uint64_t handle = 0;
    };
    std::vector<Window> windows;
    bool listing = true;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const QImage>>> thumbnails;
    bool hd = true;
    std::shared_ptr<WindowThumbnailJob> job;
    const QImage* thumbnail(std::uint64_t handle) const {
        for (const auto& [h, image] : thumbnails)
            if (h == handle) return image.get();
        return nullptr;
    }
};

// The friend-name prompt: whose name it sets, that user's own shown name (also the input's
// placeholder) and the friend name stored when it opened.
struct FriendNickPrompt {
    std::string user_id;
    std::string label;
    std::string old_nick;
};
struct CustomStatusPrompt {};
struct BugReportPrompt {};

// The prompt dialog ("pr"): one of the three at a time; `busy` while the status or the report it
// sent is under way, when neither a second submit nor a close does anything.
struct Prompt {
    std::variant<CustomStatusPrompt, FriendNickPrompt, BugReportPrompt> kind;
    bool busy = false;
};

// The expression picker, open for its anchor and placed against `bounds` (window pixels); the
// layer's id keys its entry animation. What it lists is `app.picker`.
struct ExpressionPicker {
    PickerAnchor anchor;
    AnchorBox bounds;
};

// The variant's order is the kind's index in the table.
using LayerState = std::variant<SettingsWindow, QuickReactions, MessageMenu, PinsPanel, ForwardDialog,
                                DeleteConfirmation, ImageMenu, ContextMenuLayer, MarkdownMenu, StatusPopup,
                                ServerDialog, VoiceMixer, Lightbox, StreamPicker, Prompt, ExpressionPicker>;
inline constexpr std::size_t kLayerKinds = std::variant_size_v<LayerState>;

template <class T, std::size_t I = 0>
constexpr std::size_t layer_kind_index() {
    if constexpr (std::is_same_v<T, std::variant_alternative_t<I, LayerState>>)
        return I;
    else
        return layer_kind_index<T, I + 1>();
}
template <class T>
inline constexpr std::size_t layer_kind = layer_kind_index<T>();

// Popups draw under the toast, modals above it.
enum class LayerGroup : std::uint8_t { Popup, Modal };

// What a press outside a drawn layer does.
enum class OutsidePress : std::uint8_t { Stays, Closes, ClosesGuarded };

struct LayerKindInfo {
    std::string_view element_id;  // the layer's panel in the frame
    LayerGroup group;
    std::uint8_t draw_order;   // within its group, lower draws first (under the later ones)
    std::uint8_t escape_rank;  // lower closes first on Escape
    OutsidePress outside;
    std::string_view guard_key;  // the close guard's key of a guarded closer
};

const LayerKindInfo& layer_kind_info(std::size_t kind);

struct Layer {
    std::uint64_t id = 0;
    LayerState state;
    std::size_t kind() const { return state.index(); }
};

// The last popup closed by an outside press: its opener ignores a re-open for a moment, so the
// press that closed it cannot open it again through the button under the pointer.
struct CloseGuard {
    std::string_view key;
    std::uint64_t id = 0;
    Instant time;
};

// The sidebar's popup buttons between frames: the own-status popup's layer while it is open, the
// connection indicator's last laid-out box (width 0 until then), where the connection popup opens,
// and the popup's own box for the outside press.
struct SidebarPopups {
    std::optional<std::uint64_t> own_status_layer;
    float info_x = 0, info_y = 0;
    AnchorBox info_bounds;
    AnchorBox info_popup_bounds;
};

struct LayerStack {
    // Open layers in the order they opened; at most one of each kind.
    std::vector<Layer> open_layers;
    // Every opening takes the next number.
    std::uint64_t layer_counter = 0;
    std::optional<CloseGuard> menu_close_guard;
    // The context menu's model: its layer is open exactly while it holds a menu (`sync_context_menu`).
    ContextMenus context_menus;
    // Where the composer and the sidebar's own-user box were laid out last (window pixels): the
    // autocomplete popup and the own-status popup stand over them.
    AnchorBox composer_bounds;
    AnchorBox me_box_bounds;
    SidebarPopups sidebar_popups;
    // The profile card's panel where it was laid out last, for the outside press; the chat
    // header's pins button, which the pins panel hangs under.
    AnchorBox profile_card_bounds;
    AnchorBox pins_button_bounds;
    // The root render's memory of the last main-phase frame: which sounding layers were open, and
    // the channel the composer's placeholder was written for (outer empty: never written).
    std::uint32_t open_layers_mask = 0;
    // The settings window's section when it was last open: the gear opens it there again.
    std::uint8_t last_settings_section = 0;
    std::optional<std::optional<std::int64_t>> placeholder_channel;

    template <class T>
    T* find() {
        for (Layer& l : open_layers)
            if (auto* s = std::get_if<T>(&l.state)) return s;
        return nullptr;
    }
    template <class T>
    const T* find() const {
        return const_cast<LayerStack*>(this)->find<T>();
    }
    // The id of the open layer of that kind, 0 when none.
    template <class T>
    std::uint64_t id_of() const {
        for (const Layer& l : open_layers)
            if (std::holds_alternative<T>(l.state)) return l.id;
        return 0;
    }
    // An open layer of the same kind is replaced: the new one has a new id.
    template <class T>
    T& open(T state) {
        close<T>();
        open_layers.push_back(Layer{++layer_counter, LayerState(std::move(state))});
        return std::get<T>(open_layers.back().state);
    }
    template <class T>
    bool close() {
        return std::erase_if(open_layers, [](const Layer& l) { return std::holds_alternative<T>(l.state); }) > 0;
    }
    bool close_id(std::uint64_t id);
    // Opens or closes the context menu's layer after its model changed.
    void sync_context_menu();
    // Whether the layer that had this id is still open (a late reply checks its dialog).
    bool is_open(std::uint64_t id) const;

    // The open layers of a group in drawing order.
    std::vector<const Layer*> in_draw_order(LayerGroup group) const;
    // The open layer Escape reaches first, or null.
    const Layer* first_for_escape() const;
    // Closes the first open layer in Escape's order; false when nothing was open.
    bool close_for_escape();
    // A press at a point: `drawn` holds the layers drawn in the last frame, `inside` those whose
    // panel holds the point. Every other drawn layer that closes on an outside press closes; a
    // guarded one stamps the guard with `guard_id`. True when something closed.
    bool close_outside(std::span<const std::uint64_t> drawn, std::span<const std::uint64_t> inside, Instant now);
    // Whether an opener of (key, id) falls within the re-open guard.
    bool guarded(std::string_view key, std::uint64_t id, Instant now) const;
    template <class T>
    bool reopen_guarded(std::uint64_t guard_id, Instant now) const {
        return guarded(layer_kind_info(layer_kind<T>).guard_key, guard_id, now);
    }
};

// The guard id a closer of this layer stamps (the message of a menu, 0 for a panel).
std::uint64_t layer_guard_id(const Layer& layer);

}  // namespace tamvex
