// What a click on a rich text's tagged span does.

#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "links/link_targets.h"
#include "records/state.h"
#include "records/user.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <variant>

namespace tamvex {

// A mention opens the profile card of the user it names, found among the open server's members,
// the direct messages and the friends; an unknown id still opens a card by its id.
namespace {

// The first match wins, in the order members, direct messages, friends; the test of user in the
// later loops keeps them from replacing an earlier find. Members are searched only when a server
// is open and found.
void open_mention_profile(AppView& app, std::string tid, QPointF at) {
    std::optional<UserBrief> user;
    if (app.servers.current_server)
        if (const Server* s = app.servers.find_server(*app.servers.current_server)) {
            for (const Member& m : s->members)
                if (m.tid.view() == tid) {
                    user = user_brief_from_member(m);
                    break;
                }
        }
    for (const Dm& d : app.social.dm_list)
        if (!user && d.user.tid == tid) user = d.user;
    for (const UserBrief& f : app.social.friends)
        if (!user && f.tid == tid) user = f;
    // With no match the card gets nothing but the id.
    if (!user) user = UserBrief{.tid = tid};
    // The card is anchored to a 16 by 16 box centred on the click: (200, 100) gives (192, 92) to
    // (208, 108).
    open_profile_card(app, *user, float(at.x()) - 8, float(at.y()) - 8, 16, 16);
}

}  // namespace

void on_rich_text_click(AppView& app, std::int64_t message_id, std::string_view id, QPointF at) {
    if (id.starts_with("spoiler:")) {
        std::string_view n = id.substr(8);
        // One leading plus is dropped by hand because from_chars does not accept it.
        if (n.starts_with('+')) n.remove_prefix(1);
        std::uint32_t start = 0;
        const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), start);
        // The whole rest must be a number that fits 32 bits. "spoiler:12" reveals the spoiler
        // keyed by this message and 12; "spoiler:12x", an empty number or one too large falls
        // through and ends up in open_internal_link.
        if (ec == std::errc{} && p == n.data() + n.size() && !n.empty()) {
            app.chat.revealed_spoilers.insert({message_id, start});
            app.notify();
            return;
        }
    }
    if (id.starts_with("@tid:")) {
        open_mention_profile(app, std::string(id.substr(5)), at);
        return;
    }
    open_internal_link(app, id);
}

// classify_link sorts the link into one type of target and the visitor acts on that type. The last
// branch takes all remaining types, so a target added later without a branch of its own gets the
// "cannot be opened" text instead of a build error.
void open_internal_link(AppView& app, std::string_view link) {
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, links::JumpToMessage>) {
                jump_to_message(app, target.channel_id, target.message_id);
            } else if constexpr (std::is_same_v<T, links::OpenChannelLink>) {
                // Direct messages are not found by find_channel here, so they are searched
                // separately before the channel is reported as out of reach.
                const bool known = app.servers.find_channel(target.channel_id).channel ||
                                   std::any_of(app.social.dm_list.begin(), app.social.dm_list.end(),
                                               [&](const Dm& d) { return d.id == target.channel_id; });
                if (known)
                    open_channel(app, target.channel_id);
                else
                    app.set_status_text("Нет доступа к этому каналу (или он удалён)");
            } else if constexpr (std::is_same_v<T, links::JoinInvite>) {
                parse_invite_link(app, target.code);
            } else if constexpr (std::is_same_v<T, links::BrowseTo>) {
                // open_url may be unset in the environment; calling an empty std::function would
                // throw, so the link is then left unopened.
                if (app.env().open_url) app.env().open_url(target.url);
            } else {
                app.set_status_text("Эта ссылка не открывается из клиента");
            }
        },
        links::classify_link(link));
    app.notify();
}

}  // namespace tamvex
