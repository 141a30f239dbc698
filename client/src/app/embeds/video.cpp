// Video cards' metadata, and the one embedded player: opening, closing, and keeping its window in
// step with the frames.
#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/rest.h"
#include "app/embeds/commands.h"
#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "links/embed_links.h"
#include "youtube/placement.h"
#include "youtube/player_page.h"

#include <unistd.h>

#include <QUrl>

#include <algorithm>
#include <chrono>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

// Only failures age by this: one noted at 10 s is not asked again up to and including 70 s, while
// a successful reply is kept whatever its age.
constexpr auto kMetaFresh = 60s;
// Pruning starts with the 301st entry and drops only settled failures, so successful replies can
// carry the cache past this number.
constexpr std::size_t kMetaPruneAbove = 300;

// A player without a browser: it never loads and says why in its frame.
class StandInPlayerHost final : public PlayerHost {
  public:
    explicit StandInPlayerHost(std::string text) : text_(std::move(text)) {}
    bool loaded() const override { return false; }
    std::optional<std::string> error() const override { return text_; }
    // True keeps youtube_player_frame_start from closing the player, so the reason stays on show.
    bool window_alive() const override { return true; }
    void place(const PlayerPlacement&, double) override {}
    void set_visible(bool) override {}

  private:
    std::string text_;
};

// The pointer leads into `reply` and holds only while that value lives unchanged. Null covers a
// non-object, a missing key, a non-string and an empty string alike, so callers keep their default
// text.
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
    // Read before the `ok` check, so an unavailable video still shows its author when the reply
    // names one.
    if (const std::string* a = nonempty_text(*reply, "author")) meta.author = *a;
    if (reply->is_object()) {
        auto ok = reply->find("ok");
        // Only an explicit boolean false marks the video unavailable; a missing `ok` or one of
        // another type counts as available.
        if (ok != reply->end() && ok->is_boolean() && !ok->get<bool>()) {
            meta.title = "Видео недоступно";
            meta.unavailable = true;
            return meta;
        }
    }
    if (const std::string* t = nonempty_text(*reply, "title")) meta.title = *t;
    return meta;
}

// Answers at once with what the cache holds, the default title while nothing has come, and starts
// a request only when needed. The reply arrives through apply_youtube_meta, whose notify brings
// the caller here again. A card may therefore call this on every draw.
YoutubeMeta fetch_youtube_meta(AppView& view, const std::string& video_id) {
    auto& cache = view.chat.embeds.youtube_meta;
    const Instant now = view.now();
    auto it = cache.find(video_id);
    const bool settled = it != cache.end() &&
                         (it->second.loading || it->second.reply || now - it->second.fetched_at <= kMetaFresh);
    if (!settled) {
        if (cache.size() > kMetaPruneAbove)
            std::erase_if(cache, [](const auto& kv) { return !kv.second.loading && !kv.second.reply; });
        // Entered as loading before the request starts: further calls for the same id find it
        // settled and send no second request, and pruning passes it over.
        cache.insert_or_assign(video_id, YoutubeMetaEntry{std::nullopt, now, true});
        // The id is checked by the finder: letters, digits, "-" and "_" need no escaping.
        run_rest(
            view, io::get(view.session.api, "/embed/youtube/" + video_id),
            {.ok = [video_id](AppView& v, const Json& reply) { apply_youtube_meta(v, reply, video_id); },
             .failed = [video_id](AppView& v,
                                  const ApiError& e) { apply_youtube_meta(v, std::unexpected(e), video_id); },
             .entry_only = true});
        // Looked up again because the old iterator was the end or a stale failure, and both the
        // pruning and the insertion can invalidate it.
        it = cache.find(video_id);
    }
    return youtube_meta_of(it->second.reply);
}

void apply_youtube_meta(AppView& view, ApiResult result, const std::string& video_id) {
    auto& cache = view.chat.embeds.youtube_meta;
    if (auto it = cache.find(video_id); it != cache.end()) {
        it->second.loading = false;
        // The time is renewed on failure too, so the pause before the next try runs from the
        // answer and not from the request.
        it->second.fetched_at = view.now();
        if (result.has_value()) it->second.reply = std::move(*result);
    }
    view.notify();
}

// The page is built before anything is closed, so an id or start it refuses leaves the current
// player running. After that the old player goes first, and a failing factory leaves none open.
void open_youtube_player(AppView& view, const std::string& video_id, std::uint32_t start, bool short_link,
                         std::uint64_t card) {
    EmbedsState& e = view.chat.embeds;
    const auto page = player_page_html(video_id, start, e.embed_origin.empty() ? kVideoEmbedOrigin : e.embed_origin);
    if (!page) {
        view.set_status_text(page.error());
        return;
    }
    close_youtube_player(view);
    // Each opening takes a new number, which ties a window's events to the player they belong to.
    const std::uint64_t generation = ++e.player_instances;
    YoutubePlayer p;
    p.card = card;
    p.channel = view.servers.current_channel;
    p.video_id = video_id;
    p.watch_address = links::video_watch_address(links::YoutubeLink{video_id, start, short_link});
    p.instance = generation;
    if (!e.make_player_host) {
        p.host = std::make_shared<StandInPlayerHost>(kPlayerMissingText);
    } else if (const auto folders = prepare_player_folder(player_folder(), *page); !folders) {
        // The player stays open with the reason in its frame; its buttons still work.
        p.host = std::make_shared<StandInPlayerHost>(folders.error());
    } else {
        // The callback holds the view weakly, so a window that outlives the view reports to
        // nobody. The player is stored only after the factory returns; an event raised during the
        // making finds no player and is dropped.
        PlayerHostRequest request{folders->site, folders->profile,
                                  player_navigation_address(std::uint64_t(::getpid()), generation),
                                  [weak = view.weak_from_this(), generation](PlayerEvent ev) {
                                      if (const auto v = weak.lock()) apply_player_event(*v, generation, ev);
                                  }};
        PlayerHostResult host = e.make_player_host(request);
        if (!host) {
            view.set_status_text("Плеер недоступен: " + host.error());
            view.notify();
            return;
        }
        p.host = std::move(*host);
    }
    e.youtube_player = std::move(p);
    view.notify();
}

void apply_player_event(AppView& view, std::uint64_t generation, PlayerEvent event) {
    auto& p = view.chat.embeds.youtube_player;
    // With opening 3 on show, a late Close from the window of opening 2 stops here instead of
    // closing the new video.
    if (!p || p->instance != generation) return;
    if (event == PlayerEvent::Close) close_youtube_player(view);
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
    if (!p) return;
    // The host is taken out and the state emptied before close() runs, so an event the closing
    // raises finds no player and cannot close it twice. The local pointer keeps the host alive
    // through the call.
    const std::shared_ptr<PlayerHost> host = std::move(p->host);
    p.reset();
    if (host) host->close();
    view.notify();
}

// The address is taken by value because closing destroys the player's own copy, which a caller may
// have passed.
void open_youtube_player_in_browser(AppView& view, std::string watch_address) {
    close_youtube_player(view);
    (void)open_web_address(view, watch_address);
}

// True means the address was handed to the opener, not that a page opened. Only absolute http and
// https addresses with a host pass; a relative one has no scheme and is refused.
bool open_web_address(AppView& view, const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "https" && scheme != "http") || url.host().isEmpty()) return false;
    if (!view.env().open_url) return false;
    view.env().open_url(address);
    return true;
}

// Runs before the surfaces draw. Clearing `placed` makes each frame prove anew that some surface
// shows the player; otherwise youtube_player_host_step hides the window.
void youtube_player_frame_start(AppView& view, bool covered) {
    auto& p = view.chat.embeds.youtube_player;
    if (!p) return;
    if (p->channel != view.servers.current_channel || view.session.phase != ClientPhase::Main || !p->host ||
        !p->host->window_alive()) {
        close_youtube_player(view);
        return;
    }
    p->placed = false;
    p->covered = covered;
}

void place_youtube_player(AppView& view, const QRectF& bounds, const QRectF& clip, double scale) {
    auto& p = view.chat.embeds.youtube_player;
    if (!p || !p->host) return;
    const std::optional<PlayerPlacement> at = player_placement(bounds, clip, scale);
    if (!at || p->covered || !p->host->loaded() || !p->host->window_alive()) return;
    // Set before the comparison below: an unmoved player must still count as placed, or it would
    // be hidden on the next step.
    p->placed = true;
    // Moved only when the rectangle changed: every frame of an open player comes here.
    if (p->last_placement == at) return;
    p->last_placement = at;
    p->host->place(*at, scale);
}

void youtube_player_host_step(AppView& view) {
    auto& p = view.chat.embeds.youtube_player;
    if (!p || !p->host) return;
    if (!p->host->window_alive()) {
        // Dropped at the next frame's start; nothing of this one may touch the window.
        view.notify();
        return;
    }
    const bool visible = p->host->loaded() && p->placed && !p->covered;
    if (visible != p->shown) {
        p->shown = visible;
        p->host->set_visible(visible);
    }
}

}  // namespace tamvex
