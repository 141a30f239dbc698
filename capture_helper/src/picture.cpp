#include "picture.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tcap {

namespace {

// One axis of the area-weighted resize: for each target index, its first source index and weights.
struct AxisMap {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint32_t> weights;  // flattened, count[i] entries per target index
    std::vector<uint32_t> offset;
    uint32_t max_count = 0;
};

// Weights of `t` target indexes over `s` source indexes, in units where a source index is t÷unit
// wide and a target index s÷unit; `unit` divides both.
AxisMap build_axis(uint64_t s, uint64_t t, uint64_t unit) {
    const uint64_t count = t;
    s /= unit;
    t /= unit;
    AxisMap m;
    m.first.resize(count);
    m.count.resize(count);
    m.offset.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t lo = i * s / t;
        uint64_t hi = ((i + 1) * s + t - 1) / t;  // exclusive
        m.first[i] = uint32_t(lo);
        m.offset[i] = uint32_t(m.weights.size());
        uint32_t n = 0;
        for (uint64_t k = lo; k < hi; ++k) {
            uint64_t a = std::max(k * t, i * s);
            uint64_t b = std::min((k + 1) * t, (i + 1) * s);
            if (b > a) {
                m.weights.push_back(uint32_t(b - a));
                ++n;
            } else if (n == 0) {
                ++m.first[i];
            }
        }
        m.count[i] = n;
        m.max_count = std::max(m.max_count, n);
    }
    return m;
}

// Stops on sizes that break the callers' guarantee; copies and returns true when no scaling is needed.
bool checked_copy(std::span<const uint8_t> src, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                  std::span<uint8_t> dst) {
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || src.size() != size_t(sw) * size_t(sh) * 4 ||
        dst.size() != size_t(tw) * size_t(th) * 4) {
        std::abort();  // callers check sizes; anything else is a programming error
    }
    if (sw != tw || sh != th) return false;
    std::memcpy(dst.data(), src.data(), src.size());
    return true;
}

// Exact v ÷ d for v < 2^32 and 0 < d < 2^24 (the sums that fit 32 bits): with M = ⌈2^63 ÷ d⌉ the
// error M×d − 2^63 is below d, so v times it stays below 2^63 and the floor never moves.
struct Divider {
    uint64_t m = 1;
    explicit Divider(uint64_t d) : m(((uint64_t(1) << 63) + d - 1) / d) {}
    uint32_t operator()(uint64_t v) const { return uint32_t((unsigned __int128)v * m >> 63); }
};

// A multiplier of at most max_mul and a shift of at least min_shift with (v × mul) >> shift = v ÷ d
// for every v up to 255×d + d÷2, the largest sum a scaled byte has: with e = mul×d − 2^shift,
// v×e < 2^shift keeps the floor. mul is 0 where the limits allow none. d < 2^24.
struct MulShift {
    uint64_t mul = 0;
    int shift = 0;
    MulShift(uint64_t d, int min_shift, uint64_t max_mul) {
        const uint64_t vmax = 255 * d + d / 2;
        for (int k = min_shift; k < 64; ++k) {
            const uint64_t m = ((uint64_t(1) << k) + d - 1) / d;
            if (m > max_mul) break;
            if (vmax * (m * d - (uint64_t(1) << k)) < (uint64_t(1) << k)) {
                mul = m;
                shift = k;
                return;
            }
        }
    }
};

// Everything one size pair needs, kept per thread while the sizes stay the same: weights divided by
// the gcd of each axis's sizes, so that a target pixel's weights add up to the reduced total
// (sw÷gx)×(sh÷gy). Dividing the weighted sum and the total by the same factor leaves the rounded
// quotient as it was.
struct ScalePlan {
    int32_t sw = 0, sh = 0, tw = 0, th = 0;
    AxisMap xm, ym;
    uint64_t total = 0;  // reduced
    enum class Kind { Lanes16, Plain32, Reference } kind = Kind::Reference;
    // 16-bit lanes: per target column, `pairs` loads of two source pixels and their weights.
    uint32_t pairs = 0;
    std::vector<uint32_t> pair_at;  // source pixel of each load
    std::vector<uint16_t> pair_w;   // 8 lanes per load: the first pixel's weight 4 times, the second's
    int div_shift = 0;              // v ÷ total = mulhi(v, div_mul) >> (div_shift − 16), or v >> div_shift
    uint16_t div_mul = 0;           // 0 when total is a power of two
};

// Division by d in 16-bit lanes: a shift for a power of two, else mulhi and a shift.
bool find_div16(uint64_t d, uint16_t& mul, int& shift) {
    if ((d & (d - 1)) == 0) {
        mul = 0;
        shift = std::countr_zero(d);
        return true;
    }
    const MulShift ms(d, 16, 0xFFFF);
    mul = uint16_t(ms.mul);
    shift = ms.shift;
    return ms.mul != 0;
}

void build_plan(ScalePlan& p, int32_t sw, int32_t sh, int32_t tw, int32_t th) {
    p.sw = sw, p.sh = sh, p.tw = tw, p.th = th;
    const uint64_t gx = std::gcd(uint64_t(sw), uint64_t(tw)), gy = std::gcd(uint64_t(sh), uint64_t(th));
    p.xm = build_axis(uint64_t(sw), uint64_t(tw), gx);
    p.ym = build_axis(uint64_t(sh), uint64_t(th), gy);
    p.total = (uint64_t(sw) / gx) * (uint64_t(sh) / gy);
    // Each sum is at most 255×total plus the half added for rounding.
    const uint64_t top = 255 * p.total + p.total / 2;
    p.kind = top <= 0xFFFFFFFFull ? ScalePlan::Kind::Plain32 : ScalePlan::Kind::Reference;
#if defined(__SSE2__)
    if (top <= 0xFFFF && find_div16(p.total, p.div_mul, p.div_shift)) {
        p.kind = ScalePlan::Kind::Lanes16;
        p.pairs = (p.xm.max_count + 1) / 2;
        p.pair_at.assign(size_t(tw) * p.pairs, 0);
        p.pair_w.assign(size_t(tw) * p.pairs * 8, 0);
        for (int32_t tx = 0; tx < tw; ++tx)
            for (uint32_t j = 0; j < p.pairs; ++j) {
                const size_t at = size_t(tx) * p.pairs + j;
                p.pair_at[at] = p.xm.first[tx] + 2 * j;
                for (uint32_t h = 0; h < 2; ++h) {
                    const uint32_t k = 2 * j + h;
                    const uint16_t w = k < p.xm.count[tx] ? uint16_t(p.xm.weights[p.xm.offset[tx] + k]) : 0;
                    for (int c = 0; c < 4; ++c) p.pair_w[at * 8 + h * 4 + c] = w;
                }
            }
    }
#endif
}

#if defined(__SSE2__)
// acc[i] (+)= w0 × row0[i] + w1 × row1[i] for weights below 2^15: the two rows' bytes interleaved as
// 16-bit pairs, so that one multiply-add gives four exact 32-bit sums.
void add_row_pair32(uint32_t* acc, const uint8_t* row0, const uint8_t* row1, uint32_t w0, uint32_t w1,
                    size_t lanes, bool first) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_set1_epi32(int32_t(w0 | w1 << 16));
    size_t i = 0;
    for (; i + 16 <= lanes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
        const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
        const __m128i s[4] = {_mm_madd_epi16(_mm_unpacklo_epi16(lo, blo), w),
                              _mm_madd_epi16(_mm_unpackhi_epi16(lo, blo), w),
                              _mm_madd_epi16(_mm_unpacklo_epi16(hi, bhi), w),
                              _mm_madd_epi16(_mm_unpackhi_epi16(hi, bhi), w)};
        __m128i* o = reinterpret_cast<__m128i*>(acc + i);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(o + k, first ? s[k] : _mm_add_epi32(_mm_loadu_si128(o + k), s[k]));
    }
    for (; i < lanes; ++i) acc[i] = (first ? 0 : acc[i]) + w0 * row0[i] + w1 * row1[i];
}
#endif

// Per target row: the source rows under it summed with their weights into one row, then each target
// pixel from the columns under it. Sums fit 32 bits; all four bytes are summed so that the loops run
// over whole rows (alpha is then overwritten).
void scale_plain32(const ScalePlan& p, std::span<const uint8_t> src, std::span<uint8_t> dst) {
    const size_t lanes = size_t(p.sw) * 4;
    thread_local std::vector<uint32_t> acc_buf;
    acc_buf.resize(lanes);
    uint32_t* const acc = acc_buf.data();
    const Divider div(p.total);
    const MulShift div32(p.total, 32, 0xFFFFFFFF);
    const uint32_t half = uint32_t(p.total / 2);
    for (int32_t ty = 0; ty < p.th; ++ty) {
        const uint32_t* yw = p.ym.weights.data() + p.ym.offset[ty];
        const uint32_t n = p.ym.count[ty];
        uint32_t r = 0;
#if defined(__SSE2__)
        // Two rows at a time while their weights fit signed 16 bits; a last odd row pairs with
        // itself at weight 0.
        for (; r < n && yw[r] < 0x8000 && (r + 1 == n || yw[r + 1] < 0x8000); r += 2) {
            const uint8_t* row0 = src.data() + size_t(p.ym.first[ty] + r) * lanes;
            const bool single = r + 1 == n;
            add_row_pair32(acc, row0, single ? row0 : row0 + lanes, yw[r], single ? 0 : yw[r + 1], lanes, r == 0);
        }
#endif
        for (; r < n; ++r) {
            const uint32_t wy = yw[r];
            const uint8_t* row = src.data() + size_t(p.ym.first[ty] + r) * lanes;
            if (r == 0)
                for (size_t i = 0; i < lanes; ++i) acc[i] = wy * row[i];
            else
                for (size_t i = 0; i < lanes; ++i) acc[i] += wy * row[i];
        }
        uint8_t* d = dst.data() + size_t(ty) * size_t(p.tw) * 4;
        const uint32_t* const xw = p.xm.weights.data();
        int32_t tx = 0;
#if defined(__SSE2__)
        if (div32.mul != 0) {
            // Blue and red in the even 64-bit halves, green and alpha in the odd ones: a widening
            // multiply per half keeps every product and sum exact.
            const __m128i h = _mm_set1_epi64x(int64_t(half));
            const __m128i m = _mm_set1_epi64x(int64_t(div32.mul));
            const __m128i k = _mm_cvtsi32_si128(div32.shift);
            for (; tx < p.tw; ++tx, d += 4) {
                const uint32_t* w = xw + p.xm.offset[tx];
                const uint32_t* a = acc + size_t(p.xm.first[tx]) * 4;
                __m128i even = h, odd = h;
                for (uint32_t j = 0, n = p.xm.count[tx]; j < n; ++j, a += 4) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                    const __m128i wj = _mm_cvtsi32_si128(int32_t(w[j]));
                    const __m128i ww = _mm_unpacklo_epi64(wj, wj);
                    even = _mm_add_epi64(even, _mm_mul_epu32(v, ww));
                    odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_srli_epi64(v, 32), ww));
                }
                even = _mm_srl_epi64(_mm_mul_epu32(even, m), k);
                odd = _mm_srl_epi64(_mm_mul_epu32(odd, m), k);
                // Per half: quotient of B (or R) | quotient of G (or A) << 8; then R, A above B, G.
                const __m128i both = _mm_or_si128(even, _mm_slli_epi64(odd, 8));
                const __m128i px = _mm_or_si128(both, _mm_slli_epi64(_mm_srli_si128(both, 8), 16));
                const uint32_t out = uint32_t(_mm_cvtsi128_si32(px)) | 0xFF000000u;
                std::memcpy(d, &out, 4);
            }
        }
#endif
        for (; tx < p.tw; ++tx, d += 4) {
            const uint32_t* w = xw + p.xm.offset[tx];
            const uint32_t* a = acc + size_t(p.xm.first[tx]) * 4;
            uint32_t b = half, g = half, r = half;
            for (uint32_t k = 0, n = p.xm.count[tx]; k < n; ++k, a += 4) {
                b += w[k] * a[0];
                g += w[k] * a[1];
                r += w[k] * a[2];
            }
            if constexpr (std::endian::native == std::endian::little) {
                const uint32_t px = div(b) | div(g) << 8 | div(r) << 16 | 0xFF000000u;
                std::memcpy(d, &px, 4);  // one store instead of four
            } else {
                d[0] = uint8_t(div(b));
                d[1] = uint8_t(div(g));
                d[2] = uint8_t(div(r));
                d[3] = 255;
            }
        }
    }
}

#if defined(__SSE2__)
inline __m128i load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// acc[i] (+)= Σ wy × row[i] over `lanes` bytes, for M rows (0 for a count known only at run time).
template <uint32_t M>
void sum_rows16(uint16_t* acc, const uint8_t* const* rows, const uint16_t* wy, uint32_t m, size_t lanes,
                bool add) {
    if constexpr (M != 0) m = M;
    const __m128i zero = _mm_setzero_si128();
    __m128i w[M ? M : 1];
    if constexpr (M != 0)
        for (uint32_t r = 0; r < M; ++r) w[r] = _mm_set1_epi16(int16_t(wy[r]));
    size_t i = 0;
    for (; i + 16 <= lanes; i += 16) {
        __m128i lo = add ? load128(acc + i) : zero, hi = add ? load128(acc + i + 8) : zero;
        for (uint32_t r = 0; r < m; ++r) {
            const __m128i v = load128(rows[r] + i);
            const __m128i wr = M != 0 ? w[r] : _mm_set1_epi16(int16_t(wy[r]));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), wr));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), wr));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
    }
    for (; i < lanes; ++i) {
        uint32_t a = add ? acc[i] : 0;
        for (uint32_t r = 0; r < m; ++r) a += uint32_t(wy[r]) * rows[r][i];
        acc[i] = uint16_t(a);
    }
}

// One target pixel's weighted sum in two halves: each load brings two source pixels, weighted lane by
// lane (P loads, 0 for a count known only at run time).
template <uint32_t P>
inline __m128i column16(const uint16_t* acc, const uint32_t* at, const uint16_t* w, uint32_t pairs) {
    if constexpr (P != 0) pairs = P;
    __m128i s = _mm_mullo_epi16(load128(acc + size_t(at[0]) * 4), load128(w));
    for (uint32_t j = 1; j < pairs; ++j)
        s = _mm_add_epi16(s, _mm_mullo_epi16(load128(acc + size_t(at[j]) * 4), load128(w + 8 * j)));
    return s;
}

// The same order of work in unsigned 16-bit lanes, all four bytes of a pixel at once (alpha is
// summed too and then overwritten): every sum stays at or below 255×total + total÷2 ≤ 65535.
template <uint32_t P>
void scale_lanes16(const ScalePlan& p, std::span<const uint8_t> src, std::span<uint8_t> dst) {
    const size_t lanes = size_t(p.sw) * 4;
    // Zeroed pixels past the row for loads whose second pixel has weight 0.
    const size_t pad = size_t(2 * p.pairs + 2) * 4;
    thread_local std::vector<uint16_t> acc_buf;
    acc_buf.resize(lanes + pad);
    std::fill(acc_buf.begin() + std::ptrdiff_t(lanes), acc_buf.end(), 0);
    uint16_t* const acc = acc_buf.data();
    const uint32_t pairs = p.pairs;
    const uint32_t* const pair_at = p.pair_at.data();
    const uint16_t* const pair_w = p.pair_w.data();
    const __m128i half = _mm_set1_epi16(int16_t(p.total / 2));
    const __m128i mul = _mm_set1_epi16(int16_t(p.div_mul));
    const __m128i shift = _mm_cvtsi32_si128(p.div_mul ? p.div_shift - 16 : p.div_shift);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const bool by_mul = p.div_mul != 0;
    auto quotient = [&](__m128i v) {
        return by_mul ? _mm_srl_epi16(_mm_mulhi_epu16(v, mul), shift) : _mm_srl_epi16(v, shift);
    };
    auto column = [&](int32_t tx) {
        return column16<P>(acc, pair_at + size_t(tx) * pairs, pair_w + size_t(tx) * pairs * 8, pairs);
    };
    // Two target pixels' halves folded into one vector of both sums, rounding half included.
    auto two = [&](int32_t tx) {
        const __m128i a = column(tx), b = column(tx + 1);
        return _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), half);
    };
    const Divider div(p.total);
    constexpr uint32_t kGroup = 16;
    const uint8_t* rows[kGroup];
    uint16_t wys[kGroup];
    for (int32_t ty = 0; ty < p.th; ++ty) {
        // Vertical: acc = Σ wy × source row, rows taken in groups that fit the local arrays.
        const uint32_t n = p.ym.count[ty];
        const uint32_t* yw = p.ym.weights.data() + p.ym.offset[ty];
        for (uint32_t r0 = 0; r0 < n; r0 += kGroup) {
            const uint32_t m = std::min(kGroup, n - r0);
            for (uint32_t r = 0; r < m; ++r) {
                rows[r] = src.data() + size_t(p.ym.first[ty] + r0 + r) * lanes;
                wys[r] = uint16_t(yw[r0 + r]);
            }
            switch (m) {
                case 1: sum_rows16<1>(acc, rows, wys, m, lanes, r0 != 0); break;
                case 2: sum_rows16<2>(acc, rows, wys, m, lanes, r0 != 0); break;
                case 3: sum_rows16<3>(acc, rows, wys, m, lanes, r0 != 0); break;
                default: sum_rows16<0>(acc, rows, wys, m, lanes, r0 != 0); break;
            }
        }
        // Horizontal, division and packing, four target pixels per step.
        uint8_t* d = dst.data() + size_t(ty) * size_t(p.tw) * 4;
        int32_t tx = 0;
        for (; tx + 4 <= p.tw; tx += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(tx) * 4),
                             _mm_or_si128(_mm_packus_epi16(quotient(two(tx)), quotient(two(tx + 2))), alpha));
        for (; tx < p.tw; ++tx) {
            const __m128i a = column(tx);
            alignas(16) uint16_t sum[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(sum), _mm_add_epi16(_mm_add_epi16(a, _mm_srli_si128(a, 8)), half));
            for (int c = 0; c < 3; ++c) d[size_t(tx) * 4 + c] = uint8_t(div(sum[c]));
            d[size_t(tx) * 4 + 3] = 255;
        }
    }
}
#endif

}  // namespace

namespace detail {

// The rule as written: full-size weights, 64-bit sums, one division per byte.
void scale_image_reference(std::span<const uint8_t> src, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                           std::span<uint8_t> dst) {
    if (checked_copy(src, sw, sh, tw, th, dst)) return;
    const AxisMap xm = build_axis(uint64_t(sw), uint64_t(tw), 1);
    const AxisMap ym = build_axis(uint64_t(sh), uint64_t(th), 1);
    const uint64_t total = uint64_t(sw) * uint64_t(sh);
    const uint64_t half = total / 2;
    // Kept per thread: sizes that come here come every frame, and the rows can be large.
    thread_local std::vector<uint64_t> rows, acc;
    rows.resize(size_t(sh) * size_t(tw) * 3);  // every entry is written below
    for (int32_t sy = 0; sy < sh; ++sy) {
        const uint8_t* s = src.data() + size_t(sy) * size_t(sw) * 4;
        uint64_t* o = rows.data() + size_t(sy) * size_t(tw) * 3;
        for (int32_t tx = 0; tx < tw; ++tx) {
            const uint32_t* w = xm.weights.data() + xm.offset[tx];
            const uint8_t* p = s + size_t(xm.first[tx]) * 4;
            uint64_t b = 0, g = 0, r = 0;
            for (uint32_t k = 0; k < xm.count[tx]; ++k, p += 4) {
                b += uint64_t(w[k]) * p[0];
                g += uint64_t(w[k]) * p[1];
                r += uint64_t(w[k]) * p[2];
            }
            o[tx * 3] = b;
            o[tx * 3 + 1] = g;
            o[tx * 3 + 2] = r;
        }
    }
    acc.resize(size_t(tw) * 3);
    for (int32_t ty = 0; ty < th; ++ty) {
        std::fill(acc.begin(), acc.end(), 0);
        for (uint32_t r = 0; r < ym.count[ty]; ++r) {
            const uint64_t wy = ym.weights[ym.offset[ty] + r];
            const uint64_t* row = rows.data() + size_t(ym.first[ty] + r) * size_t(tw) * 3;
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += wy * row[i];
        }
        uint8_t* d = dst.data() + size_t(ty) * size_t(tw) * 4;
        for (int32_t tx = 0; tx < tw; ++tx) {
            for (int c = 0; c < 3; ++c) d[tx * 4 + c] = uint8_t((acc[size_t(tx) * 3 + c] + half) / total);
            d[tx * 4 + 3] = 255;
        }
    }
}

}  // namespace detail

void scale_image(std::span<const uint8_t> src, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                 std::span<uint8_t> dst) {
    if (checked_copy(src, sw, sh, tw, th, dst)) return;
    thread_local ScalePlan plan;
    if (plan.sw != sw || plan.sh != sh || plan.tw != tw || plan.th != th) build_plan(plan, sw, sh, tw, th);
    switch (plan.kind) {
#if defined(__SSE2__)
        case ScalePlan::Kind::Lanes16:
            if (plan.pairs == 1)
                scale_lanes16<1>(plan, src, dst);
            else if (plan.pairs == 2)
                scale_lanes16<2>(plan, src, dst);
            else
                scale_lanes16<0>(plan, src, dst);
            return;
#endif
        case ScalePlan::Kind::Plain32:
            scale_plain32(plan, src, dst);
            return;
        default:
            detail::scale_image_reference(src, sw, sh, tw, th, dst);
            return;
    }
}

size_t nv12_size(size_t w, size_t h) {
    return w * h + ((h + 1) / 2) * ((w + 1) & ~size_t(1));
}

namespace {

#if defined(__SSE2__)
// Blue, green and red of 8 BGRA pixels as 16-bit lanes.
inline void split_bgr8(const uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i m = _mm_set1_epi32(0xFF);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    b = _mm_packs_epi32(_mm_and_si128(v0, m), _mm_and_si128(v1, m));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 8), m), _mm_and_si128(_mm_srli_epi32(v1, 8), m));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 16), m), _mm_and_si128(_mm_srli_epi32(v1, 16), m));
}

// Luma of 8 pixels; the sum stays below 2^16, so unsigned 16-bit lanes give the exact result.
inline __m128i luma8(const uint8_t* p) {
    __m128i b, g, r;
    split_bgr8(p, b, g, r);
    __m128i s =
        _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(25)), _mm_set1_epi16(128)));
    return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
}

// Truncated 2x2 means of one channel for 4 chroma pairs, from the two rows' 8-pixel lanes.
inline __m128i block_mean4(__m128i row0, __m128i row1) {
    return _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(row0, row1), _mm_set1_epi16(1)), 2);
}
#endif

}  // namespace

bool nv12_fits(std::span<const uint8_t> src, size_t w, size_t h, std::span<const uint8_t> dst) {
    return w != 0 && h != 0 && src.size() >= w * 4 * h && dst.size() >= nv12_size(w, h);
}

void bgra_to_nv12_rows(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst) {
    if (!nv12_fits(src, w, h, dst)) return;
    bgra_to_nv12_band(src, w, h, dst, 0, h);
}

void bgra_to_nv12_band(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst, size_t y0,
                       size_t y1) {
    const uint8_t* s = src.data();
    uint8_t* yp = dst.data();
    for (size_t y = y0; y < y1; ++y) {
        const uint8_t* r = s + y * w * 4;
        uint8_t* o = yp + y * w;
        size_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x),
                             _mm_packus_epi16(luma8(r + x * 4), luma8(r + x * 4 + 32)));
#endif
        for (; x < w; ++x) {
            uint32_t B = r[x * 4], G = r[x * 4 + 1], R = r[x * 4 + 2];
            o[x] = uint8_t(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
        }
    }
    const size_t stride = (w + 1) & ~size_t(1);
    uint8_t* uv = dst.data() + w * h;
    const size_t cw = (w + 1) / 2;
    for (size_t cy = y0 / 2, ch = (y1 + 1) / 2; cy < ch; ++cy) {
        const size_t y0 = 2 * cy, y1 = std::min(h - 1, 2 * cy + 1);
        const uint8_t* r0 = s + y0 * w * 4;
        const uint8_t* r1 = s + y1 * w * 4;
        uint8_t* o = uv + cy * stride;
        size_t cx = 0;
#if defined(__SSE2__)
        // 8 pairs (16 columns) at a time while both columns of every pair exist.
        for (; 2 * cx + 16 <= w; cx += 8) {
            __m128i mb[2], mg[2], mr[2];
            for (int half = 0; half < 2; ++half) {
                const size_t off = (2 * cx + 8 * size_t(half)) * 4;
                __m128i b0, g0, q0, b1, g1, q1;
                split_bgr8(r0 + off, b0, g0, q0);
                split_bgr8(r1 + off, b1, g1, q1);
                mb[half] = block_mean4(b0, b1);
                mg[half] = block_mean4(g0, g1);
                mr[half] = block_mean4(q0, q1);
            }
            const __m128i B = _mm_packs_epi32(mb[0], mb[1]), G = _mm_packs_epi32(mg[0], mg[1]),
                          R = _mm_packs_epi32(mr[0], mr[1]);
            // |sums| stay below 2^15: signed 16-bit lanes and an arithmetic shift are exact.
            __m128i U = _mm_add_epi16(_mm_mullo_epi16(R, _mm_set1_epi16(-38)),
                                      _mm_mullo_epi16(G, _mm_set1_epi16(-74)));
            U = _mm_add_epi16(U, _mm_add_epi16(_mm_mullo_epi16(B, _mm_set1_epi16(112)), _mm_set1_epi16(128)));
            U = _mm_add_epi16(_mm_srai_epi16(U, 8), _mm_set1_epi16(128));
            __m128i V = _mm_add_epi16(_mm_mullo_epi16(R, _mm_set1_epi16(112)),
                                      _mm_mullo_epi16(G, _mm_set1_epi16(-94)));
            V = _mm_add_epi16(V, _mm_add_epi16(_mm_mullo_epi16(B, _mm_set1_epi16(-18)), _mm_set1_epi16(128)));
            V = _mm_add_epi16(_mm_srai_epi16(V, 8), _mm_set1_epi16(128));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * cx), _mm_or_si128(U, _mm_slli_epi16(V, 8)));
        }
#endif
        for (; cx < cw; ++cx) {
            const size_t x0 = 2 * cx, x1 = std::min(w - 1, 2 * cx + 1);
            int32_t B = (r0[x0 * 4] + r0[x1 * 4] + r1[x0 * 4] + r1[x1 * 4]) >> 2;
            int32_t G = (r0[x0 * 4 + 1] + r0[x1 * 4 + 1] + r1[x0 * 4 + 1] + r1[x1 * 4 + 1]) >> 2;
            int32_t R = (r0[x0 * 4 + 2] + r0[x1 * 4 + 2] + r1[x0 * 4 + 2] + r1[x1 * 4 + 2]) >> 2;
            o[2 * cx] = uint8_t(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
            o[2 * cx + 1] = uint8_t(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
        }
    }
}

void preview_from_bgra_into(std::span<const uint8_t> src, uint32_t w, uint32_t h, std::span<uint8_t> out) {
    for (uint32_t y = 0; y < kPreviewHeight; ++y) {
        const size_t sy = size_t(y) * h / kPreviewHeight;
        uint8_t* o = out.data() + size_t(y) * kPreviewWidth * 4;
        for (uint32_t x = 0; x < kPreviewWidth; ++x) {
            const size_t sx = size_t(x) * w / kPreviewWidth;
            const uint8_t* p = src.data() + (sx + sy * w) * 4;
            o[x * 4] = p[0];
            o[x * 4 + 1] = p[1];
            o[x * 4 + 2] = p[2];
            o[x * 4 + 3] = 255;
        }
    }
}

std::vector<uint8_t> preview_from_bgra(std::span<const uint8_t> src, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(kPreviewBytes);
    if (w == 0 || h == 0 || src.size() < size_t(w) * h * 4) return out;
    preview_from_bgra_into(src, w, h, out);
    return out;
}

static uint8_t clamp255(int32_t v) {
    return uint8_t(std::clamp(v, 0, 255));
}

std::vector<uint8_t> preview_from_nv12(std::span<const uint8_t> src, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(kPreviewBytes);
    if (w == 0 || h == 0 || src.size() < size_t(w) * h * 3 / 2) return out;
    const size_t W = w, H = h;
    for (uint32_t y = 0; y < kPreviewHeight; ++y) {
        const size_t sy = y * H / kPreviewHeight;
        const size_t crow = W * H + (y * H / 720) * W;
        uint8_t* o = out.data() + size_t(y) * kPreviewWidth * 4;
        for (uint32_t x = 0; x < kPreviewWidth; ++x) {
            const size_t sx = x * W / kPreviewWidth;
            const int32_t Y = src[sy * W + sx];
            const size_t c = crow + (sx & ~size_t(1));
            const int32_t C = 298 * Y - 4640, D = int32_t(src[c]) - 128, E = int32_t(src[c + 1]) - 128;
            o[x * 4] = clamp255((C + 516 * D) >> 8);
            o[x * 4 + 1] = clamp255((C - 100 * D - 208 * E) >> 8);
            o[x * 4 + 2] = clamp255((C + 409 * E) >> 8);
            o[x * 4 + 3] = 255;
        }
    }
    return out;
}

uint64_t picture_hash(std::span<const uint8_t> bytes) {
    uint64_t h = 0;
    for (size_t i = 0; i < bytes.size(); i += 64) h = h * 31 + bytes[i];
    return h;
}

std::vector<std::pair<uint32_t, uint32_t>> split_proportional(uint32_t source, uint32_t target, uint32_t from,
                                                              uint32_t to) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    out.reserve(to > from ? to - from : 0);
    for (uint64_t i = from; i < to; ++i) {
        uint64_t a = i * source / target;
        uint64_t b = std::min<uint64_t>(std::max<uint64_t>(a + 1, (i + 1) * source / target), source);
        out.emplace_back(uint32_t(a), uint32_t(b));
    }
    return out;
}

void box_scale_bgra(std::span<const uint8_t> src, uint32_t W, uint32_t H, std::span<uint8_t> dst, uint32_t w,
                    uint32_t h) {
    if (w == 0 || h == 0 || dst.size() < size_t(w) * h * 4) return;
    const auto cols = split_proportional(W, w, 0, w);
    std::vector<uint32_t> sums(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t y0 = uint32_t(uint64_t(y) * H / h);
        const uint32_t y1 =
            uint32_t(std::min<uint64_t>(std::max<uint64_t>(uint64_t(y + 1) * H / h, y0 + 1), H));
        std::fill(sums.begin(), sums.end(), 0);
        for (uint32_t sy = y0; sy < y1; ++sy) {
            const uint8_t* row = src.data() + size_t(sy) * W * 4;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t b = 0, g = 0, r = 0;
                for (uint32_t sx = cols[x].first; sx < cols[x].second; ++sx) {
                    b += row[sx * 4];
                    g += row[sx * 4 + 1];
                    r += row[sx * 4 + 2];
                }
                sums[x * 3] += b;
                sums[x * 3 + 1] += g;
                sums[x * 3 + 2] += r;
            }
        }
        uint8_t* o = dst.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t area = (cols[x].second - cols[x].first) * (y1 - y0);
            o[x * 4] = uint8_t(sums[x * 3] / area);
            o[x * 4 + 1] = uint8_t(sums[x * 3 + 1] / area);
            o[x * 4 + 2] = uint8_t(sums[x * 3 + 2] / area);
            o[x * 4 + 3] = 255;
        }
    }
}

namespace {

#if defined(__SSE2__)
// R, G, B and 255 of 16 pixels from their luma and the 8 chroma pairs under them; exact to the
// integer formula: 32-bit sums, arithmetic shifts, and saturating packs for the clamp.
inline void yuv16_to_rgba(const uint8_t* yr, const uint8_t* cr, uint8_t* o) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 =
        _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yr)), _mm_set1_epi8(16));
    const __m128i c[2] = {_mm_unpacklo_epi8(y8, zero), _mm_unpackhi_epi8(y8, zero)};
    const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
    const __m128i d = _mm_sub_epi16(_mm_and_si128(uv, _mm_set1_epi16(0xFF)), _mm_set1_epi16(128));
    const __m128i e = _mm_sub_epi16(_mm_srli_epi16(uv, 8), _mm_set1_epi16(128));
    // Each pair's chroma for both of its pixels.
    const __m128i dd[2] = {_mm_unpacklo_epi16(d, d), _mm_unpackhi_epi16(d, d)};
    const __m128i ee[2] = {_mm_unpacklo_epi16(e, e), _mm_unpackhi_epi16(e, e)};
    const __m128i k_r = _mm_set_epi16(409, 298, 409, 298, 409, 298, 409, 298);
    const __m128i k_g = _mm_set_epi16(-100, 298, -100, 298, -100, 298, -100, 298);
    const __m128i k_g2 = _mm_set_epi16(128, -208, 128, -208, 128, -208, 128, -208);
    const __m128i k_b = _mm_set_epi16(516, 298, 516, 298, 516, 298, 516, 298);
    const __m128i one = _mm_set1_epi16(1), round = _mm_set1_epi32(128);
    __m128i r16[2], g16[2], b16[2];
    for (int half = 0; half < 2; ++half) {
        __m128i r32[2], g32[2], b32[2];
        for (int q = 0; q < 2; ++q) {
            const __m128i ce =
                q ? _mm_unpackhi_epi16(c[half], ee[half]) : _mm_unpacklo_epi16(c[half], ee[half]);
            const __m128i cd =
                q ? _mm_unpackhi_epi16(c[half], dd[half]) : _mm_unpacklo_epi16(c[half], dd[half]);
            const __m128i e1 = q ? _mm_unpackhi_epi16(ee[half], one) : _mm_unpacklo_epi16(ee[half], one);
            r32[q] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ce, k_r), round), 8);
            g32[q] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, k_g), _mm_madd_epi16(e1, k_g2)), 8);
            b32[q] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, k_b), round), 8);
        }
        r16[half] = _mm_packs_epi32(r32[0], r32[1]);
        g16[half] = _mm_packs_epi32(g32[0], g32[1]);
        b16[half] = _mm_packs_epi32(b32[0], b32[1]);
    }
    const __m128i r = _mm_packus_epi16(r16[0], r16[1]), g = _mm_packus_epi16(g16[0], g16[1]),
                  b = _mm_packus_epi16(b16[0], b16[1]);
    const __m128i a = _mm_set1_epi8(char(0xFF));
    const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
    const __m128i ba_lo = _mm_unpacklo_epi8(b, a), ba_hi = _mm_unpackhi_epi8(b, a);
    __m128i* out = reinterpret_cast<__m128i*>(o);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
}
#endif

}  // namespace

std::expected<void, std::string> nv12_to_rgba_into(std::span<const uint8_t> planes, uint32_t w, uint32_t h,
                                                   uint32_t stride, std::vector<uint8_t>& out) {
    const uint64_t length = planes.size();
    if (length % 3 != 0 || stride < w || stride == 0) return std::unexpected("invalid stride or size");
    const uint64_t ylen = (2 * length / 3) & ~uint64_t(1);
    const uint64_t rows = ylen / stride;
    if (ylen % stride != 0 || rows < h || rows > uint64_t(h) + 128)
        return std::unexpected("invalid NV12 layout " + std::to_string(length) + " stride " +
                               std::to_string(stride));
    if (h == 0 || w == 0)
        return std::unexpected("invalid NV12 layout " + std::to_string(length) + " stride " +
                               std::to_string(stride));
    if (uint64_t((h - 1) / 2) * stride + ylen + w + (w & 1) > length)
        return std::unexpected("short NV12 plane");
    out.resize(size_t(w) * h * 4);  // every byte is written below
    const uint8_t* p = planes.data();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* yr = p + size_t(y) * stride;
        const uint8_t* cr = p + ylen + size_t(y / 2) * stride;
        uint8_t* o = out.data() + size_t(y) * w * 4;
        uint32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) yuv16_to_rgba(yr + x, cr + x, o + size_t(x) * 4);
#endif
        for (; x < w; ++x) {
            const int32_t C = std::max<int32_t>(yr[x], 16) - 16;
            const int32_t D = int32_t(cr[x & ~1u]) - 128, E = int32_t(cr[(x & ~1u) + 1]) - 128;
            o[x * 4] = clamp255((298 * C + 409 * E + 128) >> 8);
            o[x * 4 + 1] = clamp255((298 * C - 100 * D - 208 * E + 128) >> 8);
            o[x * 4 + 2] = clamp255((298 * C + 516 * D + 128) >> 8);
            o[x * 4 + 3] = 255;
        }
    }
    return {};
}

std::expected<std::vector<uint8_t>, std::string> nv12_to_rgba(std::span<const uint8_t> planes, uint32_t w,
                                                              uint32_t h, uint32_t stride) {
    std::vector<uint8_t> out;
    if (auto r = nv12_to_rgba_into(planes, w, h, stride, out); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace tcap
