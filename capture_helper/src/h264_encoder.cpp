/*
 * Encodes NV12 pictures to H.264 with x264 and works out the thread counts, keyframe spacing and
 * buffer size the encoder is opened with. Input reaches the encoder through the shared frame
 * buffer: encode_nv12 and encode_bgra fill it and then call encode_frame, which a caller may also
 * do directly. create_h264_encoder checks the size and opens the encoder, which allocates frame,
 * so a returned object is ready for use. Each encoded picture comes back as one unit holding all
 * its NAL units.
 */
#include "h264_encoder.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "picture.h"
#include "platform/usable_cores/usable_cores.h"

extern "C" {
#include <x264.h>
}

namespace tcap {

std::expected<std::vector<EncodedUnit>, std::string> H264Encoder::encode_nv12(std::span<const uint8_t> nv12,
                                                                              bool force) {
    // The length must match exactly, because encode_frame finds the chroma plane by the encoder's
    // own width and height.
    if (nv12.size() != frame.size())
        return std::unexpected("NV12: " + std::to_string(nv12.size()) + " байт вместо " +
                               std::to_string(frame.size()));
    std::memcpy(frame.data(), nv12.data(), nv12.size());
    return encode_frame(force);
}

std::expected<std::vector<EncodedUnit>, std::string> H264Encoder::encode_bgra(std::span<const uint8_t> bgra,
                                                                              uint32_t w, uint32_t h,
                                                                              bool force) {
    // w and h must be the encoder's own size: the planes are laid out by these values but read
    // back by width and height.
    bgra_to_nv12_rows(bgra, w, h, frame);
    return encode_frame(force);
}

std::string h264_codec_string() {
    char buf[16];
    // Two hex digits per byte: 100, 0 and 42 give avc1.64002a.
    std::snprintf(buf, sizeof buf, "avc1.%02x%02x%02x", kH264ProfileIdc, kH264ConstraintFlags, kH264LevelIdc);
    return buf;
}

int encoder_threads(uint32_t width, uint32_t height, unsigned cores, bool realtime) {
    // Rounded up, so 1920x1080 counts as 9 areas and 1280x720 as 4.
    const uint64_t areas = (uint64_t(width) * height + 640 * 360 - 1) / (640 * 360);
    // 1080p in the real-time class wants 4 and at ordinary priority 2; 720p wants 2 in both, as 4
    // areas are not more than four.
    const uint64_t want = realtime && areas > 4 ? 4 : std::min<uint64_t>(areas, 2);
    // In the real-time class a picture's slices may take both of two cores: they are not kept
    // waiting, and they end within a few milliseconds.
    const uint64_t most = realtime && cores < 4 ? cores : cores / 2;
    // The lower bound of 1 covers a single core, where half rounds down to 0. On two cores 1080p
    // gets 2 threads in the real-time class and 1 otherwise.
    return int(std::clamp<uint64_t>(std::min<uint64_t>(want, most), 1, 4));
}

int lookahead_threads(uint32_t width, uint32_t height, unsigned cores, bool realtime) {
    const uint64_t areas = (uint64_t(width) * height + 640 * 360 - 1) / (640 * 360);
    // Unlike the slices there is no fixed cap of 4: 1080p on 16 cores gets 8.
    const uint64_t most = realtime && cores < 4 ? cores : cores / 2;
    return int(std::max<uint64_t>(std::min<uint64_t>(areas, most), 1));
}

uint32_t gop_size(uint32_t fps) {
    // Two seconds of frames but at least 30: 60 fps gives 120, 10 fps gives 30.
    return 2 * fps < 31 ? 30 : 2 * fps;
}

uint32_t vbv_buffer_kbit(uint32_t bitrate) {
    // Half a second of stream, never more than 60% of the client's limit.
    const uint32_t cap = uint32_t(kClientUnitLimit * 8 / 1000 * 6 / 10);
    // bitrate is in bits per second, so dividing by 2000 gives half a second in kbit. 4,000,000
    // gives 2000; the cap works out at 2516, and rates under 200,000 get 100.
    return std::clamp(bitrate / 2000, 100u, cap);
}

namespace {

class X264Encoder final : public H264Encoder {
  public:
    ~X264Encoder() override {
        // enc_ is still null when open failed before or at x264_encoder_open.
        if (enc_) x264_encoder_close(enc_);
    }

    std::expected<void, std::string> open(uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate) {
        x264_param_t p;
        // The fastest preset with the 8x8 transform, the tool that makes the stream High; zero latency: no
        // B-frames, no lookahead. CAVLC rather than CABAC: at these rates CABAC costs a fifth of the
        // encoder's processor time for a few percent of bitrate.
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
            return std::unexpected("x264: preset недоступен");
        // Everything from here overrides the preset, which fills the whole structure and so has to
        // come first.
        p.i_log_level = X264_LOG_NONE;
        p.i_csp = X264_CSP_NV12;
        p.i_width = int(w);
        p.i_height = int(h);
        // A rate of 0 becomes 1, as the value is also the timebase denominator. With a timebase of
        // 1/fps, timestamps that step by one advance one frame.
        p.i_fps_num = fps == 0 ? 1 : fps;
        p.i_fps_den = 1;
        p.i_timebase_num = 1;
        p.i_timebase_den = p.i_fps_num;
        p.b_vfr_input = 0;
        // Slices encode in parallel without delaying the picture; the watch decoder splits them again.
        // The slice threads take the class of the thread that makes them.
        const int policy = sched_getscheduler(0);
        const unsigned cores = tamvex::usable_cores();
        const bool realtime = policy == SCHED_RR || policy == SCHED_FIFO;
        p.i_threads = encoder_threads(w, h, cores, realtime);
        p.b_sliced_threads = 1;
        p.i_lookahead_threads = lookahead_threads(w, h, cores, realtime);
        slice_threads = p.i_threads;
        look_threads = p.i_lookahead_threads;
        p.b_cabac = 0;
        p.analyse.b_transform_8x8 = 1;
        p.i_level_idc = kH264LevelIdc;
        p.i_bframe = 0;
        p.i_keyint_max = int(gop_size(fps));
        p.i_keyint_min = p.i_keyint_max;
        // With scene cuts off, keyframes come from the interval or from a forced request, not from
        // picture content.
        p.i_scenecut_threshold = 0;
        p.b_intra_refresh = 0;
        // Repeats SPS and PPS at every keyframe, so a decoder can start at any of them.
        p.b_repeat_headers = 1;
        p.b_annexb = 1;
        p.rc.i_rc_method = X264_RC_ABR;
        // x264 takes these rates in kbit/s. The maximum equals the average, so bursts have to come
        // out of the VBV buffer, which starts 90% full.
        p.rc.i_bitrate = int(bitrate / 1000);
        p.rc.i_vbv_max_bitrate = int(bitrate / 1000);
        p.rc.i_vbv_buffer_size = int(vbv_buffer_kbit(bitrate));
        p.rc.f_vbv_buffer_init = 0.9f;
        // Comes after the settings above because it constrains them to what the profile allows.
        if (x264_param_apply_profile(&p, "high") < 0) return std::unexpected("x264: профиль high не принят");
        enc_ = x264_encoder_open(&p);
        if (!enc_) return std::unexpected("x264_encoder_open: энкодер не создан");
        width = w;
        height = h;
        frame.assign(size_t(w) * h * 3 / 2, 0);
        force_keyframe_supported = true;
        return {};
    }

    std::expected<std::vector<EncodedUnit>, std::string> encode_frame(bool force_keyframe) override {
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        // The planes point straight into frame, which must not be resized or rewritten during the
        // call. Chroma has half the pairs at two bytes each, so its stride is also width.
        in.img.plane[0] = frame.data();
        in.img.i_stride[0] = int(width);
        in.img.plane[1] = frame.data() + size_t(width) * height;
        in.img.i_stride[1] = int(width);
        in.i_pts = next_pts_++;
        in.i_type = force_keyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        int size = x264_encoder_encode(enc_, &nals, &count, &in, &out);
        if (size < 0) return std::unexpected("x264_encoder_encode: " + std::to_string(size));
        std::vector<EncodedUnit> units;
        // A size of 0 is not an error: the caller gets an empty list. The payload memory belongs
        // to x264 and lasts only until the next encode call, so the bytes are copied out.
        if (size > 0 && count > 0) {
            EncodedUnit u;
            u.keyframe = out.b_keyframe != 0;
            // x264 places the payloads of one picture back to back.
            u.bytes.assign(nals[0].p_payload, nals[0].p_payload + size);
            units.push_back(std::move(u));
        }
        return units;
    }

  private:
    x264_t* enc_ = nullptr;
    int64_t next_pts_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<H264Encoder>, std::string> create_h264_encoder(uint32_t width, uint32_t height,
                                                                             uint32_t fps, uint32_t bitrate) {
    if (width < 2 || height < 2 || (width | height) & 1)
        return std::unexpected("размер " + std::to_string(width) + "×" + std::to_string(height) +
                               " не чётный");
    auto e = std::make_unique<X264Encoder>();
    // On failure the half-opened encoder is destroyed here.
    if (auto r = e->open(width, height, fps, bitrate); !r) return std::unexpected(r.error());
    return std::unique_ptr<H264Encoder>(std::move(e));
}

}  // namespace tcap
