/*
 * Runs a background thread that appends session starts and stops, named events, user markers and
 * periodic load samples as JSON lines to a size-capped pair of files. Other threads post commands
 * to a locked queue; the thread takes them in order and in between looks at the marker's hotkey
 * and the sample clock. Results and errors go back through the shared TesterState. Recording
 * requires the folder's lock file, taken before the session's first record and released after its
 * last. The free functions at the end serve one process-wide journal.
 */
#include "diagnostics/diagnostics.h"

#include "diagnostics/tester.h"
#include "perf/cpu_sampler.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "platform/system_errors/system_errors.h"
#include "util/fd_io.h"
#include "util/thread_guard.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace tamvex {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// The codes that journal_event lets through. The views point at string literals, so a command may
// carry one across threads. Keep the size equal to the list: spare entries would be empty views,
// and an empty code would match them.
constexpr std::array<std::string_view, 28> kEventCodes = {
    "ws_closed",
    "ws_timeout",
    "ws_io_error",
    "ws_connection_reset",
    "ws_protocol_error",
    "ws_tls_error",
    "ws_remote_close",
    "ws_heartbeat_timeout",
    "ws_other_error",
    "watch_media_ended",
    "watch_decoder_ended",
    "voice_left",
    "voice_join_timeout",
    "voice_replaced",
    "voice_error_playback",
    "voice_error_mic",
    "voice_error_denoise",
    "voice_error_codec",
    "voice_error_panic",
    "voice_error_other",
    "screen_server_timeout",
    "screen_server_ended",
    "screen_hotkey_pressed",
    "screen_stop_user",
    "screen_stop_hotkey",
    "screen_stop_connection",
    "screen_stop_capture",
    "screen_stop_other",
};

constexpr int kMarkerHotkeyId = 1;

std::uint64_t unix_ms_now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string errno_text() {
    return system_error_text(errno);
}

JournalSignalTarget g_signal_target;

void reset_watch_counters(JournalGauges& g) {
    for (auto* c : {&g.watch_received, &g.watch_decoded, &g.watch_presented, &g.watch_replaced, &g.watch_gaps,
                    &g.watch_overflow})
        c->store(0);
}

}  // namespace

JournalGauges& journal_gauges() {
    static JournalGauges gauges;
    return gauges;
}

const JournalSignalTarget* journal_signal_target() {
    return &g_signal_target;
}

bool is_journal_event_code(std::string_view code) {
    for (auto c : kEventCodes)
        if (c == code) return true;
    return false;
}

// Appends one line, first moving the file aside if the line would push it past the cap. With a cap
// of 1000 and 950 bytes present, a line of 50 with its newline still fits, while one of 51 starts
// a new file. The size check and the rename are separate steps, so they count on the caller
// holding the folder's lock.
std::expected<void, std::string> append_journal_record(const JournalWriter& writer,
                                                       const std::string& line_json, bool flush) {
    std::string line = line_json + "\n";
    // Refused before any file is touched: no rotation could make room for it.
    if (line.size() > writer.cap) return std::unexpected("record exceeds cap");
    std::error_code ec;
    fs::create_directories(writer.folder, ec);
    if (ec) return std::unexpected(system_error_text(ec));
    const fs::path current = writer.folder / "current.jsonl";
    std::uintmax_t size = fs::file_size(current, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) return std::unexpected(system_error_text(ec));
        size = 0;
    }
    // Reached only with a non-empty current file, since the line alone fits the cap, so the rename
    // has a source. A missing previous file is no error for remove; an existing one is lost here,
    // which keeps the journal to two files.
    if (size + line.size() > writer.cap) {
        const fs::path previous = writer.folder / "previous.jsonl";
        fs::remove(previous, ec);
        if (ec) return std::unexpected(system_error_text(ec));
        fs::rename(current, previous, ec);
        if (ec) return std::unexpected(system_error_text(ec));
    }
    int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text());
    // write_all returns its error code; it is put into errno for errno_text, and the text is made
    // before close can change errno.
    if (int err = write_all(fd, line); err != 0) {
        errno = err;
        std::string text = errno_text();
        ::close(fd);
        return std::unexpected(text);
    }
    // Events ask for this, so that they reach the disk before the call returns; samples skip the
    // cost.
    if (flush && ::fdatasync(fd) != 0) {
        std::string err = errno_text();
        ::close(fd);
        return std::unexpected(err);
    }
    if (::close(fd) != 0) return std::unexpected(errno_text());
    return {};
}

std::expected<void, std::string> append_journal_event(const JournalWriter& writer, std::string_view event) {
    Json j = Json::object();
    j["time_ms"] = unix_ms_now();
    j["event"] = event;
    j["version"] = "0.2.44";
    return append_journal_record(writer, j.dump(), true);
}

// Held by the handle and by the thread's closure, so it outlives whichever ends first. Other
// threads go through the queue part under m; once the thread runs, the thread-owned fields belong
// to it alone, which is why they have no lock.
struct DiagnosticsJournal::Impl {
    fs::path folder;
    fs::path settings_path;
    JournalOptions options;
    std::shared_ptr<TesterState> state;
    bool publish_signal_target = false;

    std::mutex m;
    std::condition_variable cv;
    std::deque<JournalCommand> queue;
    bool closed = false;
    // Commands are numbered from 1 as they are queued, and handled counts them as they finish, so
    // command 5 is done once handled is 5 or more.
    std::uint64_t posted = 0;
    std::atomic<std::uint64_t> handled{0};

    std::mutex thread_slot;
    std::thread thread;

    // Thread-owned.
    Config config;
    JournalWriter writer;
    int lock_fd = -1;
    bool hotkey_registered = false;
    bool capture_running = false;
    std::vector<Hotkey> voice_keys;
    std::optional<std::string> yield_error;  // shown while the marker gives its key to a voice hotkey
    Clock::time_point last_sample;
    CpuSamplerState sampler;
    std::unique_ptr<X11HotkeyGrabber> grabber;

    void set_error(std::string text) { set_tester_error(*state, std::move(text)); }

    void set_recording(bool on) {
        journal_gauges().journal_recording.store(on);
        if (publish_signal_target) g_signal_target.recording.store(on);
    }

    // Opens "journal.lock" exclusively; a second client on the same folder fails here.
    std::expected<void, std::string> take_lock() {
        if (lock_fd >= 0) return {};
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(system_error_text(ec));
        int fd = ::open((folder / "journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(errno_text());
        // LOCK_NB makes a held lock fail at once instead of stalling the thread. The kernel drops
        // the lock when the process dies, so a leftover file blocks nobody.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::string err = errno_text();
            ::close(fd);
            return std::unexpected(err);
        }
        lock_fd = fd;
        return {};
    }

    void release_lock() {
        if (lock_fd < 0) return;
        ::close(lock_fd);  // closing drops the lock
        lock_fd = -1;
    }

    // The number of the command in the order of handling; none once the thread is gone.
    std::optional<std::uint64_t> post(JournalCommand command) {
        std::uint64_t number = 0;
        {
            std::lock_guard lk(m);
            if (closed) return std::nullopt;
            queue.push_back(std::move(command));
            number = ++posted;
        }
        // The thread and the callers of wait_handled sleep on the same variable, so waking just
        // one could wake the wrong one.
        cv.notify_all();
        return number;
    }

    bool marker_yields() const {
        return std::ranges::any_of(voice_keys, [&](const Hotkey& k) {
            return k.vk == config.key.vk && k.modifiers == config.key.modifiers;
        });
    }

    void yield_marker() {
        // The exact text is kept so that register_marker_hotkey can tell this message from a later
        // one and clear only this.
        yield_error =
            format_hotkey(config.key) + " недоступна: занята горячей клавишей голоса. Выбери другую клавишу";
        set_error(*yield_error);
    }

    // Callers make sure that recording is on. A refused key puts its reason in the error text, and
    // the marker stays without a key until the next attempt, such as new voice keys or the end of
    // a capture.
    bool register_marker_hotkey() {
        if (!options.global_hotkeys) return false;
        if (marker_yields()) {
            yield_marker();
            return false;
        }
        if (!grabber) grabber = std::make_unique<X11HotkeyGrabber>();
        if (auto err = grabber->grab(kMarkerHotkeyId, config.key)) {
            set_error(format_hotkey(config.key) + " недоступна: " + *err + ". Выбери другую клавишу");
            return false;
        }
        hotkey_registered = true;
        state->update([&](TesterSnapshot& s) {
            s.hotkey_registered = true;
            // The voice hotkey that held the key has let go of it: its text no longer holds.
            if (yield_error && s.error_text == yield_error) s.error_text.reset();
        });
        yield_error.reset();
        return true;
    }

    // Remembers the keys even while nothing is recorded, because a later registration compares
    // with them. If the marker is on F8 and voice takes F8, the marker lets go and shows why; when
    // voice moves to F9, the next call finds no clash and tries to grab F8 again.
    void set_voice_keys(std::vector<Hotkey> keys) {
        voice_keys = std::move(keys);
        if (!config.enabled || capture_running) return;
        if (!hotkey_registered) {
            register_marker_hotkey();
        } else if (marker_yields()) {
            // The grab is given up before this command counts as handled, which is what
            // yield_to_voice_hotkeys waits for.
            unregister_marker_hotkey();
            state->update([](TesterSnapshot& s) { s.hotkey_registered = false; });
            yield_marker();
        }
    }

    // Does not touch the snapshot's flag; callers that keep the thread running clear it
    // themselves.
    void unregister_marker_hotkey() {
        if (!hotkey_registered) return;
        if (grabber) grabber->ungrab(kMarkerHotkeyId);
        hotkey_registered = false;
    }

    void append_event_or_error(std::string_view event, const char* prefix) {
        if (auto r = append_journal_event(writer, event); !r) set_error(prefix + r.error());
    }

    // Lock first, then the first record. If either fails, the lock is given back and the error
    // shown, so true means that the lock is held and session_start is on file.
    bool switch_on() {
        auto fail = [&](const std::string& err) {
            release_lock();
            set_error("Журнал занят или недоступен: " + err);
            return false;
        };
        if (auto r = take_lock(); !r) return fail(r.error());
        if (auto r = append_journal_event(writer, "session_start"); !r) return fail(r.error());
        return true;
    }

    void sample() {
        auto now = Clock::now();
        auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_sample).count();
        // Restarted by marker samples too: a marker 400 ms after the last sample writes an
        // interval of 400, and the next periodic sample is a full period away.
        last_sample = now;
        CpuSample cpu = sample_cpu_load(sampler);
        auto& g = journal_gauges();
        Json j = Json::object();
        j["time_ms"] = unix_ms_now();
        j["event"] = "sample";
        if (cpu.valid) {
            j["cpu_percent"] = cpu.cpu_percent;
            j["private_ws_mb"] = cpu.private_ws_mb;
        } else {
            j["cpu_percent"] = nullptr;
            j["private_ws_mb"] = nullptr;
        }
        if (auto ram = available_ram_mb()) {
            j["available_ram_mb"] = *ram;
        } else {
            j["available_ram_mb"] = nullptr;
        }
        j["voice_connected"] = g.voice_connected.load();
        std::uint64_t rtt = g.ws_rtt_ms.load();
        // The sentinel is written as null, so that readers do not take it for a measured time.
        if (rtt == JournalGauges::kNoRtt) {
            j["ws_rtt_ms"] = nullptr;
        } else {
            j["ws_rtt_ms"] = rtt;
        }
        j["watch_interval_ms"] = interval < 0 ? 0 : interval;
        // exchange reads and zeroes in one step, so a count added meanwhile falls into this sample
        // or the next and is not lost. 60 received with an interval of 2000 ms means 30 a second.
        j["watch_received"] = g.watch_received.exchange(0);
        j["watch_decoded"] = g.watch_decoded.exchange(0);
        j["watch_presented"] = g.watch_presented.exchange(0);
        j["watch_replaced"] = g.watch_replaced.exchange(0);
        j["watch_gaps"] = g.watch_gaps.exchange(0);
        j["watch_overflow"] = g.watch_overflow.exchange(0);
        if (auto r = append_journal_record(writer, j.dump(), false); !r)
            set_error("Журнал недоступен: " + r.error());
    }

    void handle(const JournalCommand& cmd) {
        using K = JournalCommand::Kind;
        switch (cmd.kind) {
            case K::SetEnabled:
                // Asking for the state already in force must not write a second session_start or
                // session_stop.
                if (cmd.on == config.enabled) break;
                if (cmd.on)
                    switch_recording_on();
                else
                    switch_recording_off();
                break;
            case K::SetKey:
                set_key(cmd.which, cmd.key);
                break;
            case K::Capture:
                set_capture(cmd.on);
                break;
            case K::Clear:
                clear_journal();
                break;
            case K::Panic:
                // Dropped while recording is off, as events are: the journal does not hold the
                // folder's lock then.
                if (config.enabled) append_event_or_error(kCrashEventName, "Журнал недоступен: ");
                break;
            case K::Event:
                if (config.enabled) append_event_or_error(cmd.code, "Журнал недоступен: ");
                break;
            case K::VoiceKeys:
                set_voice_keys(cmd.keys);
                break;
            case K::Stop:
                break;
        }
    }

    void switch_recording_on() {
        if (!switch_on()) return;
        // Drops what was counted before the session, which would otherwise inflate its first
        // sample.
        reset_watch_counters(journal_gauges());
        config.enabled = true;
        set_recording(true);
        state->update([](TesterSnapshot& s) {
            s.enabled = true;
            s.error_text.reset();
        });
        save_tester_config(settings_path, config, *state);
        if (!capture_running) register_marker_hotkey();
        last_sample = Clock::now();
    }

    void switch_recording_off() {
        unregister_marker_hotkey();
        // Written while the lock is still held; once it is released, another client may record in
        // this folder.
        append_event_or_error("session_stop", "Журнал недоступен: ");
        release_lock();
        config.enabled = false;
        set_recording(false);
        reset_watch_counters(journal_gauges());
        state->update([](TesterSnapshot& s) {
            s.enabled = false;
            s.hotkey_registered = false;
        });
        save_tester_config(settings_path, config, *state);
    }

    // `which` 0: the marker's key, 1: the emergency stop's.
    void set_key(int which, const Hotkey& key) {
        // The key that is not being changed. Setting the marker to the emergency stop's
        // combination, or the other way round, is refused before anything is touched.
        const Hotkey& other = which == 0 ? config.stop_key : config.key;
        if (key.vk == other.vk && key.modifiers == other.modifiers) {
            set_error("Метка и аварийная остановка не могут использовать одну комбинацию");
            return;
        }
        bool took_lock = false;
        // While recording, the lock is held already. While off, it is borrowed for this change,
        // which is refused when another client holds it, and given back at the end.
        if (!config.enabled) {
            if (auto r = take_lock(); !r) {
                set_error("Настройки недоступны: " + r.error());
                return;
            }
            took_lock = true;
        }
        // The new key is grabbed again when the capture ends.
        unregister_marker_hotkey();
        (which == 0 ? config.key : config.stop_key) = key;
        state->update([&](TesterSnapshot& s) {
            s.key = config.key;
            s.stop_key = config.stop_key;
            s.error_text.reset();
            s.hotkey_registered = false;
        });
        save_tester_config(settings_path, config, *state);
        if (took_lock) release_lock();
    }

    // A key capture under way holds the marker's key off; it is grabbed again when the capture ends.
    void set_capture(bool on) {
        if (on) {
            if (hotkey_registered) {
                // A press of the marker's key as the capture began is the capture's.
                grabber->ungrab_all_passing_on();
                hotkey_registered = false;
                state->update([](TesterSnapshot& s) { s.hotkey_registered = false; });
            }
            capture_running = true;
        } else {
            capture_running = false;
            // Covers a key changed by set_key during the capture as well as the unchanged one
            // released above.
            if (config.enabled && !hotkey_registered) register_marker_hotkey();
        }
    }

    void clear_journal() {
        bool temporary = false;
        // A journal that is off borrows the lock, so it cannot delete files another client is
        // recording to.
        if (lock_fd < 0) {
            if (auto r = take_lock(); !r) {
                set_error("Не удалось очистить журнал: " + r.error());
                return;
            }
            temporary = true;
        }
        std::error_code ec;
        // Missing files are no error for remove. A failure on the first file skips the second and
        // stays in ec for the report below.
        fs::remove(folder / "current.jsonl", ec);
        if (!ec) fs::remove(folder / "previous.jsonl", ec);
        if (temporary) release_lock();
        if (ec) {
            set_error("Не удалось очистить журнал: " + system_error_text(ec));
            return;
        }
        state->update([](TesterSnapshot& s) {
            s.error_text.reset();
            s.marker_count = 0;
        });
        // The running session's own session_start was just deleted, so the emptied journal gets a
        // new one.
        if (config.enabled) append_event_or_error("session_start", "Журнал недоступен: ");
    }

    void poll_marker() {
        // A capture begun whose word has not come yet: a press meanwhile is the capture's.
        if (!config.enabled || !hotkey_registered || capture_running || !grabber || key_capture_running())
            return;
        auto pressed = grabber->take_pressed();
        bool marker = false;
        // However often the id is in the list, one poll writes one marker.
        for (int id : pressed) marker = marker || id == kMarkerHotkeyId;
        if (!marker) return;
        if (auto r = append_journal_event(writer, "lag_marker"); !r) {
            set_error("Не удалось записать метку: " + r.error());
            return;
        }
        sample();
        // Counted once both lines are written, so a reader of the count finds them in the file.
        state->update([](TesterSnapshot& s) { ++s.marker_count; });
    }

    void run() {
        writer = JournalWriter{folder, kJournalFileCap};
        last_sample = Clock::now();
        if (config.enabled) {
            if (switch_on()) {
                set_recording(true);  // from the session's first record on, before the slower key grab
                register_marker_hotkey();
            } else {
                // Changed in memory only: the settings file still says on, so the next start tries
                // again.
                config.enabled = false;
                state->update([](TesterSnapshot& s) { s.enabled = false; });
            }
        }
        set_recording(config.enabled);

        // Each round handles at most one command and then looks at the marker and the sample
        // clock, so a long queue does not hold them up.
        for (;;) {
            std::optional<JournalCommand> cmd;
            {
                std::unique_lock lk(m);
                // Only a journal that records has a marker key to look at and samples to take: one
                // that is off sleeps until a command comes.
                const auto ready = [&] { return closed || !queue.empty(); };
                if (config.enabled)
                    cv.wait_for(lk, options.poll, ready);
                else
                    cv.wait(lk, ready);
                if (!queue.empty()) {
                    cmd = std::move(queue.front());
                    queue.pop_front();
                } else if (closed) {
                    break;
                }
            }
            // Commands queued behind Stop are not handled; their waiters are let go when closed is
            // set below.
            if (cmd && cmd->kind == JournalCommand::Kind::Stop) {
                handled.fetch_add(1);
                break;
            }
            if (cmd) {
                handle(*cmd);
                // Counted after the work, so a waiter that sees the number can rely on the effect.
                handled.fetch_add(1);
                cv.notify_all();
            }
            poll_marker();
            if (config.enabled && Clock::now() - last_sample >= options.sample_period) sample();
        }

        // Recording is announced as off first; the last record is then written under the lock, and
        // only after that is the lock released.
        set_recording(false);
        reset_watch_counters(journal_gauges());
        unregister_marker_hotkey();
        if (config.enabled) (void)append_journal_event(writer, "session_stop");
        release_lock();
        grabber.reset();
        {
            std::lock_guard lk(m);
            closed = true;
        }
        cv.notify_all();
    }
};

DiagnosticsJournal::DiagnosticsJournal(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DiagnosticsJournal::~DiagnosticsJournal() {
    stop();
}

// Returns a journal even when its thread could not be started: it is closed then, so posts return
// false, and the snapshot holds the reason. Settings are loaded before the thread exists, so
// state() shows them at once.
std::unique_ptr<DiagnosticsJournal> DiagnosticsJournal::start(const fs::path& data_dir,
                                                              const JournalOptions& options) {
    auto impl = std::make_shared<Impl>();
    impl->folder = data_dir / "native-diagnostics";
    impl->settings_path = impl->folder / "settings.json";
    impl->options = options;
    impl->publish_signal_target = options.publish_crash_target;
    impl->config = load_tester_config(impl->folder);
    impl->state = std::make_shared<TesterState>(impl->config, impl->folder);
    std::unique_ptr<DiagnosticsJournal> journal(new DiagnosticsJournal(impl));
    try {
        impl->thread = std::thread([impl] {
            run_guarded_thread_body("tester-diagnos", [&impl] {
                try {
                    impl->run();
                } catch (...) {
                    // A journal that fails must not take the client with it: it stops recording,
                    // and the guard reports why.
                    impl->set_recording(false);
                    impl->release_lock();
                    {
                        std::lock_guard lk(impl->m);
                        impl->closed = true;
                    }
                    throw;
                }
            });
        });
    } catch (const std::system_error& e) {
        impl->state->update([&](TesterSnapshot& s) {
            s.enabled = false;
            s.error_text = std::string("Не удалось запустить диагностику: ") + e.what();
        });
        std::lock_guard lk(impl->m);
        impl->closed = true;
    }
    return journal;
}

bool DiagnosticsJournal::post(JournalCommand command) {
    return impl_->post(std::move(command)).has_value();
}

// Hands the voice keys over and waits until the thread has dealt with them, so on true the marker
// no longer holds any of them. On a timeout it returns false while the command stays queued.
bool DiagnosticsJournal::yield_to_voice_hotkeys(std::vector<Hotkey> keys, std::chrono::milliseconds wait) {
    const std::optional<std::uint64_t> number = impl_->post(JournalCommand::voice_keys(std::move(keys)));
    return number && wait_handled(*number, wait);
}

void DiagnosticsJournal::stop() {
    if (!impl_) return;
    // Refused once the thread is gone, so a repeated stop comes down to the join check. The
    // journal's own thread must not call this, as it would be joining itself.
    post(JournalCommand::stop());
    std::lock_guard slot(impl_->thread_slot);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::shared_ptr<TesterState> DiagnosticsJournal::state() const {
    return impl_->state;
}

std::uint64_t DiagnosticsJournal::handled() const {
    return impl_->handled.load();
}

// Closing also ends the wait, so the count is checked again: waiting for 5 with 4 handled and the
// journal closed gives false.
bool DiagnosticsJournal::wait_handled(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->handled.load() >= count || impl_->closed; }) &&
           impl_->handled.load() >= count;
}

namespace {

std::mutex g_process_lock;
// Read without the lock from any thread. Nothing deletes the object, so a loaded pointer stays
// good.
std::atomic<DiagnosticsJournal*> g_process_journal{nullptr};

}  // namespace

void start_diagnostics_journal(const fs::path& data_dir) {
    std::lock_guard lk(g_process_lock);
    if (g_process_journal.load()) return;
    const fs::path folder = data_dir / "native-diagnostics";
    // Both paths are written before the journal's thread exists, so a set recording flag implies
    // filled paths.
    std::snprintf(g_signal_target.current_path, sizeof g_signal_target.current_path, "%s",
                  (folder / "current.jsonl").c_str());
    std::snprintf(g_signal_target.previous_path, sizeof g_signal_target.previous_path, "%s",
                  (folder / "previous.jsonl").c_str());
    JournalOptions options;
    options.publish_crash_target = true;
    auto journal = DiagnosticsJournal::start(data_dir, options);
    g_process_journal.store(journal.release());
}

void stop_diagnostics_journal() {
    if (auto* j = g_process_journal.load()) j->stop();  // the handle stays: later posts just go nowhere
}

bool post_journal_command(JournalCommand command) {
    auto* j = g_process_journal.load();
    return j && j->post(std::move(command));
}

void post_journal_panic() {
    post_journal_command(JournalCommand::panic());
}

void journal_event(std::string_view code) {
    for (auto c : kEventCodes) {
        if (c == code) {
            post_journal_command(JournalCommand::event(c));  // the static copy outlives the caller's text
            return;
        }
    }
}

std::shared_ptr<TesterState> process_tester_state() {
    auto* j = g_process_journal.load();
    return j ? j->state() : nullptr;
}

// Empty means that no journal was started, not that no key is set.
std::optional<TesterSnapshot> hotkey_config_snapshot() {
    auto state = process_tester_state();
    if (!state) return std::nullopt;
    return state->snapshot();
}

bool yield_marker_to_voice_hotkeys(std::vector<Hotkey> keys, std::chrono::milliseconds wait) {
    auto* j = g_process_journal.load();
    // Without a journal there is no marker key to give up, so the voice hotkeys may go ahead.
    return !j || j->yield_to_voice_hotkeys(std::move(keys), wait);
}

}  // namespace tamvex
