#include "app/servers/dialogs.h"
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/streams/stream_picker.h"
#include "app/voice/commands.h"
#include "app/voice/mixer_panel.h"
#include "app/voice/state.h"
#include "ctx_menu/menu_model.h"
#include "platform/window_list/window_list.h"

#include <algorithm>
#include <utility>

namespace tamvex {

void close_gone_layers(AppView& view) {
    if (const VoiceMixer* mixer = find_layer<VoiceMixer>(view.layers);
        mixer && view.voice.voice_channel != mixer->channel_id) {
        close_layer<VoiceMixer>(view.layers);
        view.notify();
    }
    if (const ServerDialog* d = find_layer<ServerDialog>(view.layers);
        d && server_dialog_target_gone(view, *d))
        drop_dialog(view);
    if (const DeleteConfirmation* c = find_layer<DeleteConfirmation>(view.layers);
        c && c->target_there && !c->target_there(view)) {
        close_layer<DeleteConfirmation>(view.layers);
        view.notify();
    }
    // A menu whose rows name what another device took away meanwhile: a row chosen then acted on
    // something no longer there.
    if (const auto& menu = context_menus(view.layers).context_menu;
        menu && menu->still_offered && !menu->still_offered(view)) {
        drop_context_menu(view.layers);
        view.notify();
    }
    // The picker open for a role's icon goes with the role or its server: its pick would patch a
    // role that is no more, and earn the server's refusal, and it stood on over the chat once the
    // editor went with the server.
    if (const ExpressionPicker* p = open_picker(view); p && p->anchor.kind == PickerAnchor::Kind::RoleIcon) {
        const Server* s = view.servers.find_server(p->anchor.a);
        const bool role_there =
            s && std::ranges::any_of(s->roles, [&](const Role& r) { return r.id == p->anchor.b; });
        if (!role_there) {
            close_expression_picker(view, false);
            view.notify();
        }
    }
    // The menu of the lightbox's picture: left over the chat, it would stand for a picture not shown.
    if (const ImageMenu* m = find_layer<ImageMenu>(view.layers);
        m && m->lightbox != 0 && !layer_is_open(view.layers, m->lightbox)) {
        close_layer<ImageMenu>(view.layers);
        view.notify();
    }
}

void close_modal(AppView& view, std::string_view id) {
    if (id == "cf") {
        close_layer<DeleteConfirmation>(view.layers);
    } else if (id == "stream-pick") {
        close_layer<StreamPicker>(view.layers);
    } else if (id == "voice-mixer") {
        close_layer<VoiceMixer>(view.layers);
    } else if (id == "dlg") {
        // A dialog whose request is under way stays open.
        return close_dialog(view);
    } else if (id == "pr") {
        return close_prompt(view);
    } else if (id == "fwd") {
        // A running forward keeps its dialog until the reply.
        if (const ForwardDialog* d = find_layer<ForwardDialog>(view.layers); d && d->sending) return;
        close_layer<ForwardDialog>(view.layers);
    }
    view.notify();
}

void open_confirmation(AppView& view, std::string title, std::string text, std::string button,
                       std::function<void(AppView&)> action,
                       std::function<bool(const AppView&)> target_there) {
    DeleteConfirmation c;
    c.title = std::move(title);
    c.text = std::move(text);
    c.button = std::move(button);
    c.action = std::move(action);
    c.target_there = std::move(target_there);
    open_layer(view.layers, std::move(c));
    view.notify();
}

void confirm_pending_action(AppView& view) {
    DeleteConfirmation* open = find_layer<DeleteConfirmation>(view.layers);
    if (!open) return;
    // Taken out first: the dialog is closed before its request starts, so a second press finds
    // nothing to run.
    DeleteConfirmation taken = std::move(*open);
    close_layer<DeleteConfirmation>(view.layers);
    if (taken.action)
        taken.action(view);
    else
        delete_messages(view, taken.channel_id, std::move(taken.ids));
    view.notify();
}

}  // namespace tamvex
