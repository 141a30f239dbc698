#include "ui/root_steps.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/picker/layer.h"
#include "app/security/commands.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/sfx/commands.h"
#include "app/social/names.h"
#include "app/social/state.h"
#include "app/stickers/commands.h"
#include "net/io_thread.h"
#include "records/permissions.h"
#include "ui/text/input_texts.h"
#include "ui/voice/voice_stage.h"
#include "util/heap.h"

#include "tfw/input.h"
#include "tfw/text.h"

namespace tamvex::ui {

namespace {

std::string placeholder_for(const AppView& app, std::optional<std::int64_t> channel) {
    if (!channel) return composer_placeholder(ComposerTarget::None, {});
    if (*channel < kFirstDmChannel) {
        for (const Server& s : app.servers.servers)
            for (const Channel& c : s.channels)
                if (c.id == *channel) return composer_placeholder(ComposerTarget::ServerChannel, c.name);
    } else {
        for (const Dm& dm : app.social.dm_list)
            if (dm.id == *channel)
                return composer_placeholder(ComposerTarget::DirectMessage,
                                            user_label(app.social.friend_aliases, dm.user));
    }
    return composer_placeholder(ComposerTarget::None, {});
}

}  // namespace

std::uint32_t sounding_layers_mask(const AppView& app) {
    const LayerStack& l = app.layers;
    std::uint32_t mask = 0;
    auto set = [&mask](int bit, bool on) {
        if (on) mask |= 1u << bit;
    };
    set(0, find_layer<SettingsWindow>(l));
    set(1, find_layer<DeleteConfirmation>(l));
    set(2, find_layer<ForwardDialog>(l));
    set(3, find_layer<ServerDialog>(l));
    set(4, app.servers.editor.has_value());
    set(8, find_layer<MessageMenu>(l));
    const ExpressionPicker* picker = find_layer<ExpressionPicker>(l);
    set(9, picker && picker->anchor.kind == PickerAnchor::Kind::Message);
    set(10, app.social.profile_card.has_value());
    set(11, app.social.profile_card && app.social.profile_card->menu_open);
    set(12, app.chat.autocomplete.has_value());
    set(13, find_layer<StatusPopup>(l));
    set(14, find_layer<PinsPanel>(l));
    set(15, find_layer<QuickReactions>(l));
    return mask;
}

namespace {

// The layers whose views hold much while open: the settings window, the dialogs with long lists,
// the server editor, the profile card (its reply can be large), the picker and the lightbox.
std::uint32_t holding_layers_mask(const AppView& app) {
    const LayerStack& l = app.layers;
    const bool open[] = {find_layer<SettingsWindow>(l) != nullptr, find_layer<ForwardDialog>(l) != nullptr,
                         find_layer<ServerDialog>(l) != nullptr,   app.servers.editor.has_value(),
                         app.social.profile_card.has_value(),      find_layer<ExpressionPicker>(l) != nullptr,
                         find_layer<Lightbox>(l) != nullptr};
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < std::size(open); ++i)
        if (open[i]) mask |= 1u << i;
    return mask;
}

}  // namespace

std::string_view layer_sound(std::uint32_t before, std::uint32_t now) {
    constexpr std::uint32_t kLarge = 0xFF;
    if (before == now) return {};
    const std::uint32_t opened = now & ~before;
    if (opened & kLarge) return "open";
    if (opened) return "pop";
    if (before & ~now & kLarge) return "close";
    return {};
}

void root_frame_steps(AppView& app) {
    if (app.chat.pending_composer_text) {
        std::string text = std::move(*app.chat.pending_composer_text);
        app.chat.pending_composer_text.reset();
        set_composer_value(app, text);
    }
    if (app.session.phase != ClientPhase::Main) return;
    make_chat_inputs(app);
    follow_members_in_completion(app);
    apply_pending_profile_texts(app);
    open_pending_security_form(app);
    sticker_frame_step(app);
    close_gone_layers(app);
    apply_dialog_input_setup(app);
    drop_gone_focused_tile(app);
    editor_frame_steps(app);
    LayerStack& l = app.layers;
    const std::uint32_t mask = sounding_layers_mask(app);
    const std::string_view sound = layer_sound(l.open_layers_mask, mask);
    l.open_layers_mask = mask;
    if (!sound.empty()) play_ui_sound(app, sound);
    // What a closed one held is freed by now, but the allocator keeps the pages: hand them back,
    // off the UI thread. Its texts leave the cache once this frame is laid out without them.
    const std::uint32_t holding = holding_layers_mask(app);
    if (l.holding_layers_mask & ~holding) {
        tfw::text_cache().drop_unused_after_layout();
        // The dropped texts are freed once the window has built two more frames: trim again then.
        l.trim_heap_in_frames = 3;
        (void)post_to_io_thread(IoLane::Background, [] { return_freed_heap(); });
    } else if (l.trim_heap_in_frames > 0 && --l.trim_heap_in_frames == 0) {
        (void)post_to_io_thread(IoLane::Background, [] { return_freed_heap(); });
    }
    l.holding_layers_mask = holding;
    // Written whenever its text changes: a friend name or a channel rename reaches it too.
    std::string placeholder = placeholder_for(app, app.servers.current_channel);
    if (l.placeholder_text != placeholder) {
        composer_input(app).set_placeholder(placeholder);
        l.placeholder_text = std::move(placeholder);
    }
}

}  // namespace tamvex::ui
