// Message events through the view's dispatch into a full channel, a large state reply through the
// view's own step, and the memory a loaded channel costs.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "app/app_view.h"
#include "app/chat/channel_history.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/social/state.h"
#include "app/voice/state.h"
#include "records/state.h"
#include "tasks/virtual_scheduler.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>

namespace tamvex {
namespace {

// The 40 authors repeat by id and the timestamps rise by 1,000 per id, so id order and time order
// agree. Id 5,001 gives 5,001 % 40 = 1: author "11", login "user1".
Json message_json(std::int64_t id, std::int64_t channel) {
    return Json{
        {"id", id},
        {"channel_id", channel},
        {"author", "1" + std::to_string(id % 40)},
        {"login", "user" + std::to_string(id % 40)},
        {"display", "Участник " + std::to_string(id % 40)},
        {"avatar", "av/" + std::to_string(id % 40) + ".png"},
        {"content", "Сообщение номер " + std::to_string(id) + ", немного текста для обычной длины строки."},
        {"attachments", Json::array()},
        {"created_at", 1'700'000'000'000 + id * 1000},
        {"reactions", Json::array({Json{{"e", "👍"}, {"r", Json::array({"11", "12"})}}})},
        {"mentions", Json::array()}};
}

// Puts the message in channel 100, the one the event benchmark fills, and turns a JSON object the
// reader rejects into an empty optional.
std::optional<Message> message_json_read(std::int64_t id) {
    auto m = message_from_json(message_json(id, 100));
    return m ? std::optional<Message>(std::move(*m)) : std::nullopt;
}

// Appends ids 1 to `count` in ascending order, then hands them over as one latest page. Each
// optional is dereferenced unchecked, so message_json must keep yielding objects that
// message_from_json accepts.
ChannelHistory full_channel(std::int64_t count) {
    ChannelHistory h;
    MessagesPage page;
    for (std::int64_t id = 1; id <= count; ++id) page.messages.push_back(*message_json_read(id));
    apply_latest_page(h, std::move(page));
    return h;
}

// A view of its own, on a virtual clock, with no saved session: nothing reaches a network.
struct BenchView {
    // Member order matters: the scheduler scope is in place before the constructor body creates
    // the view, and destruction runs in reverse, so this object's hold on the view goes before the
    // scope and the clock.
    VirtualScheduler clock;
    ScopedUiScheduler scope{clock};
    std::shared_ptr<AppView> view;
    BenchView() {
        AppEnvironment env;
        env.sample_cpu = false;
        view = AppView::create(std::move(env));
        // Runs what creating the view has posted, so that work does not land in a benchmark's
        // timed loop.
        clock.run_posted();
    }
};

void BM_MessageNewEvents(benchmark::State& state) {
    std::vector<std::string> events;
    events.reserve(10'000);
    // Builds 9,000 new ids and 1,000 older ones. i = 0 gives 5,001, while i = 9 gives 2,509; the
    // older ids stay within 2,500 to 4,499, inside the 5,000 loaded messages. Both kinds have the
    // type "message_new", so only the id tells them apart.
    for (std::int64_t i = 0; i < 10'000; ++i) {
        // Mostly new messages at the end, every tenth an edit of an older one.
        const std::int64_t id = i % 10 == 9 ? 2'500 + i % 2'000 : 5'001 + i;
        events.push_back(Json{{"t", "message_new"}, {"message", message_json(id, 100)}}.dump());
    }
    BenchView bench;
    AppView& view = *bench.view;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh channel: after one pass the ids from 5,001 up have already
        // been delivered and would no longer be new. Building it is kept off the clock.
        view.chat.histories[100] = full_channel(5'000);
        view.servers.unread.clear();
        state.ResumeTiming();
        // What the socket thread parses and the view's own dispatch does with it.
        for (const std::string& text : events) view.dispatch_server_event(Json::parse(text, nullptr, false));
        benchmark::DoNotOptimize(view.chat.histories[100].messages.data());
    }
    // Counts 10,000 items per iteration, so the reported rate is events per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_MessageNewEvents)->Unit(benchmark::kMillisecond);

// The reply holds 100 servers with 500 members and 12 channels each: 50,000 members and 1,200
// channels. Ids stay distinct because each server has its own range: member 7 of server 3 is
// "3007", its channel 7 is 307.
void BM_StateReply(benchmark::State& state) {
    Json servers = Json::array();
    for (int s = 0; s < 100; ++s) {
        Json members = Json::array();
        for (int m = 0; m < 500; ++m)
            members.push_back({{"tid", std::to_string(s * 1000 + m)},
                               {"login", "user" + std::to_string(m)},
                               {"avatar", ""},
                               {"role", m == 0 ? "owner" : "member"},
                               {"display", "Участник " + std::to_string(m)},
                               {"custom_status", ""},
                               {"roles", Json::array({s * 10 + 1})}});
        Json channels = Json::array();
        for (int c = 0; c < 12; ++c)
            channels.push_back({{"id", s * 100 + c},
                                {"server_id", s},
                                {"name", "канал-" + std::to_string(c)},
                                {"kind", c < 9 ? "text" : "voice"},
                                {"position", c},
                                {"parent_id", nullptr}});
        servers.push_back(
            {{"id", s},
             {"name", "Сервер " + std::to_string(s)},
             {"owner", std::to_string(s * 1000)},
             {"role", "member"},
             {"channels", channels},
             {"categories", Json::array()},
             {"members", members},
             {"roles", Json::array({Json{{"id", s * 10 + 1}, {"name", "Роль"}, {"position", 1}}})},
             {"my_perms", 384}});
    }
    // Serialised once before the loop, so only reading and applying are timed.
    const std::string text = Json{
        {"servers", servers},
        {"unread", Json::object()},
        {"mentions", Json::object()},
        {"me_status", "online"},
        {"prefs",
         Json::object()}}.dump();
    // One view serves all iterations: the first reply meets a new view, later ones a view that has
    // already been given the same state.
    BenchView bench;
    AppView& view = *bench.view;
    for (auto _ : state) {
        // The I/O thread's read of the text, then the view's own step with the records.
        auto reply = state_reply_from_text(text);
        if (!reply) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the state reply did not read");
            break;
        }
        // The counters are taken from the view at the call, as if nothing had changed since the
        // request. The reply is moved in, so each iteration has to read the text again.
        const bool applied = apply_state_response(view, std::move(*reply), view.voice.voice_state_generation,
                                                       view.voice.stream_generation,
                                                       view.social.activity_state.presence_counter);
        benchmark::DoNotOptimize(applied);
    }
    state.counters["reply_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_StateReply)->Unit(benchmark::kMillisecond);

void BM_MemoryPer1000Messages(benchmark::State& state) {
    for (auto _ : state) {
        malloc_trim(0);
        const auto before = mallinfo2().uordblks;
        // Still alive at the second reading, so its blocks are counted; the page used to fill it
        // is already gone.
        ChannelHistory h = full_channel(5'000);
        const auto after = mallinfo2().uordblks;
        benchmark::DoNotOptimize(h.messages.data());
        // Divides by 5 for the 5,000 messages: 10,240,000 bytes more in use gives 2,000 KiB. Each
        // iteration overwrites the figure, so the last one is reported.
        state.counters["KiB_per_1000"] = static_cast<double>(after - before) / 5.0 / 1024.0;
    }
}
BENCHMARK(BM_MemoryPer1000Messages)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamvex

int main(int argc, char** argv) {
    // The view needs an application object and a data folder of its own.
    char folder[] = "/tmp/tamvex-bench-XXXXXX";
    // mkdtemp replaces the X's in `folder` itself, so the later uses see the real name.
    if (!::mkdtemp(folder)) return 1;
    ::setenv("VDRM_DATA_DIR", folder, 1);
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of argv; whatever is left counts as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmarks have returned and their local views are out of scope.
    std::filesystem::remove_all(folder);
    return 0;
}
