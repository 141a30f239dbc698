/*
 * Converts a BGRA picture to NV12 at a main size and, if asked, a second low size, and measures
 * how far such output lies from the processor's own conversion. convert_frame copies the picture
 * to the device, notes its size and goes on to convert_copy, which runs one kernel pass per size
 * and then reads the planes out. convert_copy can also be called alone to convert the last copied
 * picture again. The emulated device runs nv12_kernel for every thread of every group in plain
 * loops.
 */
#include "gpu_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "picture.h"

namespace tcap {

namespace {
std::string size_text(uint32_t w, uint32_t h) {
    return std::to_string(w) + "×" + std::to_string(h);
}

// Expects a value already on the 0 to 255 scale; rounds to nearest and clamps, so 235.14 becomes
// 235.
uint8_t store_unorm8(float v) {
    return uint8_t(std::clamp(std::lround(v), 0l, 255l));
}
}  // namespace

void nv12_kernel(const GpuParams& p, const uint8_t* src, uint32_t x, uint32_t y, Nv12Targets& t) {
    const uint32_t W = p.dst_w, H = p.dst_h;
    // Groups are whole 8x8 blocks of threads, so some threads fall outside the picture: at W = 20
    // two groups give x up to 15, and 10 to 15 leave here.
    if (2 * x >= W || 2 * y >= H) return;
    float sum_r = 0, sum_g = 0, sum_b = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        // Bit 0 of k picks the column and bit 1 the row of the 2x2 block.
        const uint32_t px = 2 * x + (k & 1), py = 2 * y + (k >> 1);
        // The output pixel's edges in source pixels: at a scale of 1.5, px = 1 covers 1.5 to 3.0.
        const float l = float(px) * p.scale_x, r = float(px + 1) * p.scale_x;
        const float tp = float(py) * p.scale_y, bt = float(py + 1) * p.scale_y;
        // Whole source pixels touched by that span, here 1 and 2. The upper bound is capped
        // because float rounding can carry r past the last column.
        const uint32_t i0 = uint32_t(std::floor(l)), i1 = std::min(uint32_t(std::ceil(r)), p.src_w);
        const uint32_t j0 = uint32_t(std::floor(tp)), j1 = std::min(uint32_t(std::ceil(bt)), p.src_h);
        float wsum = 0, R = 0, G = 0, B = 0;
        for (uint32_t j = j0; j < j1; ++j)
            for (uint32_t i = i0; i < i1; ++i) {
                // The weight is the overlap area; in the example pixel 1 counts 0.5 wide and pixel
                // 2 counts 1.0.
                const float w = (std::min(r, float(i + 1)) - std::max(l, float(i))) *
                                (std::min(bt, float(j + 1)) - std::max(tp, float(j)));
                if (w <= 0) continue;
                const uint8_t* s = src + (size_t(j) * p.src_w + i) * 4;
                B += w * (s[0] / 255.f);
                G += w * (s[1] / 255.f);
                R += w * (s[2] / 255.f);
                wsum += w;
            }
        // Keeps the division defined when no source pixel had a positive weight; the result is
        // then black.
        wsum = std::max(wsum, 0.000001f);
        R = R / wsum * 255.f;
        G = G / wsum * 255.f;
        B = B / wsum * 255.f;
        // Black gives 16 and white 220 * 255 / 256 + 16, about 235.
        const float Y = (66 * R + 129 * G + 25 * B) / 256 + 16;
        if (px < W && py < H) t.y[size_t(py) * W + px] = store_unorm8(Y);
        sum_r += R;
        sum_g += G;
        sum_b += B;
    }
    // Chroma uses the mean of the four unrounded colours. Each row of factors below adds up to
    // zero, so any grey gives U = V = 128.
    const float R = sum_r / 4, G = sum_g / 4, B = sum_b / 4;
    const float U = (-38 * R - 74 * G + 112 * B) / 256 + 128, V = (112 * R - 94 * G - 18 * B) / 256 + 128;
    // A chroma row holds W/2 pairs of two bytes: with W = 20, x = 3, y = 1 the pair starts at byte
    // 26.
    uint8_t* uv = t.uv.data() + (size_t(y) * (W / 2) + x) * 2;
    uv[0] = store_unorm8(U);
    uv[1] = store_unorm8(V);
}

namespace {

class EmulatedDevice final : public ComputeDevice {
  public:
    bool has_compute_shaders() const override { return true; }
    std::expected<void, std::string> copy_source(std::span<const uint8_t> bgra, uint32_t w,
                                                 uint32_t h) override {
        // A short picture is refused before src_ changes, so the earlier copy stays usable; bytes
        // beyond w * h * 4 are ignored.
        if (bgra.size() < size_t(w) * h * 4) return std::unexpected("кадр короче своего размера");
        src_.assign(bgra.begin(), bgra.begin() + long(size_t(w) * h * 4));
        return {};
    }
    bool has_source() const override { return !src_.empty(); }
    std::expected<void, std::string> dispatch(const GpuParams& p, uint32_t gx, uint32_t gy,
                                              Nv12Targets& t) override {
        for (uint32_t y = 0; y < gy * 8; ++y)
            for (uint32_t x = 0; x < gx * 8; ++x) nv12_kernel(p, src_.data(), x, y, t);
        return {};
    }

  private:
    std::vector<uint8_t> src_;
};

std::expected<Nv12Targets, std::string> create_targets(uint32_t w, uint32_t h) {
    // Each chroma pair covers a 2x2 block, so both sides must be even; the OR catches an odd bit
    // in either.
    if (w < 2 || h < 2 || (w | h) & 1) return std::unexpected("размер " + size_text(w, h) + " не чётный");
    Nv12Targets t;
    t.width = w;
    t.height = h;
    t.y.assign(size_t(w) * h, 0);
    t.uv.assign(size_t(w / 2) * (h / 2) * 2, 0);
    return t;
}

}  // namespace

std::unique_ptr<ComputeDevice> make_emulated_compute_device() {
    return std::make_unique<EmulatedDevice>();
}

std::expected<GpuNv12Converter, std::string> GpuNv12Converter::create(
    std::shared_ptr<ComputeDevice> dev, uint32_t w, uint32_t h,
    std::optional<std::pair<uint32_t, uint32_t>> low) {
    if (!dev || !dev->has_compute_shaders())
        return std::unexpected("нужно устройство с вычислительными шейдерами");
    GpuNv12Converter c;
    c.dev_ = std::move(dev);
    auto m = create_targets(w, h);
    if (!m) return std::unexpected(m.error());
    c.main_ = std::move(*m);
    if (low) {
        auto l = create_targets(low->first, low->second);
        if (!l) return std::unexpected(l.error());
        c.low_ = std::move(*l);
    }
    return c;
}

std::expected<void, std::string> GpuNv12Converter::convert_frame(std::span<const uint8_t> bgra, uint32_t sw,
                                                                 uint32_t sh, std::vector<uint8_t>& main,
                                                                 std::vector<uint8_t>* low) {
    if (auto r = dev_->copy_source(bgra, sw, sh); !r) return r;
    // Recorded only after the copy succeeded, so a refused picture does not change the size used
    // for the earlier one.
    src_w_ = sw;
    src_h_ = sh;
    return convert_copy(main, low);
}

std::expected<void, std::string> GpuNv12Converter::run_pass(Nv12Targets& t) {
    GpuParams p{
        src_w_, src_h_, t.width, t.height, float(src_w_) / float(t.width), float(src_h_) / float(t.height),
        0.f,    0.f};
    // One thread per 2x2 block and 8x8 threads per group, rounded up: a height of 1080 has 540
    // block rows and takes 68 groups.
    return dev_->dispatch(p, (t.width / 2 + 7) / 8, (t.height / 2 + 7) / 8, t);
}

void GpuNv12Converter::read_nv12(const Nv12Targets& t, std::vector<uint8_t>& out) {
    out.resize(size_t(t.width) * t.height * 3 / 2);
    std::memcpy(out.data(), t.y.data(), t.y.size());
    std::memcpy(out.data() + t.y.size(), t.uv.data(), t.uv.size());
}

std::expected<void, std::string> GpuNv12Converter::convert_copy(std::vector<uint8_t>& main,
                                                                std::vector<uint8_t>* low) {
    if (!dev_->has_source() || src_w_ == 0) return std::unexpected("кадра ещё нет");
    if (auto r = run_pass(main_); !r) return r;
    const bool do_low = low_ && low;
    // Both passes finish before either read, so a failed pass leaves the caller's buffers
    // untouched.
    if (do_low)
        if (auto r = run_pass(*low_); !r) return r;
    read_nv12(main_, main);
    if (do_low) read_nv12(*low_, *low);
    return {};
}

PlaneDiff plane_diff(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Only the common length is compared; with nothing in common the divisor below is 1 and all
    // results are zero. Differences of 0, 1, 3 and 4 give mean 2, max 4 and 50% over 2.
    const size_t n = std::min(a.size(), b.size());
    uint64_t sum = 0, over = 0;
    int mx = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += uint64_t(d);
        mx = std::max(mx, d);
        over += d > 2;
    }
    const double div = double(std::max<size_t>(n, 1));
    return {double(sum) / div, mx, 100.0 * double(over) / div};
}

std::string gpu_check_line(std::span<const uint8_t> bgra, uint32_t sw, uint32_t sh,
                           std::span<const uint8_t> gpu, uint32_t w, uint32_t h) {
    std::vector<uint8_t> scaled(size_t(w) * h * 4), ref(size_t(w) * h * 3 / 2);
    // bgra must be exactly sw * sh * 4 bytes, since scale_image aborts on any other length. This
    // path rounds to bytes between scaling and conversion while the kernel stays in float, so
    // small differences are normal.
    scale_image(bgra, int32_t(sw), int32_t(sh), int32_t(w), int32_t(h), scaled);
    bgra_to_nv12_rows(scaled, w, h, ref);
    const size_t ylen = size_t(w) * h;
    // Clamps both ends to the data present, so a short device buffer yields a shorter or empty
    // part.
    auto part = [&](std::span<const uint8_t> s, size_t from, size_t to) {
        from = std::min(from, s.size());
        to = std::min(to, s.size());
        return s.subspan(from, to - from);
    };
    const PlaneDiff y = plane_diff(part(gpu, 0, ylen), part(ref, 0, ylen));
    const PlaneDiff uv = plane_diff(part(gpu, ylen, gpu.size()), part(ref, ylen, ref.size()));
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  ": Y откл. ср %.3f макс %d >2: %.3f%% | UV откл. ср %.3f макс %d >2: %.3f%%", y.mean, y.max,
                  y.over2_percent, uv.mean, uv.max, uv.over2_percent);
    return "[gpu-check] " + size_text(sw, sh) + " → " + size_text(w, h) + buf;
}

}  // namespace tcap
