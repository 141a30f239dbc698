#include "watch_decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "picture.h"
#include "pipe_protocol.h"
#include "platform/h264_decoder.h"
#include "watch_wire.h"

namespace tcap {

namespace {

constexpr uint64_t kMaxPixels = 1920ull * 1088ull;

class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}
    // 1: got n bytes; 0: end before the first byte; -1: end or error inside.
    int read(uint8_t* p, size_t n, std::string& err) {
        size_t got = 0;
        while (got < n) {
            if (pos_ == len_) {
                ssize_t r = ::read(fd_, buf_, sizeof buf_);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    err = std::strerror(errno);
                    return -1;
                }
                if (r == 0) {
                    if (got == 0) return 0;
                    err = "unexpected end of input";
                    return -1;
                }
                pos_ = 0;
                len_ = size_t(r);
            }
            size_t k = std::min(n - got, len_ - pos_);
            std::memcpy(p + got, buf_ + pos_, k);
            pos_ += k;
            got += k;
        }
        return 1;
    }

  private:
    int fd_;
    uint8_t buf_[65536];
    size_t pos_ = 0, len_ = 0;
};

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

std::expected<void, WatchFailure> run_watch_decoder(uint32_t w, uint32_t h,
                                                    std::optional<std::pair<uint32_t, uint32_t>> second,
                                                    int in_fd, int out_fd) {
    auto fail = [](std::string text, bool unsupported = false) {
        return std::unexpected(WatchFailure{std::move(text), unsupported});
    };
    std::vector<Size2> expected{{w, h}};
    if (second) expected.push_back({second->first, second->second});
    if (w < 2 || w > 1920 || h < 2 || h > 1080 || (w | h) & 1) return fail("invalid size");
    auto dec = create_h264_decoder(w, h, kMaxPixels);
    if (!dec) return fail(dec.error(), true);

    // A 1080p frame is 8 MB: a wider pipe takes it in a few writes instead of 127 turns of the reader.
    ::fcntl(out_fd, F_SETPIPE_SZ, 1 << 20);  // a plain file or a smaller limit is fine too

    Reader in(in_fd);
    std::vector<uint8_t> rgba;  // kept from frame to frame
    AvcState avc;
    std::vector<uint8_t> packet;
    Size2 out{w, h};
    // Keyframes refused in a row with no picture between them. One may be a damaged packet and the
    // next keyframe (which the lost-sync notice asks for) decodes; two say the stream is one this
    // decoder cannot show.
    int refused_keys = 0;
    constexpr int kRefusedKeysUnsupported = 2;
    for (;;) {
        std::string err;
        uint8_t kind = 0;
        int r = in.read(&kind, 1, err);
        if (r == 0) return {};
        if (r < 0) return fail(err);
        uint8_t lb[4];
        if (in.read(lb, 4, err) != 1) return fail(err.empty() ? "unexpected end of input" : err);
        const uint32_t L = uint32_t(lb[0]) << 24 | uint32_t(lb[1]) << 16 | uint32_t(lb[2]) << 8 | lb[3];
        if (kind != 2 && kind != 3) return fail("invalid kind");
        if (L < 3 || L > kMaxWatchPacket) return fail("invalid frame size");
        packet.resize(L);
        if (in.read(packet.data(), L, err) != 1) return fail(err.empty() ? "unexpected end of input" : err);
        // One packet another user sent that does not decode costs the pictures up to the next keyframe,
        // not the watch.
        auto lost_sync = [&]() -> bool { return write_all(out_fd, kWatchLostSync, sizeof kWatchLostSync); };
        auto unit = avcc_to_annexb(avc, packet, kind == 2);
        if (!unit || unit->empty() || unit->size() > kMaxWatchPacket) {
            if (!lost_sync()) return fail(std::string("write: ") + std::strerror(errno));
            continue;
        }
        std::optional<WatchFailure> fatal;
        std::optional<std::string> refused;  // a size or picture this decoder will not show
        bool pictured = false;

        // Each picture leaves at the size it was decoded at, even when the size changes mid-drain.
        auto res = (*dec)->decode(
            *unit, kind == 2, 8, [&](const DecodedNv12& pic) -> std::expected<void, std::string> {
                if (pic.width != out.width || pic.height != out.height) {
                    auto m = map_output_size(pic.width, pic.height, expected);
                    if (!m) {
                        refused = m.error();
                        return std::unexpected(m.error());
                    }
                    out = *m;
                }
                if (out.width > pic.width || out.height > pic.height) {
                    refused = "wrong output size";
                    return std::unexpected("wrong output size");
                }
                if (auto c = nv12_to_rgba_into(pic.planes, out.width, out.height, pic.stride, rgba); !c) {
                    fatal = WatchFailure{c.error()};
                    return std::unexpected(c.error());
                }
                uint8_t head[12];
                put_be32(head, uint32_t(rgba.size()));
                put_be32(head + 4, out.width);
                put_be32(head + 8, out.height);
                if (!write_all(out_fd, head, 12) || !write_all(out_fd, rgba.data(), rgba.size())) {
                    fatal = WatchFailure{std::string("write: ") + std::strerror(errno)};
                    return std::unexpected(fatal->text);
                }
                pictured = true;
                return {};
            });
        if (fatal) return std::unexpected(*fatal);
        // A keyframe is the whole picture: one this decoder refuses (a size beyond its bound, a
        // profile it lacks) will not come right with the next one, but a damaged one will.
        if (!res && kind == 2 && !refused) refused = res.error();
        if (refused) {
            if (++refused_keys >= kRefusedKeysUnsupported) return fail(*refused, true);
            if (!lost_sync()) return fail(std::string("write: ") + std::strerror(errno));
            continue;
        }
        if (pictured) refused_keys = 0;
        if (!res && !lost_sync()) return fail(std::string("write: ") + std::strerror(errno));
    }
}

}  // namespace tcap
