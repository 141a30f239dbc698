// The least of navigation that the first state reply needs: pick a server and its channel.
#include "app/app_view.h"

#include <algorithm>

namespace tamvex {

namespace {

constexpr std::int64_t kLastServerChannelId = 999'999'999;

const Channel* first_text_channel(const Server& server) {
    const Channel* best = nullptr;
    for (const auto& c : server.channels) {
        if (c.kind != "text") continue;
        if (!best || c.position < best->position || (c.position == best->position && c.id < best->id))
            best = &c;
    }
    return best;
}

}  // namespace

void AppView::open_server_view(std::optional<std::int64_t> server_id) {
    current_server = server_id;
    current_channel.reset();
    if (server_id) {
        auto it =
            std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.id == *server_id; });
        if (it != servers.end()) {
            std::optional<std::int64_t> pick;
            if (auto last = last_channel_by_server.find(it->id); last != last_channel_by_server.end()) {
                const bool known =
                    std::any_of(it->channels.begin(), it->channels.end(),
                                [&](const Channel& c) { return c.id == last->second && c.kind == "text"; });
                if (known) pick = last->second;
            }
            if (!pick)
                if (const Channel* c = first_text_channel(*it)) pick = c->id;
            if (pick) open_channel(*pick);
        }
    }
    notify();
}

void AppView::open_channel(std::int64_t channel_id) {
    if (channel_id <= kLastServerChannelId) {
        for (const auto& server : servers) {
            for (const auto& c : server.channels) {
                if (c.id != channel_id || c.kind != "text") continue;
                current_server = server.id;
                last_channel_by_server[server.id] = channel_id;
            }
        }
    } else {
        current_server.reset();
    }
    current_channel = channel_id;
    notify();
}

}  // namespace tamvex
