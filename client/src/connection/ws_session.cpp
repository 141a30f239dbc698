// The "tamvex-ws" thread: one WebSocket session after another, each a connect step and a turn loop, on a
// private io_context. One read is always outstanding; the turn loop sends, checks the heartbeat, waits
// for the reader (or its read wait) and handles at most one message per turn.

#include "connection/connection_state.h"
#include "connection/session_error.h"
#include "connection/ws_address.h"
#include "connection/ws_link.h"
#include "crash/crash_hook.h"
#include "crypto/openssl_init.h"
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"
#include "media_packet/media_packet.h"
#include "platform/system_errors/system_errors.h"
#include "platform/thread_priority/thread_priority.h"
#include "util/json_text.h"
#include "util/redact.h"
#include "util/utf8.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tamvex::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using net::awaitable;
using net::use_awaitable;
using Json = nlohmann::ordered_json;

namespace {

constexpr size_t kInboxMax = 256;
constexpr size_t kInboxMaxBytes = 32 * 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr std::string_view kPingText = R"({"t":"ping"})";
// Texts up to this size are read and parsed in the real-time class during a call; a larger one (a
// state reply) in the ordinary class, so that its parse cannot keep the UI thread off its core.
constexpr size_t kRealtimeTextMax = 64 * 1024;

thread_local bool t_link_raised = false;

// While a call runs, this thread carries its packets both ways, each due within a frame: it takes
// the real-time class below the voice loop's, so that ordinary work on a busy core does not hold a
// packet up. Out of a call it is an ordinary thread again.
void follow_call(bool in_call) {
    if (in_call == t_link_raised) {
        if (in_call) (void)keep_realtime();
        return;
    }
    if (in_call) {
        const Raised got = raise_to_realtime({.priority = kLinkThreadPriority});
        note_raise("link", got);
        t_link_raised = got.got != ThreadClass::Ordinary;
    } else {
        (void)lower_to_ordinary();
        t_link_raised = false;
    }
}

uint64_t ms_since(Clock::time_point t) {
    auto d = Clock::now() - t;
    return d.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string ssl_error_text() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "неизвестная ошибка";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

struct AttemptInfo {
    uint64_t downtime_ms = 0;
    std::optional<uint16_t> close_code;
    uint32_t attempt = 0;
    bool connect_failed = false;
};

struct Ctx {
    std::shared_ptr<ConnShared> sh;
    std::string base;
    std::string token;
    SessionEventSender events;
    ConnectionOptions opt;
    const ConnTimings& t() const { return opt.timings; }
};

// Closes a socket when a connect or handshake takes too long; disarmed when it goes out of scope.
class Deadline {
  public:
    Deadline(net::any_io_executor ex, std::chrono::milliseconds after, std::function<void()> on_expiry)
        : timer_(std::make_shared<net::steady_timer>(ex)), state_(std::make_shared<State>()) {
        timer_->expires_after(after);
        timer_->async_wait([timer = timer_, state = state_, cb = std::move(on_expiry)](beast::error_code ec) {
            if (ec || state->disarmed) return;
            state->fired = true;
            cb();
        });
    }
    ~Deadline() {
        state_->disarmed = true;
        timer_->cancel();
    }
    bool fired() const { return state_->fired; }

  private:
    struct State {
        bool disarmed = false;
        bool fired = false;
    };
    std::shared_ptr<net::steady_timer> timer_;
    std::shared_ptr<State> state_;
};

// Ends a connect or a handshake as soon as the connection is closed (a sign-out) rather than at
// its answer or its deadline; stands down when it goes out of scope.
class ClosingWatch {
  public:
    ClosingWatch(ConnShared& sh, net::any_io_executor ex, std::function<void()> abort)
        : sh_(sh), state_(std::make_shared<State>()) {
        state_->abort = std::move(abort);
        // Run on the session's own executor, where the socket lives and this watch is destroyed.
        auto fire = [ex, state = state_] {
            net::post(ex, [state] {
                if (!state->disarmed && !std::exchange(state->fired, true)) state->abort();
            });
        };
        sh_.set_waker([&closing = sh_.closing, fire] {
            if (closing.load()) fire();
        });
        if (sh_.closing.load()) fire();
    }
    ~ClosingWatch() {
        sh_.set_waker(nullptr);
        state_->disarmed = true;
    }
    ClosingWatch(const ClosingWatch&) = delete;
    ClosingWatch& operator=(const ClosingWatch&) = delete;

  private:
    struct State {
        std::function<void()> abort;
        bool disarmed = false;
        bool fired = false;
    };
    ConnShared& sh_;
    std::shared_ptr<State> state_;
};

struct Inbound {
    enum class Type { Text, Binary, Error };
    Type type = Type::Text;
    std::string data;
    beast::error_code ec;
    bool oversize = false;
};

// What the turn loop shares with its reader and its write watchdog.
struct SessionIo {
    explicit SessionIo(net::any_io_executor ex) : wake(ex), space(ex), done(ex), watchdog(ex), bell(ex) {
        if (const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); fd >= 0) {
            bell.assign(fd);
            bell_fd = fd;
        }
    }
    // Ends the read wait from another thread. A write to the bell takes no memory, where a post to
    // the executor allocates on the calling thread (the voice loop must not).
    void ring() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(bell_fd, &one, sizeof one);
    }
    std::deque<Inbound> inbox;
    size_t inbox_bytes = 0;
    net::steady_timer wake;   // the read wait; cancelled when the reader delivers
    net::steady_timer space;  // the reader waits here while the inbox is full
    net::steady_timer done;   // the session waits here for the reader to finish
    net::steady_timer watchdog;
    bool stopping = false;
    bool reader_done = false;
    size_t reading_bytes = 0;  // of the message the reader is putting together
    Clock::time_point last_receipt = Clock::now();
    bool write_in_flight = false;
    bool watchdog_asleep = false;  // no write in flight: the watchdog waits to be woken
    Clock::time_point write_deadline{};
    bool write_timed_out = false;
    std::function<void()> kill_socket;
    net::posix::stream_descriptor bell;  // an eventfd: readable once rung
    int bell_fd = -1;
};

awaitable<void> bell_loop(std::shared_ptr<SessionIo> io) {
    for (;;) {
        beast::error_code ec;
        co_await io->bell.async_wait(net::posix::stream_descriptor::wait_read,
                                     net::redirect_error(use_awaitable, ec));
        if (ec || io->stopping) co_return;
        uint64_t rung = 0;
        [[maybe_unused]] const ssize_t n = ::read(io->bell_fd, &rung, sizeof rung);
        io->wake.cancel();
    }
}

awaitable<void> reader_loop(WsLink& ws, std::shared_ptr<SessionIo> io, size_t cap) {
    beast::flat_buffer buf;
    std::string msg;
    bool over = false;
    try {
        for (;;) {
            while ((io->inbox.size() >= kInboxMax || io->inbox_bytes >= kInboxMaxBytes) && !io->stopping) {
                io->space.expires_at(Clock::time_point::max());
                beast::error_code ec;
                co_await io->space.async_wait(net::redirect_error(use_awaitable, ec));
            }
            if (io->stopping) break;
            const beast::error_code ec = co_await ws.read_some(buf, kReadChunk);
            if (ec) {
                io->inbox.push_back(Inbound{Inbound::Type::Error, {}, ec, false});
                io->wake.cancel();
                break;
            }
            auto data = buf.cdata();
            if (!over && msg.size() + data.size() > cap) {
                // Read to its end and throw away rather than hold an unbounded message.
                over = true;
                std::string().swap(msg);
            }
            if (!over) msg.append(static_cast<const char*>(data.data()), data.size());
            buf.consume(buf.size());
            io->reading_bytes = msg.size();
            if (io->reading_bytes > kRealtimeTextMax) follow_call(false);
            if (ws.is_message_done()) {
                io->reading_bytes = 0;
                io->last_receipt = Clock::now();
                io->inbox_bytes += msg.size();
                io->inbox.push_back(Inbound{
                    ws.got_text() ? Inbound::Type::Text : Inbound::Type::Binary, std::move(msg), {}, over});
                msg.clear();
                over = false;
                io->wake.cancel();
            }
        }
    } catch (const std::exception&) {
        io->inbox.push_back(Inbound{Inbound::Type::Error, {}, net::error::no_memory, false});
        io->wake.cancel();
    }
    io->reader_done = true;
    io->done.cancel();
}

// Marks a write as started; the watchdog, asleep while nothing is written, starts timing it.
void begin_write(SessionIo& io, Clock::time_point deadline) {
    io.write_in_flight = true;
    io.write_deadline = deadline;
    if (io.watchdog_asleep) {
        io.watchdog_asleep = false;
        io.watchdog.cancel();
    }
}

// Ends a write that has not gone out within the give-up time: the socket is full and the peer gone quiet.
// Between writes it sleeps, so that an idle link costs no wake-ups.
awaitable<void> watchdog_loop(std::shared_ptr<SessionIo> io, std::chrono::milliseconds give_up) {
    const auto period = std::max(std::chrono::milliseconds(1), give_up / 4);
    for (;;) {
        io->watchdog_asleep = !io->write_in_flight;
        const auto due = io->watchdog_asleep ? Clock::time_point::max() : Clock::now() + period;
        io->watchdog.expires_at(due);
        beast::error_code ec;
        co_await io->watchdog.async_wait(net::redirect_error(use_awaitable, ec));
        if (io->stopping) co_return;
        const auto now = Clock::now();
        // Woken a period or more behind its time, the thread stood still (a stop of the process):
        // the room the peer made meanwhile is not seen yet, and the write's time counts from now.
        if (io->write_in_flight && due != Clock::time_point::max() && now - due >= period)
            io->write_deadline = std::max(io->write_deadline, now + give_up);
        if (io->write_in_flight && now >= io->write_deadline) {
            io->write_timed_out = true;
            if (io->kill_socket) io->kill_socket();
            co_return;
        }
    }
}

awaitable<std::optional<SessionError>> send_ws_message(WsLink& ws, SessionIo& io, const ConnTimings& t,
                                                       bool text, net::const_buffer data) {
    if (io.stopping) co_return SessionError::io(IoErrorKind::Other, {}, "сокет закрыт");
    begin_write(io, Clock::now() + t.send_give_up);
    const beast::error_code ec = co_await ws.write(text, data);
    io.write_in_flight = false;
    if (!ec) co_return std::nullopt;
    if (io.write_timed_out)
        co_return SessionError::io(IoErrorKind::TimedOut, ETIMEDOUT, "сокет не принимает данные");
    co_return SessionError::from_error_code(ec);
}

std::optional<SessionError> set_send_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = time_t(timeout.count() / 1000);
    tv.tv_usec = suseconds_t((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        int err = errno;
        return SessionError::io(IoErrorKind::Other, err, system_error_text(err));
    }
    return std::nullopt;
}

// How an outgoing media packet is counted, by its kind.
TrafficClass traffic_of(const std::vector<uint8_t>& pkt) {
    const uint8_t kind = pkt.empty() ? 0 : pkt[0];
    if (kind == uint8_t(MediaKind::Voice)) return TrafficClass::Voice;
    if (kind == uint8_t(MediaKind::StreamAudio)) return TrafficClass::StreamAudio;
    return TrafficClass::Video;
}

struct TurnMedia {
    std::shared_ptr<VoicePort> voice;
    bool voice_running = false;
};

void route_binary(Ctx& c, const std::string& bytes, const TurnMedia& media) {
    auto& sh = *c.sh;
    std::span<const uint8_t> pkt(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    {
        std::lock_guard lock(sh.stats_mutex);
        sh.stats.count_bytes(pkt);
    }
    if (pkt.empty() || pkt.size() < kMediaHeaderSize) {
        sh.drops.bad_length.fetch_add(1);
        return;
    }
    const uint8_t kind = pkt[0];
    if (kind == uint8_t(MediaKind::Voice)) {
        if (!is_audio_packet_size(pkt.size())) {
            sh.drops.bad_length.fetch_add(1);
            return;
        }
        if (media.voice && media.voice_running && media.voice->receiving()) media.voice->deliver(pkt);
        return;
    }
    if (kind != uint8_t(MediaKind::VideoKey) && kind != uint8_t(MediaKind::VideoDelta) &&
        kind != uint8_t(MediaKind::StreamAudio)) {
        sh.drops.unknown_kind.fetch_add(1);
        return;
    }
    std::unordered_map<uint32_t, std::shared_ptr<StreamSink>> watches;
    {
        std::lock_guard lock(sh.watches_mutex);
        watches = sh.watches;
    }
    const uint32_t current = sh.current_watch.load();
    if (kind != uint8_t(MediaKind::StreamAudio)) {
        for (auto& [id, r] : watches) {
            if (r->receiving()) r->deliver(pkt);
        }
        return;
    }
    if (!is_audio_packet_size(pkt.size())) {
        sh.drops.bad_length.fetch_add(1);
        return;
    }
    auto it = watches.find(current);
    if (it == watches.end() || !it->second->receiving()) return;
    const uint32_t audio_id = it->second->audio_id();
    if (audio_id == 0 || read_media_header(pkt)->id != audio_id) return;
    if (!(media.voice && media.voice_running && media.voice->receiving())) return;
    // The watched stream's sound plays through the voice mixer under its own id.
    std::vector<uint8_t> copy(pkt.begin(), pkt.end());
    copy[0] = uint8_t(MediaKind::Voice);
    media.voice->deliver(copy);
}

bool watching(ConnShared& sh) {
    std::lock_guard lock(sh.watches_mutex);
    return !sh.watches.empty();
}

// One session's turn loop, and what it keeps from one turn to the next.
class SessionTurns {
  public:
    SessionTurns(Ctx& c, WsLink& ws, AttemptInfo& info, std::shared_ptr<SessionIo> io, int fd)
        : c_(c), sh_(*c.sh), t_(c.t()), ws_(ws), info_(info), io_(std::move(io)), fd_(fd) {
        last_ping_ = session_start_ - t_.second * (2 * t_.ping_interval_units);
        io_->last_receipt = session_start_;
    }

    awaitable<std::optional<SessionError>> run() {
        for (;;) {
            if (sh_.reset_requested.exchange(false)) co_return SessionError::reset_by_client();
            if (sh_.closing.load()) {
                co_await close_normally();
                co_return std::nullopt;
            }
            if (c_.events.is_closed()) co_return std::nullopt;
            note_turn();

            if (auto err = co_await send_queued_texts()) co_return err;
            Turn turn;
            if (auto err = co_await send_voice(turn)) co_return err;
            follow_call(turn.media.voice_running &&
                        io_->inbox_bytes + io_->reading_bytes <= kRealtimeTextMax);
            if (auto err = co_await send_screen(turn)) co_return err;
            if (auto err = co_await send_watch_requests()) co_return err;
            if (auto err = co_await send_ping_if_due()) co_return err;
            if (silent_too_long()) co_return SessionError::other("нет pong 20 с");

            co_await wait_for_work(turn);
            if (io_->inbox.empty()) continue;
            if (auto err = co_await handle_next_message(turn.media)) co_return err;
        }
    }

  private:
    using Step = awaitable<std::optional<SessionError>>;
    struct Turn {
        TurnMedia media;
        bool more_to_send = false;  // a per-turn limit was reached: the next turn must not wait
    };

    awaitable<void> close_normally() {
        // With a control callback set, a read that finds the peer's close frame already in the
        // stream's buffer yields a turn before it marks the close read; our close, its frame written
        // meanwhile, then waits for that reader, which waits for our close's hold on the writing side,
        // and neither wakes again (closing the socket ends neither). Without it the close is marked at once.
        ws_.control_callback(nullptr);
        begin_write(*io_, Clock::now() + t_.close_wait);
        const websocket::close_reason normal;
        co_await ws_.close(normal);
        io_->write_in_flight = false;
    }

    void count_sent(TrafficClass cls, size_t n) {
        std::lock_guard lock(sh_.stats_mutex);
        sh_.stats.count_sent(cls, n);
    }

    Step send_text(std::string_view text) {
        if (auto err = co_await send_ws_message(ws_, *io_, t_, true, net::buffer(text.data(), text.size())))
            co_return err;
        count_sent(TrafficClass::Control, text.size());
        co_return std::nullopt;
    }

    Step send_packet(const std::vector<uint8_t>& pkt) {
        auto err = co_await send_ws_message(ws_, *io_, t_, false, net::buffer(pkt));
        if (!err) count_sent(traffic_of(pkt), pkt.size());
        co_return err;
    }

    Step send_queued_texts() {
        for (auto& text : sh_.take_outgoing()) {
            if (auto err = co_await send_text(text)) co_return err;
        }
        co_return std::nullopt;
    }

    std::function<void()> waker() const {
        return [weak = std::weak_ptr<ConnShared>(c_.sh)] {
            if (auto s = weak.lock()) s->wake();
        };
    }

    // The engine's port keeps to four packets a turn.
    Step send_voice(Turn& turn) {
        {
            std::lock_guard lock(sh_.voice_mutex);
            turn.media.voice = sh_.voice_slot;
        }
        VoicePort* voice = turn.media.voice.get();
        if (!voice) co_return std::nullopt;
        turn.media.voice_running = voice->sending();
        if (voice_woken_by_.lock() != turn.media.voice) {
            // A packet the engine queues ends the wait instead of waiting it out.
            voice_woken_by_ = turn.media.voice;
            voice->set_waker(waker());
        }
        if (auto text = voice->pending_message()) {
            if (auto err = co_await send_text(*text)) co_return err;
        }
        voice->begin_turn();
        while (auto out = voice->next_packet()) {
            if (auto err = co_await send_packet(*out)) co_return err;
        }
        turn.more_to_send = voice->more_waiting();
        co_return std::nullopt;
    }

    Step send_screen(Turn& turn) {
        std::shared_ptr<MediaSource> screen;
        {
            std::lock_guard lock(sh_.screen_mutex);
            screen = sh_.screen_slot;
        }
        const bool share_active = screen && screen->sending();
        if (screen && screen_woken_by_.lock() != screen) {
            // A unit the capture reader queues ends the wait instead of waiting it out.
            screen_woken_by_ = screen;
            screen->set_waker(waker());
        }
        const bool long_writes = share_active && screen->long_writes();
        if (long_writes != share_timeout_applied_) {
            if (auto err = set_send_timeout(fd_, long_writes ? t_.share_send_timeout : t_.send_timeout))
                co_return err;
            share_timeout_applied_ = long_writes;
        }
        if (share_active && screen->wants_socket_copy())
            screen->take_socket_copy(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
        if (!screen) co_return std::nullopt;
        screen->begin_turn();
        while (auto pkt = screen->next_packet()) {
            if (auto err = co_await send_packet(*pkt)) co_return err;
        }
        turn.more_to_send = turn.more_to_send || screen->more_waiting();
        co_return std::nullopt;
    }

    // Collected under the lock, sent after it: the UI thread takes it too.
    Step send_watch_requests() {
        std::vector<std::string> watch_requests;
        {
            std::lock_guard lock(sh_.watches_mutex);
            for (auto& [id, r] : sh_.watches) {
                if (auto text = r->pending_request()) watch_requests.push_back(std::move(*text));
            }
        }
        for (auto& text : watch_requests) {
            if (auto err = co_await send_text(text)) co_return err;
        }
        co_return std::nullopt;
    }

    // The heartbeat, counted in whole units since the last ping.
    Step send_ping_if_due() {
        if ((Clock::now() - last_ping_) / t_.second < t_.ping_interval_units) co_return std::nullopt;
        if (auto err = co_await send_text(kPingText)) co_return err;
        const auto now = Clock::now();
        last_ping_ = now;
        if (!ping_in_flight_ || now - *ping_in_flight_ > t_.ping_rearm) ping_in_flight_ = now;
        co_return std::nullopt;
    }

    // The read wait, cut short by the reader and by work queued for sending. A call's packets and
    // speaking reports ring the bell as they are queued, so a call sleeps as an idle link does, until
    // its next ping or silence check; only a watch's timed keyframe requests bound the wait.
    awaitable<void> wait_for_work(const Turn& turn) {
        if (io_->inbox.empty()) {
            // A read that has just finished lands first; the timer is armed only when nothing is there.
            co_await net::post(co_await net::this_coro::executor, use_awaitable);
        }
        if (!io_->inbox.empty() || turn.more_to_send || sh_.work_queued.exchange(false)) co_return;
        const auto turn_now = Clock::now();
        auto until = std::min(last_ping_ + t_.second * t_.ping_interval_units, silence_check_at());
        if (watching(sh_)) {
            // The watch's keyframe requests are timed; a share's queues wake the loop themselves.
            until = std::min(until, turn_now + t_.read_wait_idle);
        }
        io_->wake.expires_at(until);
        beast::error_code ec;
        co_await io_->wake.async_wait(net::redirect_error(use_awaitable, ec));
    }

    // Turns come at least once a ping interval: one later than the silence limit means the loop
    // itself stood still (a stop of the process), and the server's silence meanwhile is not its own.
    // The ping this turn sends gets a second to be answered, over a link of any round trip.
    void note_turn() {
        const auto now = Clock::now();
        if (now - last_turn_ > t_.silence_limit) stall_answer_by_ = now + t_.second;
        last_turn_ = now;
    }

    // After a stop of the process (a suspend) what came in meanwhile is still on its way through the
    // socket, the TLS layer and the reader: the silence is judged after a short look for it, and not
    // while bytes keep coming in (within a second).
    bool silent_too_long() {
        const auto now = Clock::now();
        if (now - io_->last_receipt <= t_.silence_limit) {
            judge_at_.reset();
            return false;
        }
        if (stall_answer_by_ && now < *stall_answer_by_) return false;
        if (!judge_at_) {
            look_until_ = now + t_.second;
            judge_at_ = now + t_.second / 10;
            return false;
        }
        if (now < *judge_at_) return false;
        int waiting = 0;
        if ((io_->reading_bytes > 0 || (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0)) &&
            now < look_until_) {
            judge_at_ = now + t_.second / 10;
            return false;
        }
        return true;
    }
    Clock::time_point silence_check_at() const {
        auto at = io_->last_receipt + t_.silence_limit + std::chrono::milliseconds(1);
        if (judge_at_) at = std::max(at, *judge_at_);
        if (stall_answer_by_) at = std::max(at, *stall_answer_by_);
        return at;
    }

    // One message from the inbox; an error ends the session only when it is not a passing one.
    Step handle_next_message(const TurnMedia& media) {
        Inbound m = std::move(io_->inbox.front());
        io_->inbox.pop_front();
        io_->inbox_bytes -= m.data.size();
        io_->space.cancel();

        if (m.type == Inbound::Type::Error) co_return co_await handle_read_error(m.ec);
        first_transient_.reset();
        if (m.oversize) {
            sh_.drops.oversize.fetch_add(1);
        } else if (m.type == Inbound::Type::Binary) {
            route_binary(c_, m.data, media);
        } else {
            co_await handle_text(m.data);
        }
        co_return std::nullopt;
    }

    // A passing error pauses, and the reader starts again unless the socket has been stuck too long.
    Step handle_read_error(const beast::error_code& ec) {
        if (ec == websocket::error::closed) {
            const auto code = ws_.reason().code;
            info_.close_code =
                code == websocket::close_code::none ? std::nullopt : std::optional<uint16_t>(code);
            co_return SessionError::other("сервер закрыл соединение");
        }
        if (io_->write_timed_out)
            co_return SessionError::io(IoErrorKind::TimedOut, ETIMEDOUT, "сокет не принимает данные");
        SessionError err = SessionError::from_error_code(ec);
        if (!is_transient_io_error(err)) co_return err;
        const bool quiet = err.io_kind == IoErrorKind::WouldBlock || err.io_kind == IoErrorKind::TimedOut;
        if (!quiet) {
            net::steady_timer pause(co_await net::this_coro::executor);
            pause.expires_after(t_.transient_pause);
            beast::error_code waited;
            co_await pause.async_wait(net::redirect_error(use_awaitable, waited));
            if (!transient_recorded_) {
                append_incident("ws_io_transient", {{"os", err.os_code ? Json(*err.os_code) : Json(nullptr)},
                                                    {"uptime_ms", ms_since(session_start_)}});
                transient_recorded_ = true;
            }
        }
        if (!first_transient_) {
            first_transient_ = Clock::now();
        } else if (Clock::now() - *first_transient_ > t_.stuck_limit) {
            co_return SessionError::other(
                "сокет не отдаёт данные 25 с (os " +
                (err.os_code ? "Some(" + std::to_string(*err.os_code) + ")" : "None") + ")");
        }
        io_->reader_done = false;
        net::co_spawn(co_await net::this_coro::executor, reader_loop(ws_, io_, c_.opt.max_message_bytes),
                      net::detached);
        co_return std::nullopt;
    }

    awaitable<void> handle_text(const std::string& data) {
        {
            std::lock_guard lock(sh_.stats_mutex);
            sh_.stats.count_received(TrafficClass::Control, data.size());
        }
        // Refused before any value is built: building one from text nested far deeper than
        // the readers go can already exhaust this thread's stack.
        if (!json_text_depth_at_most(data)) {
            sh_.drops.too_deep.fetch_add(1);
            note_deep_json_dropped("server frame", data.size());
            co_return;
        }
        Json value = Json::parse(data, nullptr, false);
        if (value.is_discarded()) {
            sh_.drops.malformed_json.fetch_add(1);
            co_return;
        }
        const Json* kind = value.is_object() && value.contains("t") ? &value["t"] : nullptr;
        if (kind && kind->is_string() && *kind == "ping") {
            co_await answer_ping(value);
        } else if (kind && kind->is_string() && *kind == "pong") {
            note_pong();
        } else if (kind && kind->is_string() && *kind == "speaking") {
            // Drawn by the ring's next step: while the ring moves, that step takes it.
            c_.events.send_for_step(SessionEvent::ServerMessage{std::move(value)});
        } else {
            c_.events.send(SessionEvent::ServerMessage{std::move(value)});
        }
    }

    awaitable<void> answer_ping(const Json& ping) {
        uint64_t ts = 0;
        if (auto it = ping.find("ts"); it != ping.end()) {
            if (it->is_number_unsigned())
                ts = it->get<uint64_t>();
            else if (it->is_number_integer() && it->get<int64_t>() >= 0)
                ts = uint64_t(it->get<int64_t>());
        }
        Json pong;
        pong["t"] = "pong";
        pong["ts"] = ts;
        std::string text = pong.dump();
        co_await send_ws_message(ws_, *io_, t_, true, net::buffer(text));
    }

    // The round trip of our own ping, when it is a believable one.
    void note_pong() {
        auto sent = std::exchange(ping_in_flight_, std::nullopt);
        if (!sent) return;
        const auto rtt =
            uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *sent).count());
        if (rtt >= uint64_t(t_.rtt_limit.count())) return;
        {
            std::lock_guard lock(sh_.stats_mutex);
            sh_.stats.push_rtt(rtt);
        }
        c_.events.send(SessionEvent::RoundTrip{rtt});
    }

    Ctx& c_;
    ConnShared& sh_;
    const ConnTimings& t_;
    WsLink& ws_;
    AttemptInfo& info_;
    std::shared_ptr<SessionIo> io_;
    const int fd_;
    const Clock::time_point session_start_ = Clock::now();
    Clock::time_point last_ping_;
    std::optional<Clock::time_point> ping_in_flight_;
    std::optional<Clock::time_point> judge_at_;  // the silence is over the limit: judged from then
    Clock::time_point look_until_;
    Clock::time_point last_turn_ = session_start_;
    std::optional<Clock::time_point> stall_answer_by_;  // after a stop: the waking ping's answer, by then
    std::optional<Clock::time_point> first_transient_;
    bool transient_recorded_ = false;
    bool share_timeout_applied_ = false;
    std::weak_ptr<VoicePort> voice_woken_by_;     // the engine whose queue wakes this loop
    std::weak_ptr<MediaSource> screen_woken_by_;  // the share whose queues wake it
};

awaitable<std::optional<SessionError>> session_loop(Ctx& c, WsLink& ws, AttemptInfo& info,
                                                    std::shared_ptr<SessionIo> io, int fd) {
    SessionTurns turns(c, ws, info, std::move(io), fd);
    co_return co_await turns.run();
}

// The handshake over a connected stream, then the session.
awaitable<std::optional<SessionError>> handshake_and_run(Ctx& c, WsLink& ws, const WsUrl& url,
                                                         AttemptInfo& info) {
    auto ex = co_await net::this_coro::executor;
    auto& lowest = ws.socket();
    const int fd = lowest.native_handle();
    {
        auto close_lowest = [&lowest] {
            beast::error_code ec;
            lowest.close(ec);
        };
        Deadline deadline(ex, c.t().handshake_timeout, close_lowest);
        ClosingWatch closing(*c.sh, ex, close_lowest);
        beast::error_code ec;
        websocket::response_type reply;
        ec = co_await ws.secure();
        if (!ec) ec = co_await ws.handshake(reply, url.host_header, url.target);
        if (ec) {
            if (ec == websocket::error::upgrade_declined &&
                reply.result() == beast::http::status::unauthorized)
                co_return SessionError::refused_as_unauthorised("рукопожатие: 401 (токен не принят)");
            std::string text =
                deadline.fired() ? "время ожидания истекло" : SessionError::error_code_text(ec);
            co_return SessionError::other("рукопожатие: " + text);
        }
    }
    ws.read_message_max(0);  // our own cap, which drops rather than fails
    info.connect_failed = false;

    if (info.attempt != 0) {
        append_incident("ws_reconnected", {{"attempt", info.attempt}, {"downtime_ms", info.downtime_ms}});
        // What was queued while the link was down is stale.
        c.sh->take_outgoing();
    }
    c.events.send(SessionEvent::Connected{});

    auto io = std::make_shared<SessionIo>(ex);
    io->kill_socket = [&lowest] {
        beast::error_code ec;
        lowest.close(ec);
    };
    ws.control_callback([io](websocket::frame_type, beast::string_view) { io->last_receipt = Clock::now(); });
    if (io->bell_fd >= 0) {
        c.sh->set_waker([io] { io->ring(); });
        net::co_spawn(ex, bell_loop(io), net::detached);
    } else {
        c.sh->set_waker([ex, io] { net::post(ex, [io] { io->wake.cancel(); }); });
    }
    net::co_spawn(ex, reader_loop(ws, io, c.opt.max_message_bytes), net::detached);
    net::co_spawn(ex, watchdog_loop(io, c.t().send_give_up), net::detached);

    std::optional<SessionError> result;
    try {
        result = co_await session_loop(c, ws, info, io, fd);
    } catch (const std::exception& e) {
        result = SessionError::other(e.what());
    }

    c.sh->set_waker(nullptr);
    io->stopping = true;
    io->kill_socket();
    io->kill_socket = nullptr;
    io->wake.cancel();
    io->space.cancel();
    io->watchdog.cancel();
    if (io->bell_fd >= 0) {
        beast::error_code ec;
        io->bell.cancel(ec);
    }
    while (!io->reader_done) {
        io->done.expires_at(Clock::time_point::max());
        beast::error_code ec;
        co_await io->done.async_wait(net::redirect_error(use_awaitable, ec));
    }
    ws.control_callback(nullptr);
    co_return result;
}

awaitable<std::optional<SessionError>> run_websocket(Ctx& c, AttemptInfo& info) {
    auto ex = co_await net::this_coro::executor;
    info.connect_failed = true;
    const std::string address = build_ws_address(c.base, c.token);
    auto url = parse_ws_url(address);
    if (!url) co_return SessionError::other(url.error());
    const bool secure = address.starts_with("wss://");
    // The token rides in the query: never send it in clear beyond this machine.
    if (!secure && !is_loopback_host(url->host)) {
        co_return SessionError::other("без TLS подключение возможно только к локальному серверу (" +
                                      url->host + ")");
    }

    beast::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    if (is_loopback_name(url->host)) {
        // The loopback name is never asked of a resolver: whatever answered would get the token.
        unsigned long port = 0;
        try {
            port = std::stoul(url->port);
        } catch (const std::exception&) {
        }
        if (port == 0 || port > 65535) co_return SessionError::other("неверный порт: " + url->port);
        endpoints.emplace_back(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
        endpoints.emplace_back(net::ip::address_v6::loopback(), static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(ex);
        ClosingWatch closing(*c.sh, ex, [&resolver] { resolver.cancel(); });
        auto found =
            co_await resolver.async_resolve(url->host, url->port, net::redirect_error(use_awaitable, ec));
        if (ec) co_return SessionError::other("DNS: " + url->host + ": " + SessionError::error_code_text(ec));
        for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) co_return SessionError::other("DNS: " + url->host + " не найден");

    tcp::socket socket(ex);
    {
        // Every address in turn, all within one budget.
        auto close_socket = [&socket] {
            beast::error_code e;
            socket.close(e);
        };
        Deadline deadline(ex, c.t().connect_budget, close_socket);
        ClosingWatch closing(*c.sh, ex, close_socket);
        ec = net::error::host_not_found;
        for (const auto& endpoint : endpoints) {
            if (deadline.fired() || c.sh->closing.load()) break;
            beast::error_code e;
            socket.close(e);
            // Opened close-on-exec at once: a child started meanwhile must not inherit the link.
            const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) {
                ec = beast::error_code(errno, boost::system::system_category());
                continue;
            }
            socket.assign(endpoint.protocol(), fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            co_await socket.async_connect(endpoint, net::redirect_error(use_awaitable, ec));
            if (!ec) break;
        }
        if (ec) {
            std::string text =
                deadline.fired() ? "время подключения истекло" : SessionError::error_code_text(ec);
            co_return SessionError::other("TCP " + url->host + ":" + url->port + ": " + text);
        }
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (auto err = set_send_timeout(socket.native_handle(), c.t().send_timeout)) {
        err->form = SessionError::Form::Other;
        co_return err;
    }

    if (!secure) {
        auto ws = make_plain_ws_link(std::move(socket));
        co_return co_await handshake_and_run(c, *ws, *url, info);
    }

    // connect_tls: the system's roots plus the configured extra CA, peer and host name verified.
    init_openssl();
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.set_default_verify_paths(ec);
    if (!c.opt.extra_ca_file.empty()) {
        ctx.load_verify_file(c.opt.extra_ca_file, ec);
        if (ec)
            co_return SessionError::other("TLS: " + c.opt.extra_ca_file + ": " +
                                          SessionError::error_code_text(ec));
    }
    ctx.set_verify_mode(net::ssl::verify_peer);
    beast::error_code ip_ec;
    net::ip::make_address(url->host, ip_ec);
    auto ws = make_tls_ws_link(std::move(socket), ctx, url->host, bool(ip_ec));
    if (!ws) co_return SessionError::other("TLS: имя сервера " + url->host + ": " + ssl_error_text());
    co_return co_await handshake_and_run(c, *ws, *url, info);
}

void clean_up_after_session(ConnShared& sh) {
    {
        std::lock_guard lock(sh.stats_mutex);
        sh.stats.voice_since.reset();
    }
    {
        std::lock_guard lock(sh.screen_mutex);
        if (sh.screen_slot) sh.screen_slot->end_sending(MediaEnd::LinkLost);
    }
    {
        std::lock_guard lock(sh.watches_mutex);
        for (auto& [id, r] : sh.watches) r->end_receiving(MediaEnd::LinkLost);
        sh.watches.clear();
    }
    std::shared_ptr<VoicePort> voice;
    {
        std::lock_guard lock(sh.voice_mutex);
        voice = std::exchange(sh.voice_slot, nullptr);
    }
    if (voice) voice->end_sending(MediaEnd::LinkLost);
}

awaitable<void> thread_loop(Ctx& c) {
    auto ex = co_await net::this_coro::executor;
    auto& sh = *c.sh;
    const ConnTimings& t = c.t();
    uint32_t attempt = 0;
    std::optional<Clock::time_point> last_end;
    net::steady_timer sleeper(ex);

    for (;;) {
        if (sh.closing.load()) co_return;
        const auto attempt_start = Clock::now();
        AttemptInfo info;
        info.downtime_ms =
            last_end
                ? uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(attempt_start - *last_end)
                               .count())
                : 0;
        info.attempt = attempt;
        if (c.opt.before_attempt) c.opt.before_attempt(attempt);

        std::optional<SessionError> outcome;
        try {
            outcome = co_await run_websocket(c, info);
        } catch (const std::exception& e) {
            outcome = SessionError::other(e.what());
        }
        // A connect or handshake cut short by the close is no failure of the link.
        if (info.connect_failed && sh.closing.load()) outcome.reset();

        bool voice_flag = false, screen_flag = false, watch_flag = false;
        {
            std::lock_guard lock(sh.voice_mutex);
            voice_flag = sh.voice_slot && sh.voice_slot->sending();
        }
        {
            std::lock_guard lock(sh.screen_mutex);
            screen_flag = sh.screen_slot && sh.screen_slot->sending();
        }
        std::unordered_map<uint32_t, std::shared_ptr<StreamSink>> watches;
        {
            std::lock_guard lock(sh.watches_mutex);
            watches = sh.watches;
        }
        for (auto& [id, r] : watches) watch_flag = watch_flag || r->receiving();
        watches.clear();
        ConnStatsSnapshot snap;
        {
            std::lock_guard lock(sh.stats_mutex);
            snap = sh.stats.snapshot();
        }

        std::string error_class = "ws_ok";
        std::string reason = "закрыто";
        if (outcome) {
            error_class = std::string(classify_session_end(*outcome));
            reason = redact_secrets(outcome->text);
            journal_event(error_class);
            if (info.connect_failed) {
                append_incident("ws_connect_failed", {{"attempt", attempt}, {"error_class", error_class}});
            } else {
                append_incident("ws_closed",
                                {{"reason", std::string(utf8_first(reason, 200))},
                                 {"close_code", info.close_code ? Json(*info.close_code) : Json(nullptr)},
                                 {"uptime_ms", ms_since(attempt_start)},
                                 {"rtt_last_ms", snap.last_rtt_ms ? Json(*snap.last_rtt_ms) : Json(nullptr)},
                                 {"tx_bytes", snap.tx_total},
                                 {"rx_bytes", snap.rx_total},
                                 {"voice", voice_flag},
                                 {"screen", screen_flag},
                                 {"watch", watch_flag},
                                 {"error_class", error_class},
                                 {"retry", attempt}});
            }
        }

        // Clean-up: nothing that depended on this session outlives it.
        last_end = Clock::now();
        clean_up_after_session(sh);

        if (sh.closing.load() || c.events.is_closed()) co_return;
        if (outcome && outcome->unauthorised) {
            // The token is no longer valid: another attempt would be refused the same way.
            c.events.send(SessionEvent::SessionExpired{});
            co_return;
        }

        SessionEvent::ConnectionLost lost;
        lost.last_rtt_ms = snap.last_rtt_ms;
        lost.reason = reason;
        lost.error_class = error_class;
        lost.elapsed_ms = ms_since(attempt_start);
        lost.tx_total = snap.tx_total;
        lost.rx_total = snap.rx_total;
        lost.close_code = info.close_code;
        lost.voice = voice_flag;
        lost.screen = screen_flag;
        lost.watch = watch_flag;
        lost.asked_by_client = outcome && outcome->asked_by_client;
        c.events.send(std::move(lost));

        if (Clock::now() - attempt_start > t.backoff_reset) attempt = 0;
        attempt += 1;
        const auto delay = t.backoff_unit * (1u << std::min<uint32_t>(attempt, 3));
        const auto until = Clock::now() + delay;
        while (Clock::now() < until) {
            if (sh.closing.load()) co_return;
            sleeper.expires_after(std::min<Clock::duration>(t.backoff_poll, until - Clock::now()));
            beast::error_code ec;
            co_await sleeper.async_wait(net::redirect_error(use_awaitable, ec));
        }
        if (sh.closing.load()) co_return;
    }
}

}  // namespace

void websocket_thread_main(std::shared_ptr<ConnShared> shared, std::string base, std::string token,
                           SessionEventSender events, ConnectionOptions options) {
    Ctx c{shared, std::move(base), std::move(token), std::move(events), std::move(options)};
    for (;;) {
        std::string failure;
        try {
            net::io_context io(1);
            net::co_spawn(io, thread_loop(c), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
            io.run();
            break;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "неизвестная ошибка";
        }
        // A fault escaped the loop: reported, then handled as any other loss of the link.
        write_crash_log(format_panic_text("tamvex-ws", "", "uncaught exception: " + failure));
        shared->set_waker(nullptr);
        clean_up_after_session(*shared);
        if (shared->closing.load() || c.events.is_closed()) break;
        journal_event("ws_other_error");
        SessionEvent::ConnectionLost lost;
        lost.reason = redact_secrets("сбой потока соединения: " + failure);
        lost.error_class = "ws_other_error";
        c.events.send(std::move(lost));
        const auto until = Clock::now() + c.t().backoff_unit * 2;
        while (Clock::now() < until && !shared->closing.load())
            std::this_thread::sleep_for(std::min<Clock::duration>(c.t().backoff_poll, until - Clock::now()));
        if (shared->closing.load()) break;
    }
    follow_call(false);
    shared->close_outgoing();
    shared->thread_running.store(false);
}

}  // namespace tamvex::detail
