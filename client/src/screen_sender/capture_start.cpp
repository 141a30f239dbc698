/*
 * Starts a screen share in a fixed order: find the helper program, create the session and its
 * sound encoder, take the emergency stop key, spawn the helper, then start the thread that reads
 * its output. The helper is not spawned until the key thread has answered that the key is held.
 * The threads share the session, whose active flag tells the key and reader loops when to end. A
 * step that fails leaves the session stopped or discarded, so callers get only an error text.
 */
#include "screen_sender/capture_start.h"

#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/own_keys.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "screen_sender/capture_reader.h"
#include "helper_process/helper_process.h"
#include "prefs/keys.h"
#include "screen_audio/stream_audio_encoder.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>

namespace tamvex {

namespace {

// Incremented before use, so the first share is number 1. The number goes out with the share's
// events and tells one share's from another's.
std::atomic<uint64_t> g_session_counter{0};

// The emergency key is held by one share's thread at a time. A stopped share's thread lets go
// within one 40 ms turn; a share started right after waits for that instead of finding its own
// process holding the key.
std::mutex g_key_mutex;
std::condition_variable g_key_free;
// A count and not a flag, because a wait that times out still adds a holder: two may overlap, and
// the key is free again only when both are gone.
int g_key_holders = 0;

// Waits at most 500 ms for the previous holder and then goes on regardless; if the key is still
// taken, the grab that follows reports it.
struct KeyHold {
    KeyHold() {
        std::unique_lock lock(g_key_mutex);
        g_key_free.wait_for(lock, std::chrono::milliseconds(500), [] { return g_key_holders == 0; });
        ++g_key_holders;
    }
    ~KeyHold() {
        {
            std::lock_guard lock(g_key_mutex);
            --g_key_holders;
        }
        g_key_free.notify_all();
    }
};

constexpr int kStopKeyId = 2;
constexpr int kHelperRefusedCommandLine = 64;

}  // namespace

std::vector<std::string> capture_helper_args(const StreamSettings& s, const std::string& source, long own_pid,
                                             bool with_audio) {
    // Options and values are separate elements, so a source containing spaces needs no quoting.
    std::vector<std::string> a{"--source", source,
                               "--parent", std::to_string(own_pid),
                               "--width",  std::to_string(s.width),
                               "--height", std::to_string(s.height),
                               "--fps",    std::to_string(s.fps),
                               "--bitrate", std::to_string(s.bitrate)};
    // The low layer's size travels as one value, for example 640x360 for a width of 640 and a
    // height of 360.
    if (s.low_layer == 1) {
        a.insert(a.end(), {"--low", std::to_string(s.low_width) + "x" + std::to_string(s.low_height), "--low-fps",
                           std::to_string(s.low_fps), "--low-bitrate", std::to_string(s.low_bitrate)});
    }
    if (with_audio) a.insert(a.end(), {"--audio", "1"});
    return a;
}

void screen_stop_hotkey_loop(std::shared_ptr<ScreenSession> session, Hotkey key,
                             std::promise<std::optional<std::string>> handshake) {
    // Declared first so that it is destroyed last: the grabber and the claim are gone before the
    // next share's thread may go on.
    KeyHold hold;
    // A voice hotkey on the same combination keeps it: taken for the share, its press would end
    // the share and the call instead of what the user bound it to.
    if (claim_own_key(KeyHolder::StopKey, key)) {
        handshake.set_value("Аварийная клавиша " + format_hotkey(key) +
                            " недоступна: занята горячей клавишей голоса. Выбери другую клавишу");
        return;
    }
    // Placed after the refusal above, so a claim that was not granted is not released. From here
    // on each return releases it.
    struct Unclaim {
        ~Unclaim() { release_own_keys(KeyHolder::StopKey); }
    } unclaim;
    X11HotkeyGrabber grabber;
    // A true result means the grab failed, as with the claim above.
    if (grabber.grab(kStopKeyId, key)) {
        handshake.set_value("Аварийная клавиша " + format_hotkey(key) + " недоступна");
        return;
    }
    // Answered only once the key is really held; launch_capture_helper waits for this before it
    // spawns anything.
    handshake.set_value(std::nullopt);
    bool held = true;
    while (session->active.load()) {
        // A key capture gets the key: pressed to be chosen, it would end the share and the call.
        const bool capture = key_capture_running();
        if (capture && held) {
            grabber.ungrab_all_passing_on();
            held = false;
        } else if (!capture && !held) {
            // A failed grab leaves held false, so it is tried again on the next turn, 40 ms later.
            held = !grabber.grab(kStopKeyId, key);
        }
        // Asked again because a key capture may have begun since the test at the top of this turn,
        // and its key press must not end the share.
        if (held && !key_capture_running())
            for (int id : grabber.take_pressed()) {
                if (id == kStopKeyId) {
                    session->emergency_stop();
                    // Leaves only the loop over pressed keys; the outer loop ends through the
                    // session's active flag.
                    break;
                }
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

std::expected<CaptureLaunch, std::string> begin_capture_session(const CaptureStartRequest& req) {
    // Looked up first, so that a missing helper fails before a number is used or an encoder thread
    // started. After success the caller must launch or discard the session, since with sound the
    // encoder thread waits until its queue closes.
    auto helper_path = capture_helper_beside(req.own_executable, "Модуль захвата не найден рядом с программой");
    if (!helper_path) return std::unexpected(helper_path.error());
    const uint64_t number = ++g_session_counter;
    auto audio = start_stream_audio_encoder(req.with_audio, number, req.events);
    return CaptureLaunch{std::make_shared<ScreenSession>(ScreenSession::Params{
                             req.settings, req.voice_channel_id, number, std::move(audio), req.events}),
                         std::move(*helper_path)};
}

// Closing the queue ends the encoder thread, and clearing the flag ends the key loop. No stop
// reason is given.
void discard_capture_session(ScreenSession& session) {
    session.audio->close();
    session.active.store(false);
}

std::optional<std::string> launch_capture_helper(const CaptureLaunch& launch, CaptureStartRequest req) {
    // Writing to the stdin pipe of a helper that has exited raises SIGPIPE, which by default would
    // end the whole program.
    ignore_sigpipe();
    const std::shared_ptr<ScreenSession>& session = launch.session;
    // The promise is moved into the key loop's parameter, so it dies when that call ends. Without
    // an answer the future then throws future_error instead of waiting out the time limit.
    auto handshake = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = handshake->get_future();
    if (auto err = start_named_thread("screen-stop-hotkey", [session, key = req.stop_key, handshake] {
            screen_stop_hotkey_loop(session, key, std::move(*handshake));
        })) {
        // Dropped without a stop record: the share never began.
        discard_capture_session(*session);
        return *err;
    }
    // Assumed until the thread answers, so a timeout or a broken promise counts as failure. The 2
    // s leave room for the 500 ms that KeyHold may wait.
    std::optional<std::string> key_error = std::string("Аварийная клавиша недоступна");
    if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
        try {
            key_error = answer.get();
        } catch (const std::future_error&) {
            // The thread ended without answering.
        }
    }
    if (key_error) {
        session->stop(*key_error);
        return key_error;
    }
    // A stop during the handshake: no helper is started only to be ended.
    if (!session->active.load()) return std::string("Демонстрация отменена");

    auto spawned = spawn_helper(launch.helper,
                                capture_helper_args(req.settings, req.source, long(::getpid()), req.with_audio),
                                req.memory_limit_mib);
    if (!spawned) {
        session->stop("Не удалось запустить захват");
        return "Не удалось запустить захват: " + spawned.error();
    }
    // Runs before the session accepts the helper, so the callback also sees a pid that may be
    // killed a moment later.
    if (req.on_spawned) req.on_spawned(*session, spawned->pid);
    if (!session->install_helper(HelperProcess{spawned->pid}, spawned->stdin_fd)) {
        // Stopped meanwhile (the emergency key): the stop already counted, this helper is ours to end.
        ::close(spawned->stdout_fd);
        ::close(spawned->stdin_fd);
        ::kill(spawned->pid, SIGKILL);
        // Collects the killed child, which would otherwise remain as a zombie process.
        wait_helper(spawned->pid);
        return std::string("Демонстрация отменена");
    }
    // From here the reader thread owns this descriptor and closes it; it is closed here only if
    // that thread does not start.
    const int out_fd = spawned->stdout_fd;
    if (auto err = start_named_thread("screen-capture-reader",
                                      [session, out_fd] { read_capture_stream(session, out_fd); })) {
        ::close(out_fd);
        session->stop("Не удалось запустить чтение захвата");
        return *err;
    }
    return std::nullopt;
}

// Blocks the caller through the key handshake, up to 2 s, plus the spawn. On success only the key
// is held and the helper running; the first picture may still be to come.
CaptureStartResult start_capture_helper(CaptureStartRequest req) {
    auto launch = begin_capture_session(req);
    if (!launch) return std::unexpected(launch.error());
    if (auto error = launch_capture_helper(*launch, std::move(req))) return std::unexpected(std::move(*error));
    return std::move(launch->session);
}

// done normally runs on the new thread, but on the caller's own thread when that one could not be
// started, so it must cope with both. It is shared so that it is still at hand after a failed
// start.
void start_capture_helper_async(CaptureStartRequest request, std::function<void(CaptureStartResult)> done) {
    auto shared_done = std::make_shared<std::function<void(CaptureStartResult)>>(std::move(done));
    auto err = start_named_thread("screen-share-start", [req = std::move(request), shared_done]() mutable {
        (*shared_done)(start_capture_helper(std::move(req)));
    });
    if (err) (*shared_done)(std::unexpected(*err));
}

uint32_t helper_memory_limit_pref(const nlohmann::ordered_json& prefs) {
    // A negative value, or one that would wrap (and so read as "no limit"), takes the default.
    const std::int64_t mib = read(prefs, pref::kHelperMemLimitMb);
    return mib >= 0 && mib <= std::int64_t(UINT32_MAX) ? uint32_t(mib)
                                                       : uint32_t(pref::kHelperMemLimitMb.fallback);
}

bool low_layer_fallback_applies(std::string_view stop_text, std::optional<int> exit_code, bool low_layer_on,
                                bool already_done) {
    // True for one case only: the capture reader's exit text together with exit code 64, while the
    // low layer was on and no fallback was made yet. An absent exit code does not equal 64, and
    // already_done keeps a second refusal from starting another round.
    return stop_text == "Процесс захвата завершился" && exit_code == kHelperRefusedCommandLine && low_layer_on &&
           !already_done;
}

}  // namespace tamvex
