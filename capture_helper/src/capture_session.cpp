/*
 * Runs one capture session to the end of the process: a single thread grabs a picture, holds it
 * until its turn, scales it if needed, drops it if unchanged, converts it to NV12, encodes it and
 * writes the result to standard output. Detached threads beside it watch the parent, read commands
 * and send previews; commands reach the loop as atomic flags, and previews leave it through a
 * one-place channel. The setup order matters: the writer comes before whatever shares it, and the
 * priority is raised before the helpers and the encoder are made. Fatal failures end the process
 * with an exit code instead of returning.
 */
#include "capture_session.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>

#include "bands.h"
#include "capture_audio.h"
#include "capture_source.h"
#include "frame_times.h"
#include "gpu_converter.h"
#include "h264_encoder.h"
#include "low_stream.h"
#include "picture.h"
#include "pipe_protocol.h"
#include "platform/memory_pages.h"
#include "platform/thread_priority.h"
#include "platform/usable_cores/usable_cores.h"
#include "previews.h"

namespace tcap {

// Steps along the old schedule while it is still ahead, else starts a new one from `now`, so
// missed slots are not made up. With a 33 ms interval and a deadline of 100, `now` = 120 gives
// 133, but `now` = 140 gives 173.
Clock::time_point next_frame_deadline(Clock::time_point deadline, Clock::time_point now,
                                      std::chrono::nanoseconds interval) {
    auto next = deadline + interval;
    return next > now ? next : now + interval;
}

namespace {

using namespace std::chrono_literals;

// Apart from the flags, the writer and the preview channel, the loop's state is touched by the
// thread in run() alone, so it needs no locks.
class Session {
  public:
    Session(const CaptureOptions& o) : opts_(o), eff_(effective_settings(o)), flags_(command_flags()) {}

    [[noreturn]] void run() {
        // Before any encoder is made: its pictures' memory then comes without the huge pages'
        // stalls at the share's first pictures.
        if (!use_ordinary_pages()) log_line("[capture] большие страницы памяти не отключены");
        if (opts_.parent != 0) std::thread([p = opts_.parent] { watch_parent(p); }).detach();
        std::thread([] { read_commands(); }).detach();
        writer_ = std::make_shared<FrameWriter>(STDOUT_FILENO, 65536);
        std::optional<LowSize> low;
        if (eff_.low) low = LowSize{eff_.low->width, eff_.low->height};
        // Goes out before the audio, low-stream and preview senders are given the writer, so none
        // of them can get ahead of it.
        writer_->write_json(start_message(eff_.width, eff_.height, low));
        if (opts_.audio) start_audio_thread(opts_.parent, writer_);
        if (eff_.low) low_.emplace(start_low_encoder(*eff_.low, writer_));
        previews_ = std::make_shared<Channel<std::vector<uint8_t>>>(1);
        // Set back so that the first picture already passes the 500 ms test in pass().
        last_preview_ = Clock::now() - 1s;
        std::thread([p = previews_, w = writer_] { send_previews(p, w); }).detach();

        // The frame deadline holds on a busy machine: this thread grabs, converts and encodes, and
        // the encoder's threads, made below, inherit its priority.
        const auto raised = tamvex::raise_to_realtime(capture_thread_ask());
        log_line("[capture] приоритет захвата: " + raised.what);
        // Comes after the raise because the helper count depends on whether real-time priority was
        // really granted.
        bands_ = std::make_unique<BandPool>(conversion_helpers(
            eff_.width, eff_.height, tamvex::usable_cores(), raised.got == tamvex::ThreadClass::RealTime));
        auto src = opts_.source.screen ? open_screen_source() : open_window_source(opts_.source.window);
        if (!src) end_process(kExitSourceFailed);
        source_ = std::move(*src);

        auto enc = create_h264_encoder(eff_.width, eff_.height, eff_.fps, eff_.bitrate);
        if (!enc) {
            log_line("[capture] энкодер: " + enc.error());
            writer_->write_json(json_text_message("error", enc.error()));
            end_process(kExitEncoderFailed);
        }
        encoder_ = std::move(*enc);
        if (opts_.source.screen && !std::getenv("TAMVEX_GPU_OFF")) {
            // Without a compute device the processor path serves the screen too.
            auto dev = open_compute_device();
            if (!dev) log_line("[capture] GPU-конверсия недоступна (" + dev.error() + ") — CPU-путь");
        }
        // Four bytes a pixel at the output size, 3,686,400 for 1280x720; allocated once and reused
        // by every scaling.
        output_.assign(size_t(eff_.width) * eff_.height * 4, 0);
        loop();
    }

  private:
    // Sleeps out what is left of the interval, counted from the pass's start: at 30 fps a 12 ms
    // pass sleeps about 21 ms. A source that waits for changes itself returns at once, since a
    // sleep here would only delay its next picture.
    void pace(Clock::time_point t0) {
        if (!source_->paced()) return;
        auto spent = Clock::now() - t0;
        if (spent < interval()) std::this_thread::sleep_for(interval() - spent);
    }
    std::chrono::nanoseconds interval() const { return std::chrono::nanoseconds(eff_.interval_ns); }

    // The longest of the last reads, from a millisecond up to a quarter of the interval.
    std::chrono::nanoseconds read_lead() const {
        // `reads_` starts as zeros, so the lead is 1 ms until a read is noted. At 30 fps a 12 ms
        // read is cut to about 8.3 ms. The bounds stay in order because the rate is at most 60,
        // where a quarter of the interval is still over 4 ms.
        const auto longest = *std::max_element(reads_.begin(), reads_.end());
        return std::clamp<std::chrono::nanoseconds>(longest, 1ms, interval() / 4);
    }
    void note_read(std::chrono::nanoseconds took) {
        reads_[next_read_] = took;
        next_read_ = (next_read_ + 1) % reads_.size();
    }

    // The source's own picture, else the one it put into `capture_`.
    std::span<const uint8_t> captured() const {
        const std::span<const uint8_t> own = source_->picture();
        return own.empty() ? std::span<const uint8_t>(capture_) : own;
    }

    // False before the first picture, while the buffer is empty, and whenever the reported size
    // and the bytes held disagree. Scaling and conversion go by the size, so a short buffer would
    // be read past its end.
    bool buffer_fits() const {
        auto [w, h] = source_->size();
        return w > 0 && h > 0 && captured().size() == size_t(w) * size_t(h) * 4;
    }

    [[noreturn]] void loop() {
        pacer_ = FramePacer(interval());
        // Far enough back that the two-second limit on remaking the encoder cannot hold up the
        // first key request.
        last_recreate_ = Clock::now() - 3s;
        for (;;) pass();
    }

    // One turn of the loop. The early returns before the key exchange leave the request flags set,
    // so a request survives passes that yield no picture.
    void pass() {
        const auto t0 = Clock::now();
        // The screen's grab sleeps in the ordinary class, which leaves the kernel's count of a
        // real-time run going: runs without another sleep can add up to its limit.
        (void)tamvex::keep_realtime();
        if (!source_->alive()) end_process(kExitNormal);
        const bool low_active = low_ && flags_.low_on.load();
        const bool key_pending = flags_.main_key.load() || (low_active && flags_.low_key.load());
        // A change that comes before its picture may go is read just before then, by as long as
        // recent reads took: the picture sent is the newest, and its read (the X server's reply,
        // slow when the server waits for a core) is over by then.
        source_->read_not_before(pacer_.go_at() - read_lead());
        GrabResult g = source_->grab(capture_, eff_.grab_timeout_ms);
        const auto or_start = [t0](Clock::time_point t) {
            return steady_us(t == Clock::time_point{} ? t0 : t);
        };
        FrameTimes times{.pass = steady_us(t0),
                         .changed = or_start(g.changed_at),
                         .read = or_start(g.read_at),
                         .got = steady_us(Clock::now())};
        times.due = times.go = times.got;
        // A source that leaves `read_at` unset is measured from the pass's start, its wait
        // included; the upper bound in read_lead() limits what that can do.
        if (g.kind == GrabResult::Picture) note_read(std::chrono::microseconds(times.got - times.read));
        if (g.kind == GrabResult::Failed) {
            ++grab_failures_;
            log_line("[capture] grab (" + std::to_string(grab_failures_) + "): " + g.error);
            // Counts failures in a row, as any other result resets it: with half a second between
            // tries, the session gives up after about 20 seconds.
            if (grab_failures_ >= 40) end_process(kExitSessionFailed);
            std::this_thread::sleep_for(500ms);
            return;
        }
        grab_failures_ = 0;
        if (g.kind == GrabResult::Nothing) {
            // With nothing new on the source, a pending key request still goes on with the last
            // picture, so a still screen can answer it. Such a repeat bypasses the pacer and takes
            // no slot from real pictures.
            if (!(frames_ > 0 && key_pending && buffer_fits())) {
                pace(t0);
                return;
            }
        } else {
            const auto go_at = pacer_.go_at();
            times.due = steady_us(std::max(go_at, t0));
            if (Clock::now() < go_at) std::this_thread::sleep_until(go_at);
            const auto now = Clock::now();
            times.go = steady_us(now);
            // The pacer is told when the picture really went, after the sleep, so an overslept
            // wait moves the schedule on.
            pacer_.went(now);
        }
        if (!buffer_fits()) return;
        auto [sw, sh] = source_->size();
        // A picture of the output size is used where it was captured: no copy.
        const bool as_captured = sw == int32_t(eff_.width) && sh == int32_t(eff_.height);
        // An unchanged window picture is already scaled in the output picture.
        const std::span<const uint8_t> shot = captured();
        if (!as_captured && !(g.same && scaled_once_))
            scale_image(shot, sw, sh, int32_t(eff_.width), int32_t(eff_.height), output_);
        // Cleared when a picture is used as captured: `output_` then holds an older one, and a
        // later `same` must not reuse it.
        scaled_once_ = !as_captured;
        const std::span<const uint8_t> picture = as_captured ? shot : std::span<const uint8_t>(output_);

        const auto now = Clock::now();
        if (now - last_preview_ >= 500ms) {
            std::vector<uint8_t> p(kPreviewBytes);
            preview_from_bgra_into(picture, eff_.width, eff_.height, p);
            previews_->try_send(p);  // dropped when one is still waiting
            last_preview_ = now;
        }
        ++frames_;

        // Read and cleared in one step: a request arriving after this sets the flag again and gets
        // its own key frame.
        const bool key = flags_.main_key.exchange(0) != 0;
        // An encoder that cannot make a key frame on demand is replaced, since a new stream begins
        // with one. Within two seconds of the last replacement the request is put back and the
        // pass ends early: one made 0.5 s after it waits about 1.5 s.
        if (key && !encoder_->force_keyframe_supported) {
            if (Clock::now() - last_recreate_ < 2s) {
                flags_.main_key.store(1);
                std::this_thread::sleep_for(50ms);
                return;
            }
            auto enc = create_h264_encoder(eff_.width, eff_.height, eff_.fps, eff_.bitrate);
            if (!enc) {
                writer_->write_json(json_text_message("error", enc.error()));
                end_process(kExitSessionFailed);
            }
            encoder_ = std::move(*enc);
            last_recreate_ = Clock::now();
        }
        const bool low_key_pending = low_ && flags_.low_on.load() && flags_.low_key.load();
        const uint64_t h = picture_hash(picture);
        // Skips at most 60 unchanged pictures in a row; the 61st is encoded anyway, about every
        // two seconds at a steady 30 fps. Key requests for either stream get past this test.
        if (last_hash_ && h == *last_hash_ && unchanged_ < 60 && !key && !low_key_pending) {
            ++unchanged_;
            pace(t0);
            return;
        }
        if (low_ && flags_.low_on.load()) low_->offer(picture, eff_.width, eff_.height, flags_, Clock::now());

        // Writes straight into the encoder's own frame, so it must follow any replacement of
        // `encoder_` above.
        bgra_to_nv12_bands(picture, eff_.width, eff_.height, encoder_->frame, *bands_);
        times.converted = steady_us(Clock::now());
        auto units = encoder_->encode_frame(key);
        times.encoded = steady_us(Clock::now());
        if (units) {
            for (auto& u : *units) writer_->write_frame(u.keyframe ? kMsgMainKey : kMsgMainDelta, u.bytes);
            // Kept only after a successful encode, so a picture that failed is not taken for one
            // already sent.
            last_hash_ = h;
            times.sent = steady_us(Clock::now());
            times_.write(times);
        } else {
            log_line("[capture] encode: " + units.error());
            const auto t = Clock::now();
            while (!encode_failures_.empty() && t - encode_failures_.front() >= 60s)
                encode_failures_.pop_front();
            // Five earlier failures within the last minute are tolerated; the sixth ends the
            // session.
            if (encode_failures_.size() > 4) end_process(kExitSessionFailed);
            encode_failures_.push_back(t);
            auto enc = create_h264_encoder(eff_.width, eff_.height, eff_.fps, eff_.bitrate);
            if (!enc) {
                log_line("[capture] энкодер не пересоздан: " + enc.error());
                end_process(kExitSessionFailed);
            }
            encoder_ = std::move(*enc);
            // The new encoder knows no earlier picture. The flag makes the next pass run even if
            // the source has nothing new, and the cleared hash keeps that picture from being
            // skipped as unchanged.
            flags_.main_key.store(1);
            last_hash_.reset();
        }
        unchanged_ = 0;
        pace(t0);
    }

    CaptureOptions opts_;
    EffectiveSettings eff_;
    CommandFlags& flags_;
    FrameWriterPtr writer_;
    std::optional<LowHandoff> low_;
    ChannelPtr<std::vector<uint8_t>> previews_;
    SourcePtr source_;
    std::unique_ptr<H264Encoder> encoder_;
    std::unique_ptr<BandPool> bands_;
    std::vector<uint8_t> capture_, output_;
    // A placeholder interval; loop() puts in the real one before the first pass.
    FramePacer pacer_{std::chrono::nanoseconds(1)};
    Clock::time_point last_preview_, last_recreate_;
    bool scaled_once_ = false;
    int grab_failures_ = 0;
    int unchanged_ = 0;
    uint64_t frames_ = 0;
    std::optional<uint64_t> last_hash_;
    std::deque<Clock::time_point> encode_failures_;
    FrameTimesLog times_;
    // A ring of the last 16 read times, the oldest overwritten first.
    std::array<std::chrono::nanoseconds, 16> reads_{};
    size_t next_read_ = 0;
};

}  // namespace

void run_capture_session(const CaptureOptions& options) {
    static Session* session = new Session(options);  // lives until the process ends
    session->run();
}

}  // namespace tcap
