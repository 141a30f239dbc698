// Video cards' metadata, and the one embedded player: opening, closing, and keeping its window in
// step with the frames.
#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/commands.h"
#include "app/embeds/commands.h"
#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/state.h"

#include <QUrl>

#include <algorithm>
#include <chrono>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

constexpr auto kMetaFresh = 60s;
constexpr std::size_t kMetaPruneAbove = 300;

// Until the window can embed a browser, the player says so and never loads.
class StandInPlayerHost final : public PlayerHost {
  public:
    bool loaded() const override { return false; }
    std::optional<std::string> error() const override { return std::string(kPlayerMissingText); }
    bool window_alive() const override { return true; }
    void place(float, float, float, float) override {}
    void set_visible(bool) override {}
};

bool valid_video_id(std::string_view id) {
    return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

const std::string* nonempty_text(const Json& reply, const char* key) {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

YoutubeMeta youtube_meta_of(const std::optional<Json>& reply) {
    YoutubeMeta meta{"Видео на YouTube", std::nullopt, false};
    if (!reply) return meta;
    if (const std::string* a = nonempty_text(*reply, "author")) meta.author = *a;
    if (reply->is_object()) {
        auto ok = reply->find("ok");
        if (ok != reply->end() && ok->is_boolean() && !ok->get<bool>()) {
            meta.title = "Видео недоступно";
            meta.unavailable = true;
            return meta;
        }
    }
    if (const std::string* t = nonempty_text(*reply, "title")) meta.title = *t;
    return meta;
}

YoutubeMeta fetch_youtube_meta(AppView& view, const std::string& video_id) {
    auto& cache = view.chat.embeds.youtube_meta;
    const Instant now = view.now();
    auto it = cache.find(video_id);
    const bool settled = it != cache.end() &&
                         (it->second.loading || it->second.reply || now - it->second.fetched_at <= kMetaFresh);
    if (!settled) {
        if (cache.size() > kMetaPruneAbove)
            std::erase_if(cache, [](const auto& kv) { return !kv.second.loading && !kv.second.reply; });
        cache.insert_or_assign(video_id, YoutubeMetaEntry{std::nullopt, now, true});
        // The id is checked by the finder: letters, digits, "-" and "_" need no escaping.
        run_rest(
            view, io::get(view.session.api, "/embed/youtube/" + video_id),
            {.ok = [video_id](AppView& v, const Json& reply) { apply_youtube_meta(v, reply, video_id); },
             .failed = [video_id](AppView& v,
                                  const ApiError& e) { apply_youtube_meta(v, std::unexpected(e), video_id); },
             .entry_only = true});
        it = cache.find(video_id);
    }
    return youtube_meta_of(it->second.reply);
}

void apply_youtube_meta(AppView& view, ApiResult result, const std::string& video_id) {
    auto& cache = view.chat.embeds.youtube_meta;
    if (auto it = cache.find(video_id); it != cache.end()) {
        it->second.loading = false;
        it->second.fetched_at = view.now();
        if (result.has_value()) it->second.reply = std::move(*result);
    }
    view.notify();
}

void open_youtube_player(AppView& view, const std::string& video_id, std::uint32_t start, bool short_link,
                         std::uint64_t card, const std::string& watch_address) {
    (void)start;
    (void)short_link;
    if (!valid_video_id(video_id)) {
        view.set_status_text("Некорректная ссылка YouTube");
        return;
    }
    EmbedsState& e = view.chat.embeds;
    e.youtube_player.reset();
    YoutubePlayer p;
    p.card = card;
    p.channel = view.servers.current_channel;
    p.video_id = video_id;
    p.watch_address = watch_address;
    p.host = e.make_player_host ? e.make_player_host(watch_address) : nullptr;
    if (!p.host) p.host = std::make_shared<StandInPlayerHost>();
    p.instance = ++e.player_instances;
    e.youtube_player = std::move(p);
    view.notify();
}

void toggle_youtube_player_expanded(AppView& view) {
    if (auto& p = view.chat.embeds.youtube_player) p->expanded = !p->expanded;
    view.notify();
}

void collapse_youtube_player(AppView& view) {
    if (auto& p = view.chat.embeds.youtube_player) p->expanded = false;
    view.notify();
}

void close_youtube_player(AppView& view) {
    auto& p = view.chat.embeds.youtube_player;
    if (p && p->host && p->shown) p->host->set_visible(false);
    p.reset();
    view.notify();
}

void open_youtube_player_in_browser(AppView& view, std::string watch_address) {
    close_youtube_player(view);
    (void)open_web_address(view, watch_address);
}

bool open_web_address(AppView& view, const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "https" && scheme != "http") || url.host().isEmpty()) return false;
    if (!view.env().open_url) return false;
    view.env().open_url(address);
    return true;
}

void youtube_player_frame_start(AppView& view, bool covered) {
    auto& p = view.chat.embeds.youtube_player;
    if (!p) return;
    if (p->channel != view.servers.current_channel) {
        close_youtube_player(view);
        return;
    }
    p->covered = covered;
}

void youtube_player_host_step(AppView& view) {
    auto& p = view.chat.embeds.youtube_player;
    if (!p || !p->host) return;
    if (!p->host->window_alive()) {
        p.reset();
        view.notify();
        return;
    }
    const bool visible = p->host->loaded() && p->placements == 1 && !p->covered;
    // Counted per frame: the next one counts afresh.
    p->placements = 0;
    if (visible != p->shown) {
        p->shown = visible;
        p->host->set_visible(visible);
    }
}

}  // namespace tamvex
