// A channel of 200 messages, each with a link card (a server invite, a video, or both), at
// 1280x800: every scroll frame (build, layout, paint) from the bottom to the top and back, five
// times. The cards' previews are in the caches, as after their first look-up. Prints p50/p95.
// With a display the window is shown and each frame is handed to the X server as the program
// does: painted into the backing store, put to the server once the window is mapped, and timed
// until the server has taken it. Without one the frames are painted into a picture.
// With a display, again with animations on: wheel notches over the list through the X server's
// test extension, up to the top and back, each timed to the first picture the window then puts at
// the X server (its damage).
#include "app/chat/channel_history.h"
#include "app/chat/state.h"
#include "app/embeds/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "frame/overlay_frames.h"
#include "images/image_cache.h"
#include "records/state.h"
#include "ui/chat/chat_view.h"

#include <cstdio>
#include <string>

// Last: the X headers' names would clash with the ones above.
#include "frame/seen_passes.h"

namespace tamvex {
namespace {

constexpr std::int64_t kChannel = 100;
constexpr std::int64_t kCount = 200;

std::string code_of(std::int64_t i) {
    return "Bench" + std::to_string(1000 + i % 10);
}
std::string video_of(std::int64_t i) {
    return "BenchVid" + std::to_string(100 + i % 10);
}

Message message(std::int64_t id) {
    Message m;
    m.id = id;
    m.channel_id = kChannel;
    m.author = "1" + std::to_string((id / 3) % 7);
    m.display = "Участник " + std::to_string((id / 3) % 7);
    m.created_at = 1'700'000'000'000 + id * 50'000;
    const std::string invite = "tamvex-vendrimoor://invite/" + code_of(id);
    const std::string video = "https://youtu.be/" + video_of(id) + "?t=" + std::to_string(id);
    switch (id % 3) {
        case 0:
            m.content = "заходи " + invite;
            break;
        case 1:
            m.content = "смотри " + video;
            break;
        default:
            m.content = "и то и другое: " + video + " " + invite;
            break;
    }
    return m;
}

void run() {
    overlay_bench::OfflineView offline;
    AppView& app = *offline.app;
    VirtualScheduler& clock = offline.clock;
    // No thumbnails: the video frames stay black, as before their pictures arrive.
    app.images.reset();
    overlay_bench::open_one_channel(app, kChannel);
    for (std::int64_t i = 0; i < 10; ++i) {
        app.servers.invite_previews[code_of(i)] =
            InvitePreviewEntry{std::nullopt,
                               Json{{"valid", true},
                                    {"member", i % 2 == 0},
                                    {"server",
                                     {{"id", 500 + i},
                                      {"name", "Сервер номер " + std::to_string(i)},
                                      {"online", i * 3},
                                      {"members", 100 + i}}}},
                               app.now(), false};
        app.chat.embeds.youtube_meta[video_of(i)] =
            YoutubeMetaEntry{Json{{"ok", true}, {"title", "Видео " + std::to_string(i)}, {"author", "Автор"}},
                             app.now(), false};
    }
    ChannelHistory& h = app.chat.histories[kChannel];
    MessagesPage page;
    for (std::int64_t id = 1; id <= kCount; ++id) page.messages.push_back(message(id));
    page.has_more = false;
    apply_latest_page(h, std::move(page));

    tfw::Window window(overlay_bench::bench_window(),
                       [&app](tfw::Window& w) { return ui::render_chat_pane(app, w); });
    (void)overlay_bench::timed_frame(window);

    overlay_bench::Samples frames;
    for (int pass = 0; pass < 5; ++pass) {
        int steps = 0;
        for (; steps < 10'000 && h.rows.first_visible() > 0; ++steps) {
            h.rows.scroll_by(-300);
            frames.v.push_back(overlay_bench::timed_frame(window));
            clock.run_posted();
        }
        for (int i = 0; i < steps; ++i) {
            h.rows.scroll_by(300);
            frames.v.push_back(overlay_bench::timed_frame(window));
            clock.run_posted();
        }
    }
    std::printf("link cards: 200 messages with link cards at 1280x800, frames %s\n",
                bench::on_x_server() ? "handed to the X server" : "painted into a picture (no display)");
    std::printf("  scroll frames       %8zu (300 px each)\n", frames.v.size());
    std::printf("  scroll frame p50    %8.2f ms\n", frames.pct(0.50));
    std::printf("  scroll frame p95    %8.2f ms\n", frames.pct(0.95));
    bench::XSeen x;
    if (!overlay_bench::watch(x, window)) return;
    overlay_bench::print_notches(
        overlay_bench::wheel_seen(x, window, "chat-list", 20, overlay_bench::pump_of(clock)));
    tfw::set_animations_suppressed(true);
}

}  // namespace
}  // namespace tamvex

int main() {
    tamvex::run();
    return 0;
}
