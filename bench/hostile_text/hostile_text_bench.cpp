// One hostile message at the bottom of a channel of ordinary ones, at 1280x800: the UI thread's CPU
// time of the frame that first shows it, and of the frames after it (a redraw with nothing changed,
// and one after an unrelated new message), with the text layouts each of them made. Every text
// runs twice: at the size a client may post (4000 characters) and at the size a hostile sender
// can push through. Each case runs in a child process with a time limit, so that a text that
// freezes the window is reported instead of stopping the run. Prints figures; it never fails.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/chat/channel_history.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "frame/overlay_frames.h"
#include "records/state.h"
#include "tfw/text.h"
#include "ui/chat/chat_view.h"

namespace tamvex {
namespace {

constexpr std::int64_t kChannel = 100;
constexpr std::size_t kPostLimit = 4000;  // characters a client may post
constexpr int kTimeLimitS = 60;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string nested_marks(std::size_t n) {
    return repeat("**_~~", n) + "x" + repeat("~~_**", n);
}
std::string emoji(std::size_t n) {
    return repeat("😀", n);
}
std::string controls(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(1 + i % 31);
        out += c == '\n' ? '\x7f' : c;
    }
    return out;
}
std::string mentions(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "<@" + std::to_string(100000000 + i) + "> ";
    return out;
}

struct Case {
    const char* name;
    std::function<std::string()> text;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"marks 20,000 deep", [] { return nested_marks(20'000); }},
        {"marks at 4000 chars", [] { return nested_marks(kPostLimit / 10); }},
        {"one word of 1 MB", [] { return std::string(1'000'000, 'w'); }},
        {"one word of 4000 chars", [] { return std::string(kPostLimit, 'w'); }},
        {"100,000 emoji", [] { return emoji(100'000); }},
        {"4000 emoji", [] { return emoji(kPostLimit); }},
        {"80,000 control chars", [] { return controls(80'000); }},
        {"4000 control chars", [] { return controls(kPostLimit); }},
        {"20,000 mentions", [] { return mentions(20'000); }},
        {"4000 chars of mentions", [] { return mentions(kPostLimit / 13); }},
        {"ordinary", [] { return std::string("Обычное сообщение средней длины, **жирное** и <@11>."); }},
    };
    return all;
}

Json message_json(std::int64_t id, const std::string& content) {
    return Json{{"id", id},
                {"channel_id", kChannel},
                {"author", "1" + std::to_string(id % 7)},
                {"login", "user" + std::to_string(id % 7)},
                {"display", "Участник " + std::to_string(id % 7)},
                {"avatar", ""},
                {"content", content},
                {"attachments", Json::array()},
                {"created_at", 1'700'000'000'000 + id * 50'000}};
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct FrameCost {
    double cpu_ms;
    std::uint64_t layouts;
};

FrameCost frame(tfw::Window& w) {
    const std::uint64_t misses = tfw::text_cache().misses();
    const double t0 = thread_cpu_ms();
    w.run_frame();
    bench::present(w);
    return {thread_cpu_ms() - t0, tfw::text_cache().misses() - misses};
}

void run_case(const Case& c) {
    overlay_bench::OfflineView offline;
    AppView& app = *offline.app;
    overlay_bench::open_one_channel(app, kChannel);
    MessagesPage page;
    for (std::int64_t id = 1; id <= 20; ++id)
        if (auto m = message_from_json(
                message_json(id, "Обычное сообщение номер " + std::to_string(id) + (id % 5 ? "" : " 👍"))))
            page.messages.push_back(std::move(*m));
    ChannelHistory& h = app.chat.histories[kChannel];
    apply_latest_page(h, page);
    tfw::Window window(overlay_bench::bench_window(),
                       [&app](tfw::Window& w) { return ui::render_chat_pane(app, w); });
    frame(window);
    frame(window);

    const std::string text = c.text();
    upsert_message(app, *message_from_json(message_json(21, text)));
    offline.clock.run_posted();
    // Past the row's entry motion: the first frame draws it whole.
    offline.clock.advance(std::chrono::seconds(1));
    const FrameCost first = frame(window);
    const FrameCost again = frame(window);
    upsert_message(app, *message_from_json(message_json(22, "и ещё одно")));
    offline.clock.run_posted();
    offline.clock.advance(std::chrono::seconds(1));
    const FrameCost after_new = frame(window);
    h.rows.scroll_by(-300);
    const FrameCost scrolled = frame(window);
    std::printf(
        "  %-24s %8zu B  first %9.2f ms (%3llu layouts)  again %7.2f ms (%llu)  "
        "new message %7.2f ms (%llu)  scroll %7.2f ms (%llu)\n",
        c.name, text.size(), first.cpu_ms, static_cast<unsigned long long>(first.layouts), again.cpu_ms,
        static_cast<unsigned long long>(again.layouts), after_new.cpu_ms,
        static_cast<unsigned long long>(after_new.layouts), scrolled.cpu_ms,
        static_cast<unsigned long long>(scrolled.layouts));
    std::fflush(stdout);
}

// Runs a case in a child; a case that outlives the limit is stopped and reported.
void run_isolated(const Case& c) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        run_case(c);
        std::fflush(stdout);
        _exit(0);
    }
    const std::time_t start = std::time(nullptr);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::printf("  %-24s ended abnormally\n", c.name);
            return;
        }
        if (std::time(nullptr) - start > kTimeLimitS) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::printf("  %-24s still running after %d s: stopped\n", c.name, kTimeLimitS);
            return;
        }
        usleep(20'000);
    }
}

}  // namespace
}  // namespace tamvex

int main(int argc, char** argv) {
    std::printf("hostile_text: UI-thread CPU per frame, one hostile message in view at 1280x800\n");
    for (const tamvex::Case& c : tamvex::cases())
        if (argc < 2 || std::string_view(c.name).find(argv[1]) != std::string_view::npos)
            tamvex::run_isolated(c);
    return 0;
}
