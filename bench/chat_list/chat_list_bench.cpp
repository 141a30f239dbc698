// The chat list at 1280x800 over a channel of 10,000 mixed messages: the first frame of a freshly
// opened channel (50 loaded), every scroll frame from the bottom to the top (build, layout, paint),
// the frame after one new message, and the memory the shown rows leave behind per 1,000 messages.
// Prints figures; it never fails.
// With a display the window is shown and each frame is handed to the X server as the program
// does: painted into the backing store, put to the server once the window is mapped, and timed
// until the server has taken it. Without one the frames are painted into a picture.
// With a display, again with animations on: wheel notches over the list through the X server's
// test extension, up from the bottom and back, each timed to the first picture the window then puts
// at the X server (its damage).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/chat/channel_history.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "frame/overlay_frames.h"
#include "records/state.h"
#include "ui/chat/chat_view.h"

// Last: the X headers' names would clash with the ones above.
#include "frame/seen_passes.h"

namespace tamvex {
namespace {

constexpr std::int64_t kChannel = 100;

const char* const kTexts[] = {
    "Обычное сообщение средней длины, чтобы строка была похожа на настоящую.",
    "**Жирный** текст, *курсив*, ~~зачёркнутый~~ и `код` в одной строке",
    "<@11> посмотри https://example.org/path?q=1 когда будет минута",
    "||спойлер с https://a.b/c внутри|| и хвост",
    "Длинное сообщение, которое переносится на несколько строк в окне обычной ширины: здесь много слов, "
    "чтобы раскладка текста работала по-настоящему, а не на одной короткой строке, как у большинства.",
    "```cpp\nfor (int i = 0; i < n; ++i)\n    sum += v[i];\n```",
    "👍👍👍",
    "короткое",
};

Json message_json(std::int64_t id) {
    Json m{{"id", id},
           {"channel_id", kChannel},
           {"author", "1" + std::to_string((id / 3) % 7)},
           {"login", "user" + std::to_string((id / 3) % 7)},
           {"display", "Участник " + std::to_string((id / 3) % 7)},
           {"avatar", ""},
           {"content", kTexts[id % 8]},
           {"attachments", Json::array()},
           {"created_at", 1'700'000'000'000 + id * 50'000}};
    if (id % 11 == 0) m["reactions"] = Json::array({Json{{"e", "👍"}, {"r", Json::array({"11", "12"})}}});
    if (id % 17 == 0) m["reply_to"] = Json{{"id", id - 1}, {"author", "11"}, {"content", "что-то раньше"}};
    if (id % 23 == 0)
        m["attachments"] =
            Json::array({Json{{"file", "f/" + std::to_string(id)}, {"name", "doc.pdf"}, {"size", 2048}}});
    return m;
}

MessagesPage page_of(std::int64_t from, std::int64_t to) {
    MessagesPage page;
    for (std::int64_t id = from; id <= to; ++id)
        if (auto m = message_from_json(message_json(id))) page.messages.push_back(std::move(*m));
    page.has_more = from > 1;
    return page;
}

long rss_kb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void run() {
    overlay_bench::OfflineView offline;
    AppView& app = *offline.app;
    VirtualScheduler& clock = offline.clock;
    overlay_bench::open_one_channel(app, kChannel);
    ChannelHistory& h = app.chat.histories[kChannel];
    apply_latest_page(h, page_of(9'951, 10'000));

    tfw::Window window(overlay_bench::bench_window(),
                       [&app](tfw::Window& w) { return ui::render_chat_pane(app, w); });
    // The window mapped first: the wait for the X server is not the frame's.
    if (window.widget()->isVisible()) bench::exposed(window.widget());
    const double first_ms = overlay_bench::timed_frame(window);

    // The rest of the channel, as if every older page had arrived.
    merge_older_page(h, page_of(1, 9'950));
    window.run_frame();
    bench::present(window);
    malloc_trim(0);
    const long rss_before = rss_kb();

    overlay_bench::Samples frames;
    std::size_t shown_max = 0;
    for (int i = 0; i < 200'000 && h.rows.first_visible() > 0; ++i) {
        h.rows.scroll_by(-400);
        frames.v.push_back(overlay_bench::timed_frame(window));
        clock.run_posted();
        shown_max = std::max(shown_max, h.messages.size() - h.rows.first_visible());
    }
    malloc_trim(0);
    const long rss_after = rss_kb();

    h.rows.scroll_to_bottom();
    window.run_frame();
    bench::present(window);
    Message m = *message_from_json(message_json(10'001));
    upsert_message(app, m);
    clock.run_posted();
    const double new_ms = overlay_bench::timed_frame(window);

    const double shown_k = std::max<double>(1, double(shown_max) / 1000.0);
    std::printf("chat_list: 10,000 messages at 1280x800, frames %s\n",
                bench::on_x_server() ? "handed to the X server" : "painted into a picture (no display)");
    std::printf("  first frame (50 loaded)    %8.2f ms\n", first_ms);
    std::printf("  scroll frames              %8zu (400 px each)\n", frames.v.size());
    std::printf("  scroll frame p50           %8.2f ms\n", frames.pct(0.50));
    std::printf("  scroll frame p95           %8.2f ms\n", frames.pct(0.95));
    std::printf("  frame after a new message  %8.2f ms\n", new_ms);
    std::printf("  memory per 1,000 shown     %8.2f MB (%ld KB over %zu rows)\n",
                double(rss_after - rss_before) / 1024.0 / shown_k, rss_after - rss_before, shown_max);
    bench::XSeen x;
    if (!overlay_bench::watch(x, window)) return;
    h.rows.scroll_to_bottom();
    window.notify();
    overlay_bench::print_notches(
        overlay_bench::wheel_seen(x, window, "chat-list", 30, overlay_bench::pump_of(clock)));
    tfw::set_animations_suppressed(true);
}

}  // namespace
}  // namespace tamvex

int main() {
    tamvex::run();
    return 0;
}
