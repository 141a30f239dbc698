#include "app/social/friend_nick.h"

#include "app/app_view.h"
#include "app/commands.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "srv/invites.h"
#include "tfw/input.h"
#include "util/utf8.h"

#include <QString>

namespace tamvex {

tfw::TextInput& prompt_input(AppView& view) {
    auto& slot = view.social.prompt_input;
    if (slot) return *slot;
    slot = std::make_shared<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    std::weak_ptr<AppView> weak = view.weak_from_this();
    slot->on_change([weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    });
    slot->on_enter([weak](tfw::EnterEvent&) {
        if (auto v = weak.lock()) submit_prompt(*v, false);
    });
    return *slot;
}

void open_friend_nick_prompt(AppView& view, std::string user_id, std::string label) {
    LayerStack& layers = view.layers;
    layers.context_menus.context_menu.reset();
    layers.sync_context_menu();
    layers.close<StatusPopup>();
    layers.close<MessageMenu>();
    std::string old_nick;
    if (auto it = view.social.friend_aliases.find(user_id); it != view.social.friend_aliases.end()) old_nick = it->second;
    tfw::TextInput& input = prompt_input(view);
    input.set_max_length(kFriendNickMaxChars);
    input.set_placeholder(label);
    input.set_value(old_nick);
    input.select_all();
    input.focus();
    layers.open(FriendNickPrompt{std::move(user_id), std::move(label), std::move(old_nick)});
    view.notify();
}

void close_prompt(AppView& view) {
    if (view.layers.close<FriendNickPrompt>()) view.notify();
}

std::string tidy_friend_nick(std::string_view text, std::size_t max_chars) {
    const std::string joined =
        QString::fromUtf8(text.data(), qsizetype(text.size())).simplified().toUtf8().toStdString();
    return joined.substr(0, utf8_offset_of(joined, max_chars));
}

void submit_prompt(AppView& view, bool clear) {
    const FriendNickPrompt* p = view.layers.find<FriendNickPrompt>();
    if (!p) return;
    const std::string nick = clear ? std::string() : tidy_friend_nick(prompt_input(view).value());
    const std::string user_id = p->user_id;
    const bool changed = nick != p->old_nick;
    view.layers.close<FriendNickPrompt>();
    if (changed) save_friend_nick(view, user_id, nick);
    view.notify();
}

void save_friend_nick(AppView& view, std::string user_id, std::string nick) {
    // The id goes into the path encoded: an id with "/" or "?" in it must not name another resource.
    const std::string path = "/friends/" + form_encode(user_id) + "/nick";
    auto call = nick.empty() ? io::send(view.session.api, HttpMethod::Delete, path, nullptr)
                             : io::send(view.session.api, HttpMethod::Put, path, Json{{"nick", nick}});
    run_rest(view, std::move(call),
             {.ok =
                  [user_id](AppView& v, const Json& reply) {
                      const auto n = reply.is_object() ? reply.find("nick") : reply.end();
                      if (reply.is_object() && n != reply.end() && n->is_string() && !n->get_ref<const std::string&>().empty()) {
                          const std::string& name = n->get_ref<const std::string&>();
                          v.social.friend_aliases[user_id] = name;
                          v.set_status_string("Теперь у тебя он «" + name + "»");
                      } else {
                          v.social.friend_aliases.erase(user_id);
                          v.set_status_text("Имя сброшено");
                      }
                      v.notify();
                  },
              .failed = [](AppView& v, const ApiError& e) {
                  v.set_status_string(e.user_text());
                  v.notify();
              }});
}

}  // namespace tamvex
