/*
 * Decodes H.264 through libavcodec and hands each picture on as tightly laid out NV12. A unit is
 * copied into a packet and sent, then finished frames are received and repacked into one reused
 * buffer that the callback sees as a view. Everything runs on the calling thread apart from the
 * slice threads inside libavcodec. The context, packet, frame and buffer are shared by all calls,
 * so calls on one decoder must not overlap.
 */
#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/h264_decoder.h"
#include "platform/usable_cores/usable_cores.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tcap {

namespace {

std::string av_text(int e) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(e, buf, sizeof buf);
    return std::string(buf) + " (" + std::to_string(e) + ")";
}

class AvDecoder final : public H264Decoder {
  public:
    // The free functions accept null pointers, so this also cleans up after an open() that stopped
    // halfway.
    ~AvDecoder() override {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }

    std::expected<void, std::string> open(uint32_t w, uint32_t h, uint64_t max_pixels) {
        av_log_set_level(AV_LOG_QUIET);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return std::unexpected("decoder unavailable");
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_) return std::unexpected("decoder activation failed");
        ctx_->width = int(w);
        ctx_->height = int(h);
        ctx_->max_pixels = int64_t(max_pixels);
        // Slices of one picture decode in parallel; frame threads would hold pictures back, so none.
        ctx_->thread_count = int(std::clamp(tamvex::usable_cores() / 2, 1u, 4u));
        ctx_->thread_type = FF_THREAD_SLICE;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (int e = avcodec_open2(ctx_, codec, nullptr); e < 0)
            return std::unexpected("startup: " + av_text(e));
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!pkt_ || !frame_) return std::unexpected("startup: нет памяти");
        return {};
    }

    std::expected<void, std::string> decode(
        std::span<const uint8_t> unit, bool keyframe, int max_rounds,
        const std::function<std::expected<void, std::string>(const DecodedNv12&)>& on_picture) override {
        // The packet gets its own memory because the decoder may read past the end of the data;
        // av_new_packet adds the zeroed padding that this needs, which the caller's span does not
        // promise.
        if (int e = av_new_packet(pkt_, int(unit.size())); e < 0) return std::unexpected(av_text(e));
        std::memcpy(pkt_->data, unit.data(), unit.size());
        int e = avcodec_send_packet(ctx_, pkt_);
        // The decoder holds its own reference to what it accepted, so the packet can be emptied at
        // once for the next unit.
        av_packet_unref(pkt_);
        // A delta before any keyframe gives no picture; a keyframe that cannot be decoded (also one
        // larger than the picture bound) ends the watch.
        if (e < 0 && e != AVERROR(EAGAIN) && (keyframe || e != AVERROR_INVALIDDATA))
            return std::unexpected("input: " + av_text(e));
        // One unit may yield no picture or several. EAGAIN means the decoder wants more input,
        // which is a normal end of this loop.
        for (int round = 0; round < max_rounds; ++round) {
            e = avcodec_receive_frame(ctx_, frame_);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;
            if (e < 0) return std::unexpected("output: " + av_text(e));
            auto r = deliver(on_picture);
            // The frame is released before the callback's result is checked, so an error does not
            // keep the decoder's picture alive.
            av_frame_unref(frame_);
            if (!r) return r;
        }
        return {};
    }

  private:
    // Repacks frame_ into nv12_ and calls on_picture. Planar chroma is interleaved, NV12 chroma is
    // copied as it is, and other formats are refused.
    std::expected<void, std::string> deliver(
        const std::function<std::expected<void, std::string>(const DecodedNv12&)>& on_picture) {
        const int fmt = frame_->format;
        if (fmt != AV_PIX_FMT_YUV420P && fmt != AV_PIX_FMT_YUVJ420P && fmt != AV_PIX_FMT_NV12)
            return std::unexpected("NV12 output unavailable");
        const uint32_t w = uint32_t(frame_->width), h = uint32_t(frame_->height);
        if (w == 0 || h == 0) return std::unexpected("frame size: пустой кадр");
        // Odd sizes round up so that chroma pairs fit. A 641x361 picture gets stride 642 and 362
        // rows, 348606 bytes in all, with 321x181 chroma pairs. The extra luma column and row are
        // not filled, so readers must keep to width and height.
        const uint32_t stride = (w + 1) & ~1u;
        const uint32_t rows = (h + 1) & ~1u;
        nv12_.resize(size_t(stride) * rows * 3 / 2);  // kept from picture to picture
        // Rows are copied one by one because the decoder's linesize is usually wider than the
        // picture.
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(nv12_.data() + size_t(y) * stride, frame_->data[0] + size_t(y) * frame_->linesize[0],
                        w);
        uint8_t* uv = nv12_.data() + size_t(stride) * rows;
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (uint32_t cy = 0; cy < ch; ++cy) {
            uint8_t* o = uv + size_t(cy) * stride;
            if (fmt == AV_PIX_FMT_NV12) {
                std::memcpy(o, frame_->data[1] + size_t(cy) * frame_->linesize[1], size_t(cw) * 2);
                continue;
            }
            const uint8_t* u = frame_->data[1] + size_t(cy) * frame_->linesize[1];
            const uint8_t* v = frame_->data[2] + size_t(cy) * frame_->linesize[2];
            uint32_t cx = 0;
#if defined(__SSE2__)
            // Each round joins 16 U and 16 V bytes into 32 output bytes, the low halves first. For
            // 321 pairs it runs 20 times, and the plain loop below does the last pair.
            for (; cx + 16 <= cw; cx += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + cx));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + cx));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * cx), _mm_unpacklo_epi8(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * cx + 16), _mm_unpackhi_epi8(a, b));
            }
#endif
            for (; cx < cw; ++cx) {
                o[2 * cx] = u[cx];
                o[2 * cx + 1] = v[cx];
            }
        }
        // The view points into nv12_, which the next picture overwrites; a callback that needs the
        // bytes later must copy them.
        return on_picture(DecodedNv12{nv12_, w, h, stride});
    }

    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<uint8_t> nv12_;
};

}  // namespace

std::expected<std::unique_ptr<H264Decoder>, std::string> create_h264_decoder(uint32_t width, uint32_t height,
                                                                             uint64_t max_pixels) {
    auto d = std::make_unique<AvDecoder>();
    if (auto r = d->open(width, height, max_pixels); !r) return std::unexpected(r.error());
    return std::unique_ptr<H264Decoder>(std::move(d));
}

}  // namespace tcap
