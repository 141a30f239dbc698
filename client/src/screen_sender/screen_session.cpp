/*
 * Carries a screen share from encoded access units to packets for the connection, and ends it.
 * Pushed units wait in one small queue per layer; the connection thread opens a turn with
 * begin_turn and then calls next_packet until it returns none. A stream id of 0 closes a layer at
 * both ends: nothing is queued and nothing is sent. Endings go through stop, where the atomic
 * exchange on active picks the one caller that does the teardown. The fields are shared between
 * threads, so each has its own lock or is atomic, except the turn state, which belongs to the
 * connection thread.
 */
#include "screen_sender/screen_session.h"

#include "diagnostics/diagnostics.h"
#include "incident/incident.h"
#include "media_packet/media_packet.h"
#include "helper_process/helper_process.h"
#include "util/fd_io.h"
#include "util/utf8.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tamvex {

bool VideoSendQueue::push(bool keyframe, std::vector<uint8_t> unit) {
    std::lock_guard lock(mutex_);
    const size_t n = unit.size();
    // An unusable unit breaks the chain for the delta units after it, so it counts as an overflow
    // and the layer starts over, even if the unit was a keyframe.
    if (n == 0 || n > kMaxUnitBytes) {
        empty_locked();
        ++overflows_;
        return true;
    }
    // A keyframe is asked for when the queue is emptied, not again for each delta unit dropped
    // while waiting.
    if (!keyframe && waiting_for_keyframe_) return false;
    // Two units of 524288 bytes fill the byte limit exactly, so a third of any size overflows. A
    // delta unit that overflows is lost with the rest and the result is true; a keyframe that
    // overflows replaces what was queued and the result is false, since the layer can restart from
    // it.
    if (units_.size() >= kMaxUnits || queued_bytes_ + n > kMaxQueuedBytes) {
        empty_locked();
        ++overflows_;
        if (!keyframe) return true;
    }
    if (keyframe) waiting_for_keyframe_ = false;
    queued_bytes_ += n;
    units_.emplace_back(std::move(unit), keyframe);
    return false;
}

std::optional<std::pair<std::vector<uint8_t>, bool>> VideoSendQueue::take() {
    std::lock_guard lock(mutex_);
    if (units_.empty()) return std::nullopt;
    auto u = std::move(units_.front());
    units_.pop_front();
    queued_bytes_ -= u.first.size();
    return u;
}

// The caller holds mutex_. Overflows are counted in push, so a plain clear does not raise the
// count.
void VideoSendQueue::empty_locked() {
    units_.clear();
    queued_bytes_ = 0;
    waiting_for_keyframe_ = true;
}

void VideoSendQueue::clear() {
    std::lock_guard lock(mutex_);
    empty_locked();
}

bool VideoSendQueue::keyframe_request_due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A refused call leaves the noted time alone, so frequent callers do not push the next request
    // back: calls at 0, 200 and 260 ms give true, false, true. The field starts one second in the
    // past, which lets the first call through.
    if (now - last_keyframe_request_ < std::chrono::milliseconds(250)) return false;
    last_keyframe_request_ = now;
    return true;
}

uint32_t VideoSendQueue::overflows() const {
    std::lock_guard lock(mutex_);
    return overflows_;
}

size_t VideoSendQueue::size() const {
    std::lock_guard lock(mutex_);
    return units_.size();
}

bool VideoSendQueue::waiting_for_keyframe() const {
    std::lock_guard lock(mutex_);
    return waiting_for_keyframe_;
}

ScreenSession::ScreenSession() : ScreenSession(Params{}) {}

ScreenSession::ScreenSession(Params p)
    : audio(p.stream_audio ? std::move(p.stream_audio) : std::make_shared<StreamAudioQueue>()),
      settings(p.settings),
      voice_channel_id(p.voice_channel_id),
      session_number(p.session_number),
      events(std::move(p.events)) {}

// Covers a session dropped without a stop. After a stop the descriptors are -1 and the helper is
// taken, so nothing is closed or killed twice.
ScreenSession::~ScreenSession() {
    if (clone_fd_ >= 0) ::close(clone_fd_);
    if (input_fd_ >= 0) ::close(input_fd_);
    if (helper_) kill_and_reap(helper_->pid);
}

// Clearing the queue makes the layer wait for a keyframe, and the request at the end asks the
// helper for one. That request needs the helper's pipe in place, see send_helper_command. The
// uptime in the stop record counts from the latest call here.
void ScreenSession::set_stream_ids(uint32_t main_id, uint32_t audio_id) {
    if (main_id == 0 || !active.load()) return;
    audio->set_audio_id(audio_id);
    main_id_.store(main_id);
    announced_id_.store(main_id);
    main_queue.clear();
    {
        std::lock_guard lock(started_mutex_);
        started_at_ = Clock::now();
    }
    request_keyframe();
}

void ScreenSession::set_low_stream_id(uint32_t low_id) {
    if (low_id == 0 || !active.load()) return;
    low_id_.store(low_id);
    low_queue.clear();
}

void ScreenSession::set_waker(std::function<void()> wake) {
    // The sound queue gets its copy before wake is moved from.
    audio->set_waker(wake);
    std::lock_guard lock(waker_mutex_);
    waker_ = std::move(wake);
}

void ScreenSession::wake_sender() {
    std::lock_guard lock(waker_mutex_);
    // Called with waker_mutex_ held, so a waker must not call set_waker: it would deadlock.
    if (waker_) waker_();
}

void ScreenSession::push_main_access_unit(std::vector<uint8_t> access_unit, bool keyframe) {
    if (main_id_.load() == 0) return;
    const bool lost = main_queue.push(keyframe, std::move(access_unit));
    wake_sender();
    // push has released the queue's lock by now. That matters because a failed request ends in
    // stop, which locks the queue again.
    if (lost) request_keyframe();
}

void ScreenSession::push_low_access_unit(std::vector<uint8_t> access_unit, bool keyframe) {
    if (low_id_.load() == 0) return;
    const bool lost = low_queue.push(keyframe, std::move(access_unit));
    wake_sender();
    // Each loss sends command 13; the 250 ms limit applies to command 10 alone.
    if (lost && active.load()) {
        keyframe_requests.fetch_add(1);
        send_helper_command(13);
    }
}

std::optional<std::vector<uint8_t>> ScreenSession::next_video_packet(VideoSendQueue& queue, std::atomic<uint32_t>& id,
                                                               std::atomic<uint16_t>& seq) {
    if (!active.load() || id.load() == 0) return std::nullopt;
    auto unit = queue.take();
    // The second look at active catches a stop that lands during the take; the unit is then
    // dropped before it uses up a sequence number.
    if (!unit || !active.load()) return std::nullopt;
    // Numbers go only to packets that are built, so the receiver sees no gap for a dropped unit.
    return make_video_packet(unit->second, id.load(), seq.fetch_add(1), unit->first);
}

std::optional<std::vector<uint8_t>> ScreenSession::next_main_video_packet() {
    return next_video_packet(main_queue, main_id_, main_seq_);
}

std::optional<std::vector<uint8_t>> ScreenSession::next_low_video_packet() {
    return next_video_packet(low_queue, low_id_, low_seq_);
}

// Command 10 goes out as the bytes 1 0 0 0 10. A session without a pipe counts as a failed write,
// so a command sent before install_helper ends the share.
bool ScreenSession::send_helper_command(uint8_t command) {
    if (!active.load()) return false;
    bool written = false;
    {
        std::lock_guard lock(input_mutex_);
        if (input_fd_ >= 0) {
            const char frame[5] = {1, 0, 0, 0, char(command)};
            written = write_all(input_fd_, std::string_view(frame, 5)) == 0;
        }
    }
    if (written) return true;
    // Must stay outside the block above: stop takes input_mutex_ itself and would deadlock.
    stop("Процесс захвата недоступен");
    return false;
}

bool ScreenSession::request_keyframe(Clock::time_point now) {
    if (!active.load()) return false;
    if (!main_queue.keyframe_request_due(now)) return false;
    keyframe_requests.fetch_add(1);
    return send_helper_command(10);
}

bool ScreenSession::store_preview(std::shared_ptr<const SharePreview> preview) {
    {
        std::lock_guard lock(preview_mutex_);
        preview_ = std::move(preview);
    }
    // Three previews stored before the UI takes one give true, false, false, and the UI then finds
    // the third.
    return !preview_ready_.exchange(true);
}

std::shared_ptr<const SharePreview> ScreenSession::take_preview() {
    std::shared_ptr<const SharePreview> p;
    {
        std::lock_guard lock(preview_mutex_);
        p = std::move(preview_);
        preview_.reset();
    }
    preview_ready_.store(false);
    return p;
}

bool ScreenSession::install_helper(HelperProcess helper, int input_fd) {
    std::lock_guard hl(helper_mutex_);
    std::lock_guard il(input_mutex_);
    // Checked under both locks. stop clears active before it takes either, so it finds the helper
    // and pipe installed or this call refuses them; on false the caller still owns both.
    if (!active.load()) return false;
    helper_ = helper;
    input_fd_ = input_fd;
    return true;
}

std::optional<HelperProcess> ScreenSession::take_helper() {
    std::lock_guard lock(helper_mutex_);
    // The exchange gives the pid to one caller only, so it is killed and reaped once.
    return std::exchange(helper_, std::nullopt);
}

bool ScreenSession::needs_socket_clone() const {
    std::lock_guard lock(clone_mutex_);
    return clone_fd_ < 0;
}

bool ScreenSession::attach_socket_clone(int fd) {
    std::lock_guard lock(clone_mutex_);
    if (!active.load()) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The first copy stays. A later one is closed and still reported as success, because the share
    // already has what it needs.
    if (clone_fd_ >= 0) {
        if (fd >= 0) ::close(fd);
        return true;
    }
    clone_fd_ = fd;
    return true;
}

// The share stays active and the helper keeps running. Units are dropped until new ids arrive, and
// the missing copy makes needs_socket_clone true for the next connection. Sequence numbers and the
// announced id carry on.
void ScreenSession::reset_transport() {
    main_id_.store(0);
    low_id_.store(0);
    audio->set_audio_id(0);
    audio->clear();
    {
        std::lock_guard lock(clone_mutex_);
        if (clone_fd_ >= 0) ::close(clone_fd_);
        clone_fd_ = -1;
    }
    main_queue.clear();
    low_queue.clear();
}

void ScreenSession::begin_turn() {
    turn_step_ = TurnStep::Audio;
    turn_audio_ = 0;
    turn_audio_began_ = false;
    turn_more_ = false;
}

// Resumes at the step the last call left and falls through steps with nothing to send, so none
// means the turn is over. With two sound packets, one main unit and an empty low queue, the calls
// give sound, sound, main, none.
std::optional<std::vector<uint8_t>> ScreenSession::next_packet() {
    // Each step is taken only while the share is active, and a packet taken is sent only while it
    // still is: a stop between two sends sends nothing more.
    if (turn_step_ == TurnStep::Audio) {
        if (!turn_audio_began_) {
            // Whether the sound is taken this turn is decided once, at its first packet.
            turn_audio_began_ = true;
            turn_audio_live_ = active.load();
        }
        if (turn_audio_live_) {
            while (turn_audio_ < 4) {
                auto pkt = audio->next_packet();
                if (!pkt) break;
                // Reaching the limit of four is the sign that more sound may be queued.
                if (turn_audio_++ == 3) turn_more_ = true;
                if (!active.load()) continue;
                return pkt;
            }
        }
        turn_step_ = TurnStep::Main;
    }
    if (turn_step_ == TurnStep::Main) {
        // Moved on before the take, so the layer gets one try per turn whether or not a unit was
        // there.
        turn_step_ = TurnStep::Low;
        if (active.load()) {
            if (auto pkt = next_main_video_packet(); pkt && active.load()) {
                turn_more_ = true;  // one a turn: the next may be queued behind it
                return pkt;
            }
        }
    }
    if (turn_step_ == TurnStep::Low) {
        turn_step_ = TurnStep::Done;
        if (active.load()) {
            if (auto pkt = next_low_video_packet(); pkt && active.load()) {
                turn_more_ = true;
                return pkt;
            }
        }
    }
    return std::nullopt;
}

void ScreenSession::take_socket_copy(int fd) {
    // Without a socket copy emergency_stop could not cut the connection, so the share ends
    // instead.
    if (fd < 0 || !attach_socket_clone(fd)) stop_screen_session(*this, "Не удалось подготовить аварийную остановку");
}

void ScreenSession::end_sending(MediaEnd why) {
    if (why == MediaEnd::LinkLost)
        reset_transport();
    else
        stop_screen_session(*this, "Демонстрация остановлена");
}

bool ScreenSession::shutdown_socket_clone() {
    int fd;
    {
        std::lock_guard lock(clone_mutex_);
        // Taking the descriptor out leaves it to this caller alone, so a stop that follows finds
        // -1. shutdown then acts on the shared socket itself, where close would drop just this
        // descriptor.
        fd = std::exchange(clone_fd_, -1);
    }
    if (fd < 0) return false;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return true;
}

void ScreenSession::emergency_stop() {
    journal_event("screen_hotkey_pressed");
    // Comes before stop, which closes the copy without a shutdown and would leave nothing to cut
    // the connection with.
    shutdown_socket_clone();
    stop("Демонстрация аварийно остановлена; голосовое соединение отключено");
}

// Works on the wording, so changing a stop message can change its code. The match is
// case-sensitive: "Процесс захвата недоступен" gives screen_stop_capture, while "аварийную" does
// not contain "аварийно" and falls to screen_stop_other.
std::string_view screen_stop_reason_code(std::string_view m) {
    auto has = [&](std::string_view w) { return m.find(w) != std::string_view::npos; };
    if (has("аварийно")) return "screen_stop_hotkey";
    if (has("связь потеряна")) return "screen_stop_connection";
    if (m == "Демонстрация остановлена") return "screen_stop_user";
    if (has("захват") || has("кадр") || has("формат") || has("Процесс")) return "screen_stop_capture";
    return "screen_stop_other";
}

void ScreenSession::stop(std::string_view message, std::optional<int> helper_exit_code) {
    if (active.exchange(false) == false) return;
    {
        std::lock_guard lock(reason_mutex_);
        stop_reason_ = std::string(message);
    }
    const std::string_view code = screen_stop_reason_code(message);
    journal_event(code);
    // Stays 0 when the share ends before it was given stream ids.
    uint64_t uptime_ms = 0;
    {
        std::lock_guard lock(started_mutex_);
        if (started_at_)
            uptime_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started_at_)
                                     .count());
    }
    const uint32_t overflows = main_queue.overflows() + low_queue.overflows();
    append_incident(code, {{"reason", std::string(message.substr(0, utf8_offset_of(message, 200)))},
                           {"uptime_ms", uptime_ms},
                           {"keyframe_reqs", keyframe_requests.load()},
                           {"queue_overflows", overflows}});
    audio->close();
    main_queue.clear();
    low_queue.clear();
    {
        std::lock_guard lock(preview_mutex_);
        preview_.reset();
    }
    {
        std::lock_guard lock(clone_mutex_);
        if (clone_fd_ >= 0) ::close(clone_fd_);
        clone_fd_ = -1;
    }
    // The helper dies before input_mutex_ is taken: a command write blocked on a full pipe holds
    // that lock, and the helper's death lets it fail.
    if (auto h = take_helper()) kill_and_reap(h->pid);
    {
        std::lock_guard lock(input_mutex_);
        if (input_fd_ >= 0) ::close(input_fd_);
        input_fd_ = -1;
    }
    // Sent last, so whoever receives it finds the reason stored and the helper and descriptors
    // gone.
    events.send(SessionEvent::CaptureEnded{std::string(message), session_number, helper_exit_code});
}

std::optional<std::string> ScreenSession::stop_reason() const {
    std::lock_guard lock(reason_mutex_);
    return stop_reason_;
}

std::optional<ScreenSession::Clock::time_point> ScreenSession::started_at() const {
    std::lock_guard lock(started_mutex_);
    return started_at_;
}

void stop_screen_session(ScreenSession& session, std::string_view message, std::optional<int> helper_exit_code) {
    session.stop(message, helper_exit_code);
}

std::optional<nlohmann::ordered_json> stream_description_json(const StreamSettings& s,
                                                              const nlohmann::ordered_json& codec) {
    if (s.low_layer == 0) return std::nullopt;
    nlohmann::ordered_json j;
    j["codec"] = codec;
    j["width"] = s.low_width;
    j["height"] = s.low_height;
    return j;
}

}  // namespace tamvex
