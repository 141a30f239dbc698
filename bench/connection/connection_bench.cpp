// The WebSocket link against the local test server on loopback: server events into the session-event
// channel, media packets each way, and how long an outgoing voice packet waits for its turn.

#include "connection/connection.h"
#include "events/session_event.h"
#include "media_packet/media_packet.h"
#include "screen_sender/screen_session.h"
#include "server/test_server.h"
#include "voice/voice_engine_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamvex::Connection;
using tamvex::SessionChannel;
using tamvex::SessionEvent;

struct Link {
    vdrm_test::TestServer server;
    std::string token;
    SessionChannel channel = SessionChannel::create();
    std::optional<Connection> conn;

    Link() {
        server.start();
        token = server.add_account("100000000000000001", "user1");
        conn = Connection::start(server.base_url(), token, channel.sender);
        while (auto e = channel.receiver.recv_for(5s))
            if (e->is<SessionEvent::Connected>()) break;
        server.hub().wait_until([&] { return server.hub().open_sessions() == 1; }, 5s);
    }
    ~Link() {
        conn->stop_all_media();
        const auto until = Clock::now() + 3s;
        while (conn->thread_running() && Clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    // A voice engine attached and the session in a voice channel, so the relay and the routing both run.
    struct Voice {
        tamvex::PacketQueue<tamvex::MediaBytes>::Receiver in;
        tamvex::PacketQueue<tamvex::OutgoingVoicePacket>::Sender out;
        tamvex::VoiceEngineHandle handle;
    };
    Voice join_voice() {
        Voice v;
        auto [in_tx, in_rx] = tamvex::PacketQueue<tamvex::MediaBytes>::create();
        auto [out_tx, out_rx] = tamvex::PacketQueue<tamvex::OutgoingVoicePacket>::create();
        v.handle.packets_in = in_tx;
        v.handle.packets_out = out_rx;
        v.in = in_rx;
        v.out = out_tx;
        conn->send_json({{"t", "join_voice"}, {"channel_id", 1}});
        conn->set_voice(voice_port(v.handle));
        std::this_thread::sleep_for(100ms);
        channel.receiver.drain();
        return v;
    }
};

std::vector<uint8_t> voice_packet() {
    return tamvex::make_media_packet(tamvex::MediaKind::Voice, 7, 1, std::vector<uint8_t>(120, 3));
}

// The value at fraction q of sorted delays (0 for none).
double at_fraction(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[size_t(q * double(sorted.size() - 1))];
}

void BM_ServerEventsToChannel(benchmark::State& state) {
    Link link;
    const size_t n = size_t(state.range(0));
    const std::string event =
        R"({"t":"message_new","channel_id":"81234","message":{"id":"990001","author":"100000000000000007","content":"hello there, a line of chat"}})";
    size_t got = 0;
    for (auto _ : state) {
        got = 0;
        link.server.hub().send_raw_text_repeated(event, n);
        while (got < n) {
            auto batch = link.channel.receiver.drain();
            for (auto& e : batch) got += e.is<SessionEvent::ServerMessage>();
            if (batch.empty()) {
                if (auto e = link.channel.receiver.recv_for(2s))
                    got += e->is<SessionEvent::ServerMessage>();
                else
                    break;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n));
    state.counters["received"] = double(got);
}
BENCHMARK(BM_ServerEventsToChannel)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MediaIn(benchmark::State& state) {
    Link link;
    auto voice = link.join_voice();
    const size_t n = size_t(state.range(0));
    const auto pkt = voice_packet();
    size_t got = 0;
    for (auto _ : state) {
        got = 0;
        for (size_t i = 0; i < n; ++i) link.server.hub().send_binary(pkt);
        const auto until = Clock::now() + 10s;
        while (got < n && Clock::now() < until) {
            if (voice.in.try_recv())
                ++got;
            else
                std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n));
    state.counters["received"] = double(got);
}
BENCHMARK(BM_MediaIn)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Out: at most four voice packets a turn, and a turn that took four starts the next without a wait.
void BM_MediaOut(benchmark::State& state) {
    Link link;
    auto voice = link.join_voice();
    const size_t n = size_t(state.range(0));
    const auto pkt = voice_packet();
    for (auto _ : state) {
        link.server.hub().clear_records();
        for (size_t i = 0; i < n; ++i) voice.out.send(tamvex::OutgoingVoicePacket::of(pkt, 0));
        link.server.hub().wait_until([&] { return link.server.hub().binary_received() >= n; }, 30s);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n));
    state.counters["received"] = double(link.server.hub().binary_received());
}
BENCHMARK(BM_MediaOut)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A voice packet every 20 ms, as the engine makes them: from the queue to the server's receipt.
void BM_VoiceTurnDelay(benchmark::State& state) {
    Link link;
    auto voice = link.join_voice();
    const size_t n = size_t(state.range(0));
    const auto pkt = voice_packet();
    std::vector<double> delays_ms;
    for (auto _ : state) {
        link.server.hub().clear_records();
        std::vector<Clock::time_point> sent;
        auto next = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            std::this_thread::sleep_until(next);
            sent.push_back(Clock::now());
            voice.out.send(tamvex::OutgoingVoicePacket::of(pkt, 0));
            next += 20ms;
        }
        link.server.hub().wait_until([&] { return link.server.hub().binary_received() >= n; }, 5s);
        auto got = link.server.hub().binary_times();
        for (size_t i = 0; i < std::min(got.size(), sent.size()); ++i)
            delays_ms.push_back(std::chrono::duration<double, std::milli>(got[i] - sent[i]).count());
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    state.counters["p50_ms"] = at_fraction(delays_ms, 0.50);
    state.counters["p99_ms"] = at_fraction(delays_ms, 0.99);
    state.counters["max_ms"] = delays_ms.empty() ? 0.0 : delays_ms.back();
}
BENCHMARK(BM_VoiceTurnDelay)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// How often the connection thread wakes while the link is idle (no media, no traffic but the pings):
// its voluntary context switches over a few seconds.
long ws_thread_switches() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "tamvex-ws") continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return -1;
}

void BM_IdleWakeups(benchmark::State& state) {
    Link link;
    std::this_thread::sleep_for(200ms);
    const auto idle = std::chrono::seconds(state.range(0));
    double per_second = 0;
    for (auto _ : state) {
        const long before = ws_thread_switches();
        std::this_thread::sleep_for(idle);
        const long after = ws_thread_switches();
        per_second = double(after - before) / double(idle.count());
    }
    state.counters["wakeups_per_s"] = per_second;
}
BENCHMARK(BM_IdleWakeups)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A share's video, one access unit every 33 ms as the capture reader queues them: from the queue to the
// server's receipt, and how often the connection thread wakes meanwhile.
void BM_ShareTurnDelay(benchmark::State& state) {
    Link link;
    auto voice = link.join_voice();
    link.conn->set_voice(nullptr);  // the share alone: no voice turns in between
    tamvex::StreamSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.fps = 30;
    auto share = std::make_shared<tamvex::ScreenSession>(tamvex::ScreenSession::Params{settings, 1, 1, nullptr, {}});
    // The helper's input is a pipe nobody reads: the keyframe requests land there.
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
    share->install_helper(tamvex::HelperProcess{}, p[1]);
    share->set_stream_ids(500, 0);
    link.conn->set_share(share);
    std::this_thread::sleep_for(200ms);
    const size_t n = size_t(state.range(0));
    std::vector<double> delays_ms;
    double wakeups_per_s = 0;
    double received = 0;
    for (auto _ : state) {
        link.server.hub().clear_records();
        std::vector<Clock::time_point> sent;
        const long before = ws_thread_switches();
        const auto start = Clock::now();
        auto next = start;
        for (size_t i = 0; i < n; ++i) {
            std::this_thread::sleep_until(next);
            sent.push_back(Clock::now());
            share->push_main_access_unit(std::vector<uint8_t>(6000, uint8_t(i)), i % 60 == 0);
            next += 33ms;
        }
        link.server.hub().wait_until([&] { return link.server.hub().binary_received() >= n; }, 5s);
        wakeups_per_s = double(ws_thread_switches() - before) /
                        std::chrono::duration<double>(Clock::now() - start).count();
        // A unit dropped on the way (a full queue waits for the next keyframe) leaves the pairing
        // meaningless: the delays count only when every unit arrived.
        auto got = link.server.hub().binary_times();
        received = double(got.size());
        if (got.size() == sent.size())
            for (size_t i = 0; i < got.size(); ++i)
                delays_ms.push_back(std::chrono::duration<double, std::milli>(got[i] - sent[i]).count());
    }
    tamvex::stop_screen_session(*share, "Демонстрация остановлена");
    link.conn->set_share(nullptr);
    ::close(p[0]);
    std::sort(delays_ms.begin(), delays_ms.end());
    state.counters["p50_ms"] = at_fraction(delays_ms, 0.50);
    state.counters["p99_ms"] = at_fraction(delays_ms, 0.99);
    state.counters["wakeups_per_s"] = wakeups_per_s;
    state.counters["received"] = received;
}
BENCHMARK(BM_ShareTurnDelay)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
