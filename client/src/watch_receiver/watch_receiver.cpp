/*
 * Receives one watched video stream and turns it into pictures for the UI with the help of a child
 * process. The connection hands in packets; those of the active layer that follow in sequence are
 * framed and queued, one thread writes them to the helper's input, and another reads decoded
 * pictures back and keeps the newest. A lost packet, a full queue or a helper that dropped a
 * packet leads to a resync, after which deltas are ignored until a keyframe, which pending_request
 * asks for. Whichever side ends first calls stop_with_reason; its first call alone takes effect
 * and unblocks the other threads by closing the queue and killing the helper.
 */
#include "watch_receiver/watch_receiver.h"

#include "diagnostics/diagnostics.h"
#include "helper_process/helper_process.h"
#include "incident/incident.h"
#include "media_packet/media_packet.h"
#include "util/fd_io.h"
#include "util/utf8.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <thread>

namespace tamvex {

namespace {

// Source of receiver_number: the first receiver gets 1, and the number in each posted event tells
// a new watch from an earlier one of the same stream.
std::atomic<uint64_t> g_receiver_counter{0};

// The journal's watch counters, added to only while it records.
void count(std::atomic<uint64_t> JournalGauges::*counter) {
    JournalGauges& g = journal_gauges();
    if (g.journal_recording.load(std::memory_order_relaxed)) (g.*counter).fetch_add(1, std::memory_order_relaxed);
}

// The helper's exit status that watch_frame_reader reports as kWatchUnsupported rather than as a
// plain end.
constexpr int kHelperUnsupportedExit = 5;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Besides checking the start request, this bounds what the reader allocates for a picture: at most
// 1920 * 1080 * 4 = 8294400 bytes.
bool valid_size(uint32_t w, uint32_t h) {
    return w >= 2 && w <= 1920 && h >= 2 && h <= 1080 && (w % 2) == 0 && (h % 2) == 0;
}

}  // namespace

// A full queue refuses instead of blocking, because the caller is the connection's delivery path;
// accept_media_packet answers a refusal with a resync.
bool WatchPacketQueue::try_put(std::vector<uint8_t> packet) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || packets_.size() >= kCapacity) return false;
        packets_.push_back(std::move(packet));
    }
    ready_.notify_one();
    return true;
}

std::optional<std::vector<uint8_t>> WatchPacketQueue::take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !packets_.empty(); });
    // Closing does not discard what is queued: packets are still handed out, and only an empty
    // closed queue returns none.
    if (packets_.empty()) return std::nullopt;
    auto p = std::move(packets_.front());
    packets_.pop_front();
    return p;
}

void WatchPacketQueue::drain() {
    std::lock_guard lock(mutex_);
    packets_.clear();
}

void WatchPacketQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

size_t WatchPacketQueue::size() const {
    std::lock_guard lock(mutex_);
    return packets_.size();
}

WatchReceiver::WatchReceiver(uint32_t stream_id, uint32_t audio_id, Decoder decoder, SessionEventSender ev)
    : receiver_number(++g_receiver_counter),
      started_at(Clock::now()),
      events(std::move(ev)),
      stream_id_(stream_id),
      audio_id_(audio_id),
      decoder_(std::move(decoder)),
      last_request_(started_at) {}

// The low layer counts only once its id is known; until then a wish for it leaves the source layer
// active. resync_request applies the same condition when it names the layer.
uint32_t WatchReceiver::active_id() const {
    const uint32_t low = low_id.load();
    return want_low.load() && low != 0 ? low : stream_id_;
}

void WatchReceiver::accept_media_packet(std::span<const uint8_t> packet) {
    const size_t n = packet.size();
    // The minimum of 10 bytes also makes the reads of packet[7] and packet[8] below valid.
    if (n < kMinPacket || n > kMaxPacket || !running()) return;
    auto h = read_media_header(packet);
    if (!h || (h->kind != uint8_t(MediaKind::VideoKey) && h->kind != uint8_t(MediaKind::VideoDelta))) return;
    if (h->id != active_id()) return;
    const bool key = h->kind == uint8_t(MediaKind::VideoKey);
    enum { Drop, Take, Gap } what = Drop;
    {
        std::lock_guard lock(seq_mutex_);
        // The signed 16-bit difference survives wraparound: after 65535, sequence 0 gives 1 and is
        // next in line, while 65534 gives -1 and counts as old.
        const int16_t diff = int16_t(uint16_t(h->seq - last_seq_));
        if (key) {
            // A keyframe needs nothing before it, so a jump forward is accepted; a repeated or
            // late one is dropped.
            if (!synced_ || diff > 0) what = Take;
        } else if (key_seen_) {
            // A delta builds on the picture just before it, so it must be the direct successor. A
            // repeat (0) or a late packet (negative) is dropped without harm; 2 or more means
            // something was lost.
            if (!synced_ || diff == 1) what = Take;
            else if (diff >= 2) what = Gap;
        }
        if (what == Take) {
            synced_ = true;
            last_seq_ = h->seq;
            if (key) key_seen_ = true;
        }
    }
    // Handled after the block because resync locks seq_mutex_ itself. It clears key_seen_, so the
    // deltas that follow are dropped and one loss does not cause a resync for each of them.
    if (what == Gap) {
        count(&JournalGauges::watch_gaps);
        resync();
        return;
    }
    if (what == Drop) return;
    count(&JournalGauges::watch_received);
    // Counts packets accepted in sequence, before any decoding.
    decoded_.fetch_add(1);
    if (decoder_) {
        // The payload starts with the u16 description length and the description.
        const size_t desc = (size_t(packet[7]) << 8) | packet[8];
        if (9 + desc <= n) decoder_(key, packet.subspan(9 + desc));
        return;
    }
    // The helper's input format is the kind byte, a big-endian u32 length, then the payload
    // without its 7-byte header. A packet of 1007 bytes has length 1000 (00 00 03 E8) and is
    // framed as 1005 bytes.
    std::vector<uint8_t> framed;
    framed.reserve(n - 7 + 5);
    const uint32_t p = uint32_t(n - 7);
    framed.push_back(h->kind);
    for (int s = 24; s >= 0; s -= 8) framed.push_back(uint8_t(p >> s));
    framed.insert(framed.end(), packet.begin() + 7, packet.end());
    // The refused packet is already recorded as the last one taken, so later deltas would build on
    // a picture the helper never got; only a keyframe can mend that.
    if (!packet_queue.try_put(std::move(framed))) {
        count(&JournalGauges::watch_overflow);
        resync();
    }
}

void WatchReceiver::resync(Clock::time_point now) {
    resyncs.fetch_add(1);
    // Queued packets belong to the broken sequence.
    packet_queue.drain();
    {
        std::lock_guard lock(seq_mutex_);
        synced_ = false;
        key_seen_ = false;
    }
    std::lock_guard lock(request_mutex_);
    // Dated back by the first wait, so that the next resync_request is due at once. A new receiver
    // starts from its creation time instead and gives the first keyframe 3 s to arrive unasked.
    last_request_ = now - kFirstRetry;
    request_count_ = 0;
}

// A returned layer counts as a request made: the timer restarts and the wait may grow, so the
// caller should send what it gets.
std::optional<std::string> WatchReceiver::resync_request(Clock::time_point now) {
    if (!running()) return std::nullopt;
    {
        std::lock_guard lock(seq_mutex_);
        if (key_seen_) return std::nullopt;
    }
    std::lock_guard lock(request_mutex_);
    const auto wait = request_count_ < 2 ? kFirstRetry : kLaterRetry;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - last_request_) < wait) return std::nullopt;
    last_request_ = now;
    ++request_count_;
    key_requests.fetch_add(1);
    return want_low.load() && low_id.load() != 0 ? "low" : "src";
}

bool WatchReceiver::store_frame(std::shared_ptr<const WatchFrame> frame) {
    bool was_fresh;
    {
        std::lock_guard lock(frame_mutex_);
        latest_ = std::move(frame);
        // The mark stays set until current_frame clears it. With three frames stored before the UI
        // looks, only the first returns true, so notices do not pile up, and the UI still gets the
        // third.
        was_fresh = std::exchange(fresh_, true);
    }
    if (was_fresh) count(&JournalGauges::watch_replaced);
    return !was_fresh;
}

std::shared_ptr<const WatchFrame> WatchReceiver::current_frame() {
    std::shared_ptr<const WatchFrame> frame;
    {
        std::lock_guard lock(frame_mutex_);
        fresh_ = false;
        frame = latest_;
    }
    if (frame) count(&JournalGauges::watch_presented);
    return frame;
}

std::shared_ptr<const WatchFrame> WatchReceiver::latest_frame() const {
    std::lock_guard lock(frame_mutex_);
    return latest_;
}

std::shared_ptr<const WatchFrame> watch_receiver_handle(const WatchReceiver& receiver) {
    return receiver.latest_frame();
}

void WatchReceiver::set_helper(pid_t pid) {
    std::lock_guard lock(helper_mutex_);
    helper_ = pid;
}

// Hands over the duty to reap along with the pid: a second caller gets none, so the helper is not
// waited for or killed twice.
std::optional<pid_t> WatchReceiver::take_helper() {
    std::lock_guard lock(helper_mutex_);
    return std::exchange(helper_, std::nullopt);
}

// The first match wins. kWatchDecoderEnded and kWatchUnsupported both contain "Декодер" and give
// watch_stop_decoder, while kWatchBadFrame matches nothing and gives watch_stop_ended. The user's
// stop is compared whole, since the text for a lost link begins with the same words.
std::string_view watch_stop_event(std::string_view r) {
    auto has = [&](std::string_view w) { return r.find(w) != std::string_view::npos; };
    if (has("связь потеряна")) return "watch_stop_connection";
    if (has("Потерян кадр") || has("повтори")) return "watch_stop_loss";
    if (has("Декодер")) return "watch_stop_decoder";
    if (r == "Просмотр остановлен") return "watch_stop_user";
    return "watch_stop_ended";
}

void WatchReceiver::stop_with_reason(std::string_view reason) {
    // Both helper threads and the connection may get here; the first reason is kept, and one
    // incident and one WatchEnded are produced.
    if (!running_.exchange(false)) return;
    {
        std::lock_guard lock(reason_mutex_);
        stop_reason_ = std::string(reason);
    }
    if (reason == kWatchDecoderEnded) journal_event("watch_decoder_ended");
    const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at).count();
    append_incident(watch_stop_event(reason),
                    {{"reason", std::string(reason.substr(0, utf8_offset_of(reason, 200)))},
                     {"stream_id", stream_id_},
                     {"want_low", want_low.load()},
                     {"resyncs", resyncs.load()},
                     {"key_requests", key_requests.load()},
                     {"uptime_ms", int64_t(up)}});
    // Wakes the input thread if it is waiting in take.
    packet_queue.close();
    {
        std::lock_guard lock(frame_mutex_);
        fresh_ = false;
        latest_.reset();
    }
    if (auto pid = take_helper()) kill_and_reap(*pid, "watch-reaper");
    events.send(SessionEvent::WatchEnded{std::string(reason), receiver_number});
}

std::optional<std::string> WatchReceiver::stop_reason() const {
    std::lock_guard lock(reason_mutex_);
    return stop_reason_;
}

bool watch_quality_fallback_applies(std::string_view stop_text, bool wanted_low, bool already_done) {
    return wanted_low && !already_done && stop_text == kWatchUnsupported;
}

namespace {

void feed_watch_decoder(std::shared_ptr<WatchReceiver> r, int fd) {
    while (r->running()) {
        auto p = r->packet_queue.take();
        if (!p) break;
        if (write_all(fd, std::string_view(reinterpret_cast<const char*>(p->data()), p->size())) != 0) break;
    }
    // Does nothing when the loop ended because the watch was already stopped.
    r->stop_with_reason(kWatchDecoderEnded);
    ::close(fd);
}

// A watched stream's pictures are megabytes each: their buffers go round instead of being mapped
// and zeroed anew for every picture. Frames the view still holds come back when it lets them go.
class FrameBuffers : public std::enable_shared_from_this<FrameBuffers> {
  public:
    // Reserved up front so that give_back, which runs inside a deleter, does not have to allocate.
    FrameBuffers() { spare_.reserve(kSpare); }
    std::shared_ptr<WatchFrame> take(uint32_t w, uint32_t h, size_t n) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                bytes = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // A buffer reused at the same size is neither reallocated nor zeroed; its old pixels are
        // overwritten by the read.
        bytes.resize(n);
        // Weak, because a frame held by the view can outlive the reader thread and its pool; the
        // buffer is then freed with the frame.
        std::weak_ptr<FrameBuffers> home = weak_from_this();
        return std::shared_ptr<WatchFrame>(new WatchFrame{w, h, std::move(bytes)}, [home](WatchFrame* f) {
            if (auto pool = home.lock()) pool->give_back(std::move(f->bgra));
            delete f;
        });
    }
  private:
    void give_back(std::vector<uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        if (spare_.size() < kSpare) spare_.push_back(std::move(bytes));
    }
    static constexpr size_t kSpare = 3;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> spare_;
};

void watch_frame_reader(std::shared_ptr<WatchReceiver> r, int fd) {
    const auto buffers = std::make_shared<FrameBuffers>();
    while (r->running()) {
        uint8_t head[12];
        if (!read_exact(fd, head, sizeof head)) break;
        // Each picture is preceded by three big-endian u32 values: byte count, width, height. For
        // 1280 x 720 the count must be 3686400.
        const uint32_t n = be32(head), w = be32(head + 4), h = be32(head + 8);
        if (n == 0 && w == 0 && h == 0) {
            // The helper dropped a packet it could not decode: the picture resumes at a keyframe.
            r->resync();
            continue;
        }
        if (!valid_size(w, h) || uint64_t(n) != uint64_t(w) * h * 4) {
            r->stop_with_reason(kWatchBadFrame);
            ::close(fd);
            return;
        }
        std::shared_ptr<WatchFrame> frame = buffers->take(w, h, n);
        if (!read_exact(fd, frame->bgra.data(), n)) break;
        uint8_t* px = frame->bgra.data();
        // Swaps the first and third byte of each pixel to reach the B, G, R, A order of
        // WatchFrame.
        for (size_t i = 0; i < n; i += 4) std::swap(px[i], px[i + 2]);
        count(&JournalGauges::watch_decoded);
        if (r->store_frame(std::move(frame))) r->events.send(SessionEvent::WatchFrame{r->receiver_number});
    }
    // A helper that ended by saying the stream cannot be shown is told apart from a plain end.
    std::string text = kWatchDecoderEnded;
    if (r->running()) {
        // The pid is taken before stop_with_reason, which would otherwise kill the helper and lose
        // its exit status. If another side stopped the watch first, there is no pid left to wait
        // for.
        if (auto pid = r->take_helper(); pid && wait_helper(*pid) == kHelperUnsupportedExit) text = kWatchUnsupported;
    }
    r->stop_with_reason(text);
    ::close(fd);
}

}  // namespace

std::expected<std::shared_ptr<WatchReceiver>, std::string> start_watch_receiver(WatchStartRequest req) {
    if (req.stream_id == 0 || !valid_size(req.width, req.height))
        return std::unexpected(std::string("Неподдерживаемое разрешение стрима"));
    auto helper = capture_helper_beside(req.own_executable, "Модуль видео не найден");
    if (!helper) return std::unexpected(helper.error());
    std::vector<std::string> args{"--watch", std::to_string(req.width), std::to_string(req.height)};
    if (req.low_size) {
        args.push_back(std::to_string(req.low_size->first));
        args.push_back(std::to_string(req.low_size->second));
    }
    // Writing to a helper that has exited must fail in write_all, not end the whole client with
    // SIGPIPE.
    ignore_sigpipe();
    auto spawned = spawn_helper(*helper, args, req.memory_limit_mib);
    if (!spawned) return std::unexpected("Не удалось запустить декодер: " + spawned.error());

    auto r = std::make_shared<WatchReceiver>(req.stream_id, req.audio_id, WatchReceiver::Decoder{},
                                             std::move(req.events));
    // Set before the threads start, so that any stop can find the helper and kill it.
    r->set_helper(spawned->pid);
    const int in_fd = spawned->stdin_fd, out_fd = spawned->stdout_fd;
    // start_named_thread returns something truthy on failure. Once started, a thread owns its
    // descriptor and closes it; one whose thread did not start is closed here.
    const bool input_started = !start_named_thread("watch-input", [r, in_fd] { feed_watch_decoder(r, in_fd); });
    if (!input_started) ::close(in_fd);
    if (!input_started || start_named_thread("watch-output", [r, out_fd] { watch_frame_reader(r, out_fd); })) {
        ::close(out_fd);
        // Also ends the input thread if that one did start, and kills the helper.
        r->stop_with_reason("Ошибка запуска приёмника");
        return std::unexpected(std::string("Ошибка запуска приёмника"));
    }
    return r;
}

// Produces, for stream 7 on the source layer, {"t":"watch","stream_id":7,"q":"src"}.
std::optional<std::string> WatchReceiver::pending_request() {
    auto layer = resync_request();
    if (!layer) return std::nullopt;
    nlohmann::ordered_json j;
    j["t"] = "watch";
    j["stream_id"] = stream_id();
    j["q"] = *layer;
    return j.dump();
}

void WatchReceiver::end_receiving(MediaEnd why) {
    // watch_stop_event recognises these texts, so a change of wording here must be made there too.
    stop_with_reason(why == MediaEnd::LinkLost ? "Просмотр остановлен: связь потеряна" : "Просмотр остановлен");
}

}  // namespace tamvex
