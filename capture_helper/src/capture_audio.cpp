/*
 * Captures the sound of other programs and sends it as 20 ms chunks from a detached thread. That
 * thread connects to the sound server, classifies the sessions once and then loops: read the
 * sources, take new classifications, refresh the sources, mix what is due. A second thread per
 * connection scans for sessions and passes changed results through a channel, so the sources and
 * the mixer's state are touched by the capture thread alone. When the server goes, a new
 * connection gets a new scan and channel.
 */
#include "capture_audio.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "audio_filter.h"
#include "audio_mixer.h"
#include "channel.h"
#include "platform/process_table.h"
#include "platform/pulse_loopback.h"
#include "platform/system_errors/system_errors.h"

namespace tcap {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::expected<AudioClassification, std::string> classify_audio_processes(AudioSystem& sys, uint32_t parent,
                                                                         uint32_t own) {
    ProcessMap processes = snapshot_processes();
    // An empty snapshot is an error, since taken as a result it would make every program look gone
    // and drop all sources.
    if (processes.empty()) return std::unexpected("снимок процессов пуст");
    auto sessions = sys.session_processes();
    if (!sessions) return std::unexpected(sessions.error());
    return classify_sessions(processes, *sessions, parent, own);
}

void set_thread_name(const char* n) {
    // Linux takes at most 15 characters here and refuses a longer name.
    pthread_setname_np(pthread_self(), n);
}

struct Mixer {
    std::shared_ptr<AudioSystem> sys;
    std::vector<MixSource> sources;
    AudioClassification classification;
    // Pids whose capture failed, with the time from which they may be opened again.
    std::map<uint32_t, Clock::time_point> banned;

    void refresh_sources() {
        // A source whose pid is no longer a target goes, and its loopback with it.
        std::erase_if(sources, [&](const MixSource& s) {
            return std::none_of(classification.targets.begin(), classification.targets.end(),
                                [&](const AudioTarget& t) { return t.pid == s.pid; });
        });
        const auto now = Clock::now();
        std::erase_if(banned, [&](auto& b) { return b.second <= now; });
        // Filled at the first source to open, so a refresh with nothing new takes no process
        // snapshot, and one with several takes a single one.
        std::optional<ChildrenMap> children;
        for (const AudioTarget& t : classification.targets) {
            // Targets beyond 48 sources wait for a later refresh to find room.
            if (sources.size() >= 48) break;
            if (banned.contains(t.pid) ||
                std::any_of(sources.begin(), sources.end(), [&](auto& s) { return s.pid == t.pid; }))
                continue;
            if (!children) children = build_children(snapshot_processes());
            auto lb = sys->open_loopback(t.pid, process_tree(t.pid, *children));
            if (!lb) {
                log_line("[audio] " + t.name + " (" + std::to_string(t.pid) + "): " + lb.error());
                banned[t.pid] = now + 10s;
                continue;
            }
            MixSource s;
            s.name = t.name;
            s.loopback = std::move(*lb);
            s.pid = t.pid;
            sources.push_back(std::move(s));
        }
    }
};

void scan_audio_sessions(std::shared_ptr<AudioSystem> sys, uint32_t parent, uint32_t own,
                         ChannelPtr<AudioClassification> out) {
    set_thread_name("sys-audio-scan");
    std::vector<uint32_t> last_key;
    uint64_t failures = 0;
    // A server that went is looked at no more: the capture reaches it again on a connection of its own.
    while (sys->connected()) {
        // A burst of new streams leads to one scan.
        if (sys->wait_for_new_session(500ms)) {
            std::this_thread::sleep_for(20ms);
            while (sys->wait_for_new_session(0ms)) {
            }
        }
        auto r = classify_audio_processes(*sys, parent, own);
        if (!r) {
            // Logs the first failure in a row, then the 120th, 240th and so on, about once a
            // minute when every wait runs its full 500 ms.
            if (failures == 0 || (failures + 1) % 120 == 0) log_line("[audio] обзор сессий: " + r.error());
            ++failures;
            continue;
        }
        failures = 0;
        std::vector<uint32_t> key;
        for (auto& t : r->targets) key.push_back(t.pid);
        key.insert(key.end(), r->excluded.begin(), r->excluded.end());
        // Only a change in the pids is passed on. The key starts empty, so the first result that
        // names any pid is sent even when it equals the one the capture began with.
        if (key == last_key) continue;
        last_key = key;
        if (out->try_send(*r) == Channel<AudioClassification>::Offer::Closed) return;
    }
}

// Only comes back when the setup failed; the share has then been told, once.
void capture_app_audio(uint32_t parent, FrameWriterPtr writer) {
    const uint32_t own = uint32_t(::getpid());
    bool told = false;
    // Only the first error reaches the share, so a setup that fails after the wait for a server
    // adds no second message.
    auto tell = [&](const std::string& e) {
        if (!std::exchange(told, true))
            writer->write_json(json_text_message("audio_err", "Звук приложений недоступен: " + e));
    };
    auto sys = connect_pulse_audio();  // proves the sound server can be captured from
    if (!sys) {
        // No sound server yet: the share is told it is silent, and its sound starts once one comes,
        // as a server that restarts mid-share brings it back.
        tell(sys.error());
        do {
            std::this_thread::sleep_for(1s);
            sys = connect_pulse_audio();
        } while (!sys);
    }
    Mixer m;
    ChannelPtr<AudioClassification> channel;
    // Captures from `s` from now on, with a scan of its streams of its own.
    auto reach = [&](std::shared_ptr<AudioSystem> s) -> std::optional<std::string> {
        // All that can fail comes before m is touched: after an error the mixer still has its
        // former connection, sources and channel.
        auto first = classify_audio_processes(*s, parent, own);
        if (!first) return first.error();
        auto next = std::make_shared<Channel<AudioClassification>>();
        try {
            std::thread(scan_audio_sessions, s, parent, own, next).detach();
        } catch (const std::system_error& e) {
            return "поток обзора: " + tamvex::system_error_text(e.code());
        }
        m.sources.clear();  // before the connection they belong to goes
        m.banned.clear();
        m.sys = std::move(s);
        m.classification = std::move(*first);
        // The former scan keeps the former channel, so a late result from the lost connection
        // cannot replace the new classification.
        channel = std::move(next);
        return std::nullopt;
    };
    if (auto e = reach(std::move(*sys))) return tell(*e);
    // Also follows an audio_err sent while there was no server, once one has come.
    writer->write_json(R"({"audio":"ok"})");
    m.refresh_sources();
    std::array<int32_t, kChunkSamples> mix{};
    std::array<uint8_t, kChunkBytes> chunk{};
    auto next_tick = Clock::now() + 20ms;
    auto last_refresh = Clock::now();
    for (;;) {
        // Without sources there is no data to wait for. Either wait is asked for 5 ms at most, a
        // quarter of a chunk, so that chunks leave close to their time.
        if (m.sources.empty())
            std::this_thread::sleep_for(5ms);
        else
            m.sys->wait_for_data(5ms);
        for (size_t i = 0; i < m.sources.size();) {
            MixSource& s = m.sources[i];
            auto r = s.loopback->read(s.samples);
            if (!r) {
                log_line("[audio] " + s.name + " (" + std::to_string(s.pid) + "): " + r.error());
                // A source that broke off may be opened again after 2 s, sooner than the 10 s for
                // one that could not be opened.
                m.banned[s.pid] = Clock::now() + 2s;
                // The last source takes the place of the failed one, so i stays where it is and
                // that source is read next.
                if (i + 1 != m.sources.size()) std::swap(m.sources[i], m.sources.back());
                m.sources.pop_back();
                continue;
            }
            trim_source(s);
            ++i;
        }
        bool taken = false;
        // Only the newest of the waiting classifications counts.
        while (auto c = channel->try_recv()) {
            m.classification = std::move(*c);
            taken = true;
        }
        // The refresh each second, without news from the scan, is what reopens sources whose ban
        // has run out and notices a lost server.
        if (taken || Clock::now() - last_refresh >= 1s) {
            // The sound server went (a restart, a crash): the share's sound comes back with it.
            if (!m.sys->connected()) {
                m.sources.clear();
                // When this fails, m.sys stays the disconnected one and the next attempt comes
                // about a second later.
                if (auto again = connect_pulse_audio()) reach(std::move(*again));
            }
            if (m.sys->connected()) m.refresh_sources();
            last_refresh = Clock::now();
        }
        const auto now = Clock::now();
        // A short delay is made up: 65 ms late gives four chunks at once. Beyond 200 ms the missed
        // ticks are skipped and one chunk is mixed, instead of a long burst.
        if (now > next_tick + 200ms) next_tick = now;
        while (now >= next_tick) {
            // A silent chunk is not sent, yet mixing it still drains the queues and the tick moves
            // on.
            if (mix_chunk(m.sources, mix, chunk)) writer->write_frame(kMsgAudio, chunk);
            next_tick += 20ms;
        }
    }
}

}  // namespace

// Returns at once; the detached thread holds its own copy of the writer pointer.
void start_audio_thread(uint32_t parent_pid, FrameWriterPtr writer) {
    try {
        std::thread([parent_pid, writer] {
            set_thread_name("sys-audio");
            capture_app_audio(parent_pid, writer);
        }).detach();
    } catch (const std::system_error&) {
        // no thread, no sound: the share goes on
    }
}

}  // namespace tcap
