/*
 * Turns length-prefixed H.264 packets into start-code form for the decoder, and maps a decoded
 * size back to the stream size the caller expects. The parser keeps the parameter sets and the NAL
 * length size in the caller's state, so a packet with no description relies on one accepted
 * earlier. Packets of one stream must therefore go through the same state, in order.
 */
#include "watch_wire.h"

namespace tcap {

namespace {
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
const uint8_t kStart[4] = {0, 0, 0, 1};
}  // namespace

std::expected<std::vector<uint8_t>, std::string> avcc_to_annexb(AvcState& st,
                                                                std::span<const uint8_t> payload,
                                                                bool keyframe) {
    if (payload.size() < 2) return std::unexpected("missing AVC description length");
    const size_t D = be16(payload.data());
    if (payload.size() - 2 < D) return std::unexpected("truncated AVC description");
    if (D > 0) {
        const uint8_t* R = payload.data() + 2;
        if (D < 7 || R[0] != 1) return std::unexpected("invalid AVC config");
        // The low two bits hold the length size minus one: 0xFF gives 4.
        const uint32_t n = (R[4] & 3) + 1;
        size_t sps = R[5] & 31;
        size_t p = 6;
        std::vector<uint8_t> sets;
        // Reads length-prefixed sets from p onward and leaves p just past them. p never passes D,
        // which keeps the unsigned subtractions from wrapping.
        auto take = [&](size_t count) -> std::expected<void, std::string> {
            for (size_t i = 0; i < count; ++i) {
                if (D - p < 2) return std::unexpected("truncated parameter set");
                const size_t l = be16(R + p);
                if (l == 0 || l > D - p - 2 || sets.size() + l + 4 > kMaxWatchPacket)
                    return std::unexpected("invalid parameter set");
                sets.insert(sets.end(), kStart, kStart + 4);
                sets.insert(sets.end(), R + p + 2, R + p + 2 + l);
                p += 2 + l;
            }
            return {};
        };
        if (auto r = take(sps); !r) return std::unexpected(r.error());
        if (p >= D) return std::unexpected("missing PPS count");
        const size_t pps = R[p++];
        if (auto r = take(pps); !r) return std::unexpected(r.error());
        if (sets.empty()) return std::unexpected("empty AVC config");
        // The state changes only once the whole description has parsed, so a rejected one leaves
        // the previous configuration in force.
        st.has_config = true;
        st.nal_length_size = n;
        st.parameter_sets = std::move(sets);
    }
    std::span<const uint8_t> F = payload.subspan(2 + D);
    if (F.empty()) return std::unexpected("empty video frame");
    // Start codes are recognised only before a configuration is stored. Afterwards the same bytes
    // can be a length: 00 00 01 00 is a 256-byte NAL with four-byte lengths.
    const bool annexb = !st.has_config && F.size() >= 3 && F[0] == 0 && F[1] == 0 &&
                        (F[2] == 1 || (F.size() >= 4 && F[2] == 0 && F[3] == 1));
    std::vector<uint8_t> out;
    if (keyframe && !annexb) out = st.parameter_sets;
    if (annexb) {
        out.insert(out.end(), F.begin(), F.end());
        return out;
    }
    if (!st.has_config) return std::unexpected("missing AVC config");
    const size_t n = st.nal_length_size;
    size_t q = 0;
    while (q < F.size()) {
        if (F.size() - q < n) return std::unexpected("truncated NAL length");
        size_t s = 0;
        for (size_t i = 0; i < n; ++i) s = s << 8 | F[q + i];
        // With n = 4, the bytes 00 00 00 05 give s = 5 and q moves on by 9. The check above
        // guarantees that the prefix fits, so this subtraction cannot wrap.
        if (s == 0 || s > F.size() - q - n) return std::unexpected("invalid NAL size");
        if (out.size() + s + 4 > kMaxWatchPacket) return std::unexpected("invalid NAL size");
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), F.begin() + long(q + n), F.begin() + long(q + n + s));
        q += n + s;
    }
    return out;
}

std::expected<Size2, std::string> map_output_size(uint32_t wd, uint32_t hd, std::span<const Size2> expected) {
    // Rounds up to a multiple of 16, so 1080 becomes 1088. Values from 4294967281 up are returned
    // as they are, because adding 15 would wrap to a small number.
    auto up16 = [](uint32_t x) { return x >= 4294967281u ? x : (x + 15) & ~15u; };
    auto decent = [](uint32_t a, uint32_t b) { return a >= 2 && a <= 1920 && b >= 2 && b <= 1080; };
    for (const Size2& s : expected) {
        // Width and height match independently, padded or exact, and the first match wins: decoded
        // 1920x1088 with 1920x1080 expected gives 1920x1080.
        if ((up16(s.width) == wd || s.width == wd) && (up16(s.height) == hd || s.height == hd)) {
            if (!decent(s.width, s.height))
                return std::unexpected("indecent output size " + std::to_string(s.width) + "x" +
                                       std::to_string(s.height));
            return s;
        }
    }
    if (!decent(wd, hd))
        return std::unexpected("indecent output size " + std::to_string(wd) + "x" + std::to_string(hd));
    return Size2{wd, hd};
}

}  // namespace tcap
