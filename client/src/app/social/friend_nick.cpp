#include "app/social/friend_nick.h"

#include "app/app_view.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/rest.h"
#include "app/session/state.h"
#include "app/social/friend_requests.h"
#include "app/social/friends.h"
#include "app/social/prompts.h"
#include "app/social/state.h"
#include "srv/invites.h"
#include "tfw/input.h"
#include "util/bidi.h"
#include "util/utf8.h"

#include <QString>

namespace tamvex {

void open_friend_nick_prompt(AppView& view, std::string user_id, std::string label) {
    std::string old_nick;
    if (auto it = view.social.friend_aliases.find(user_id); it != view.social.friend_aliases.end()) old_nick = it->second;
    std::string hint = label;
    open_prompt(view, Prompt{FriendNickPrompt{std::move(user_id), std::move(label), old_nick}}, hint,
                old_nick, kFriendNickMaxChars);
}

std::string tidy_friend_nick(std::string_view text, std::size_t max_chars) {
    const std::string joined =
        QString::fromUtf8(text.data(), qsizetype(text.size())).simplified().toUtf8().toStdString();
    return joined.substr(0, utf8_offset_of(joined, max_chars));
}

void save_friend_nick(AppView& view, std::string user_id, std::string nick) {
    // The id goes into the path encoded: an id with "/" or "?" in it must not name another resource.
    const std::string path = "/friends/" + form_encode(user_id) + "/nick";
    auto call = nick.empty() ? io::send(view.session.api, HttpMethod::Delete, path, nullptr)
                             : io::send(view.session.api, HttpMethod::Put, path, Json{{"nick", nick}});
    const std::uint64_t notices = view.social.friend_name_notices[user_id];
    // A failure is told by the one rule, once: its own text, an expired session's included.
    run_rest(view, std::move(call),
             {.failed_text = "", .ok = [user_id, notices](AppView& v, const Json& reply) {
                  note_friend_name_saved(v);
                  const auto n = reply.is_object() ? reply.find("nick") : reply.end();
                  if (reply.is_object() && n != reply.end() && n->is_string() &&
                      !n->get_ref<const std::string&>().empty()) {
                      const std::string& name = n->get_ref<const std::string&>();
                      v.social.friend_aliases[user_id] = name;
                      v.set_status_string("Теперь у тебя он «" + isolated(name) + "»");
                  } else {
                      v.social.friend_aliases.erase(user_id);
                      v.set_status_text("Имя сброшено");
                  }
                  // Another own device renamed the friend while this was on its way: which change
                  // the server kept last, only a list asked for now tells.
                  if (v.social.friend_name_notices[user_id] - notices >= 2) refresh_friends(v);
                  v.notify();
              }});
}

}  // namespace tamvex
