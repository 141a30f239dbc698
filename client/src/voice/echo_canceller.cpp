#include "voice/echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace tamvex {

namespace {
// Plain complex products: std::complex's operator* checks for NaN/infinity on every call.
inline std::complex<float> cmul(std::complex<float> a, std::complex<float> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline std::complex<float> cmul_conj(std::complex<float> a, std::complex<float> b) {  // conj(a) * b
    return {a.real() * b.real() + a.imag() * b.imag(), a.real() * b.imag() - a.imag() * b.real()};
}
}  // namespace

Fft960::Fft960() : twiddles_(H), split_(H + 1), a_(H), b_(H) {
    size_t n = H;
    for (size_t p : {4, 2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
            stages_.push_back({p, n});
        }
    }
    if (n != 1) {
        std::fputs("FFT size must factor into 2, 3 and 5\n", stderr);
        std::abort();
    }
    for (size_t k = 0; k < H; ++k) {
        const double ph = -2.0 * std::numbers::pi * double(k) / double(H);
        twiddles_[k] = C(float(std::cos(ph)), float(std::sin(ph)));
    }
    for (size_t k = 0; k <= H; ++k) {
        const double ph = -2.0 * std::numbers::pi * double(k) / double(N);
        split_[k] = C(float(std::cos(ph)), float(std::sin(ph)));
    }
}

void Fft960::butterfly2(C* out, size_t fstride, size_t m) const {
    for (size_t u = 0; u < m; ++u) {
        const C t = cmul(out[u + m], twiddles_[u * fstride]);
        out[u + m] = out[u] - t;
        out[u] += t;
    }
}

void Fft960::butterfly3(C* out, size_t fstride, size_t m) const {
    const float s = twiddles_[fstride * m].imag();  // sin(-2 pi / 3)
    for (size_t u = 0; u < m; ++u) {
        const C s1 = cmul(out[u + m], twiddles_[u * fstride]);
        const C s2 = cmul(out[u + 2 * m], twiddles_[2 * u * fstride]);
        const C sum = s1 + s2;
        const C diff = (s1 - s2) * s;
        const C mid = out[u] - sum * 0.5f;
        out[u] += sum;
        out[u + m] = {mid.real() - diff.imag(), mid.imag() + diff.real()};
        out[u + 2 * m] = {mid.real() + diff.imag(), mid.imag() - diff.real()};
    }
}

void Fft960::butterfly4(C* out, size_t fstride, size_t m) const {
    for (size_t u = 0; u < m; ++u) {
        const C s0 = cmul(out[u + m], twiddles_[u * fstride]);
        const C s1 = cmul(out[u + 2 * m], twiddles_[2 * u * fstride]);
        const C s2 = cmul(out[u + 3 * m], twiddles_[3 * u * fstride]);
        const C s5 = out[u] - s1;
        const C s4 = out[u] + s1;
        const C s3 = s0 + s2;
        const C d = s0 - s2;
        out[u + 2 * m] = s4 - s3;
        out[u] = s4 + s3;
        out[u + m] = {s5.real() + d.imag(), s5.imag() - d.real()};
        out[u + 3 * m] = {s5.real() - d.imag(), s5.imag() + d.real()};
    }
}

void Fft960::butterfly5(C* out, size_t fstride, size_t m) const {
    const C ya = twiddles_[fstride * m], yb = twiddles_[2 * fstride * m];
    for (size_t u = 0; u < m; ++u) {
        const C s0 = out[u];
        const C s1 = cmul(out[u + m], twiddles_[u * fstride]);
        const C s2 = cmul(out[u + 2 * m], twiddles_[2 * u * fstride]);
        const C s3 = cmul(out[u + 3 * m], twiddles_[3 * u * fstride]);
        const C s4 = cmul(out[u + 4 * m], twiddles_[4 * u * fstride]);
        const C s7 = s1 + s4, s10 = s1 - s4, s8 = s2 + s3, s9 = s2 - s3;
        out[u] = s0 + s7 + s8;
        const C s5{s0.real() + s7.real() * ya.real() + s8.real() * yb.real(),
                   s0.imag() + s7.imag() * ya.real() + s8.imag() * yb.real()};
        const C s6{s10.imag() * ya.imag() + s9.imag() * yb.imag(), -s10.real() * ya.imag() - s9.real() * yb.imag()};
        out[u + m] = s5 - s6;
        out[u + 4 * m] = s5 + s6;
        const C s11{s0.real() + s7.real() * yb.real() + s8.real() * ya.real(),
                    s0.imag() + s7.imag() * yb.real() + s8.imag() * ya.real()};
        const C s12{-s10.imag() * yb.imag() + s9.imag() * ya.imag(), s10.real() * yb.imag() - s9.real() * ya.imag()};
        out[u + 2 * m] = s11 + s12;
        out[u + 3 * m] = s11 - s12;
    }
}

void Fft960::work(C* out, const C* in, size_t fstride, size_t stage) {
    const auto [p, m] = stages_[stage];
    if (m == 1) {
        for (size_t q = 0; q < p; ++q) out[q] = in[q * fstride];
    } else {
        for (size_t q = 0; q < p; ++q) work(out + q * m, in + q * fstride, fstride * p, stage + 1);
    }
    switch (p) {
        case 2: butterfly2(out, fstride, m); break;
        case 3: butterfly3(out, fstride, m); break;
        case 4: butterfly4(out, fstride, m); break;
        default: butterfly5(out, fstride, m); break;
    }
}

void Fft960::transform(const C* in, C* out) {
    work(out, in, 1, 0);
}

void Fft960::forward_real(std::span<const float> in, std::span<C> bins) {
    for (size_t n = 0; n < H; ++n) a_[n] = C(in[2 * n], in[2 * n + 1]);
    transform(a_.data(), b_.data());
    // Even and odd halves out of the packed spectrum, then joined by the 960-point twiddles.
    constexpr float half_scale = 0.5f / float(N);
    const auto join = [&](size_t k, C z, C zc) {
        const C even = z + zc;
        const C d = z - zc;
        const C odd{d.imag(), -d.real()};  // (z - conj) / i
        bins[k] = (even + cmul(split_[k], odd)) * half_scale;
    };
    join(0, b_[0], std::conj(b_[0]));
    for (size_t k = 1; k < H; ++k) join(k, b_[k], std::conj(b_[H - k]));
    join(H, b_[0], std::conj(b_[0]));
}

void Fft960::inverse_real(std::span<const C> bins, std::span<float> out) {
    // The imaginary parts of the first and last bin do not belong to a real signal.
    const auto bin = [&](size_t k) { return (k == 0 || k == H) ? C(bins[k].real(), 0.f) : bins[k]; };
    for (size_t k = 0; k < H; ++k) {
        const C x = bin(k), xc = std::conj(bin(H - k));
        const C even = x + xc;
        const C odd = cmul(std::conj(split_[k]), x - xc);
        // Packed as even + i odd and conjugated, so the forward transform runs it backwards.
        a_[k] = std::conj(C(even.real() - odd.imag(), even.imag() + odd.real()));
    }
    transform(a_.data(), b_.data());
    for (size_t n = 0; n < H; ++n) {
        out[2 * n] = b_[n].real();
        out[2 * n + 1] = -b_[n].imag();
    }
}

namespace {
constexpr float kDuckFall = 0.99791884f;
constexpr float kDuckRise = 0.98963737f;

float clamp_sample(float v) {
    return std::isfinite(v) ? std::clamp(v, -1.f, 1.f) : 0.f;
}
bool all_finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}
}  // namespace

EchoCanceller::EchoCanceller()
    : window_(N), far_spectra_(M * K), background_(M * K), foreground_(M * K), prop_(M), power_(K), step_(K),
      err_avg_(K), echo_avg_(K), far_prev_(B), far_cur_(B), near_(B), scratch_(N), echo_fg_(B), echo_bg_(B),
      err_bg_(B), out_(B), estimate_(B), time_(N), spec_y_(K), spec_phi_(K), spec_e_(K), pow_e_(K), pow_y_(K) {
    for (size_t k = 0; k < N; ++k) window_[k] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / double(N)));
    reset();
}

void EchoCanceller::init_prop() {
    const double d = std::exp(-2.4 / double(M));
    // Called again at every reset on the voice thread: no scratch allocation.
    double p = 0.7, sum = 0;
    for (size_t j = 0; j < M; ++j) {
        sum += p;
        p *= d;
    }
    p = 0.7;
    for (size_t j = 0; j < M; ++j) {
        prop_[j] = float(0.8 * p / sum);
        p *= d;
    }
}

void EchoCanceller::reset() {
    std::fill(far_spectra_.begin(), far_spectra_.end(), C{});
    std::fill(background_.begin(), background_.end(), C{});
    std::fill(foreground_.begin(), foreground_.end(), C{});
    std::fill(power_.begin(), power_.end(), 0.f);
    std::fill(err_avg_.begin(), err_avg_.end(), 0.f);
    std::fill(echo_avg_.begin(), echo_avg_.end(), 0.f);
    std::fill(far_prev_.begin(), far_prev_.end(), 0.f);
    std::fill(step_.begin(), step_.end(), 1.f);
    ring_index_ = 0;
    pey_ = pyy_ = 1;
    adapted_ = false;
    leak_ = davg1_ = davg2_ = dvar1_ = dvar2_ = sum_adapt_ = 0;
    block_count_ = 0;
    notch_mem_[0] = notch_mem_[1] = 0;
    saturated_ = diverge_count_ = 0;
    silent_blocks_ = 0;
    young_blocks_left_ = kYoungBlocks;
    far_mem_ = near_mem_ = out_mem_ = 0;
    duck_gain_ = 1.f;
    init_prop();
}

void EchoCanceller::pass_through_block(float* nearb, bool saturation) {
    // The slot turned to is the oldest far window; it becomes the newest, which is silence.
    ring_index_ = (ring_index_ + M - 1) % M;
    std::fill_n(slot(far_spectra_, ring_index_), K, C{});
    for (size_t k = 0; k < K; ++k) power_[k] = 0.98833334f * power_[k] + 1.f;
    if (saturation && saturated_ == 0) saturated_ = 1;
    if (saturated_ > 0) --saturated_;
    diverge_count_ = 0;
    ++block_count_;
    for (size_t i = 0; i < B; ++i) {
        out_[i] = near_[i] + 0.9f * out_mem_;
        out_mem_ = out_[i];
    }
    finish_block(nearb, 1.f);
}

// Residual-echo ducking towards `duck_target`, then the block out (or a reset on a blow-up).
void EchoCanceller::finish_block(float* nearb, float duck_target) {
    if (ducking_) {
        for (size_t i = 0; i < B; ++i) {
            const float c = duck_gain_ > duck_target ? kDuckFall : kDuckRise;
            duck_gain_ = duck_target + (duck_gain_ - duck_target) * c;
            out_[i] *= duck_gain_;
        }
    }
    if (!all_finite(out_)) {
        for (size_t i = 0; i < B; ++i) nearb[i] = clamp_sample(nearb[i]);
        reset();
        return;
    }
    for (size_t i = 0; i < B; ++i) nearb[i] = std::clamp(out_[i] / 32768.f, -1.f, 1.f);
}

void EchoCanceller::process(std::span<float> near, std::span<const float> far) {
    if (near.size() != far.size() || near.size() < B || near.size() % B != 0) return;
    for (size_t off = 0; off < near.size(); off += B) process_block(near.data() + off, far.data() + off);
}

void EchoCanceller::process_block(float* nearb, const float* farb) {
    const bool saturation = emphasise_near(nearb);
    emphasise_far(farb);
    if (far_silent_past_filter()) {
        pass_through_block(nearb, saturation);
        return;
    }
    push_far_spectrum();
    filter_far_end();
    BlockSums s = error_energies();
    choose_filter(s);
    subtract_estimate();
    if (saturation && saturated_ == 0) saturated_ = 1;
    echo_statistics(s);
    if (diverged(s)) {
        restart_after_divergence(nearb);
        return;
    }
    update_far_power();
    estimate_leak(s);
    update_step_sizes(s, residual_to_error(s));
    if (adapted_) update_partition_shares();
    adapt_background();
    constrain_partitions();
    ++block_count_;
    // The far end talks and the filter takes out most of its echo: duck what is left.
    finish_block(nearb, (s.xx > 15000 && s.ff < 0.2 * s.dd && s.ff < 4 * leak_ * s.yy) ? 0.25f : 1.f);
}

// DC notch and pre-emphasis of the microphone block, in 16-bit scale; true when it clipped.
bool EchoCanceller::emphasise_near(const float* nearb) {
    constexpr float r = 0.992f, den2 = 0.9841088f;
    bool saturation = false;
    for (size_t i = 0; i < B; ++i) {
        const float v = clamp_sample(nearb[i]) * 32768.f;
        if (std::fabs(v) >= 32000.f) saturation = true;
        const float t = notch_mem_[0] + v;
        const float y = r * t;
        notch_mem_[0] = notch_mem_[1] + 2 * (y - v);
        notch_mem_[1] = v - den2 * t;
        near_[i] = y - 0.9f * near_mem_;
        near_mem_ = y;
    }
    return saturation;
}

void EchoCanceller::emphasise_far(const float* farb) {
    for (size_t i = 0; i < B; ++i) {
        const float u = clamp_sample(farb[i]) * 32768.f;
        far_cur_[i] = u - 0.9f * far_mem_;
        far_mem_ = u;
    }
}

// While nothing has played for longer than the filter reaches back, the echo estimate is exactly
// zero: only the emphasis filters, the far-end power decay and the ducking have anything to do.
bool EchoCanceller::far_silent_past_filter() {
    if (std::all_of(far_cur_.begin(), far_cur_.end(), [](float v) { return v == 0.f; })) {
        if (silent_blocks_ < M + 1) ++silent_blocks_;
    } else {
        silent_blocks_ = 0;
    }
    return silent_blocks_ > M;
}

// The newest far window (last block and this one) becomes partition 0 of the ring.
void EchoCanceller::push_far_spectrum() {
    std::copy(far_prev_.begin(), far_prev_.end(), scratch_.begin());
    std::copy(far_cur_.begin(), far_cur_.end(), scratch_.begin() + B);
    far_prev_ = far_cur_;
    ring_index_ = (ring_index_ + M - 1) % M;
    fft_.forward_real(scratch_, std::span(slot(far_spectra_, ring_index_), K));
}

// Both filters' echo estimates for this block.
void EchoCanceller::filter_far_end() {
    std::fill(spec_y_.begin(), spec_y_.end(), C{});
    std::fill(spec_phi_.begin(), spec_phi_.end(), C{});
    for (size_t m = 0; m < M; ++m) {
        const C* x = far_slot(m);
        const C* f = slot(foreground_, m);
        const C* w = slot(background_, m);
        for (size_t k = 0; k < K; ++k) {
            spec_y_[k] += cmul(x[k], f[k]);
            spec_phi_[k] += cmul(x[k], w[k]);
        }
    }
    fft_.inverse_real(spec_y_, time_);
    std::copy(time_.begin() + B, time_.end(), echo_fg_.begin());
    fft_.inverse_real(spec_phi_, time_);
    std::copy(time_.begin() + B, time_.end(), echo_bg_.begin());
}

EchoCanceller::BlockSums EchoCanceller::error_energies() {
    BlockSums s;
    for (size_t i = 0; i < B; ++i) {
        err_bg_[i] = near_[i] - echo_bg_[i];
        const double ef = double(near_[i]) - echo_fg_[i];
        const double d = double(echo_fg_[i]) - echo_bg_[i];
        s.ff += ef * ef;
        s.ee += double(err_bg_[i]) * err_bg_[i];
        s.bf += d * d;
    }
    return s;
}

// The background filter replaces the foreground one once it has been clearly better for a while
// (crossfaded in); a foreground clearly better throws the background's adaptation away.
void EchoCanceller::choose_filter(BlockSums& s) {
    const double D = s.ff - s.ee;
    davg1_ = 0.6 * davg1_ + 0.4 * D;
    davg2_ = 0.85 * davg2_ + 0.15 * D;
    dvar1_ = 0.36 * dvar1_ + 0.16 * s.ff * s.bf;
    dvar2_ = 0.7225 * dvar2_ + 0.0225 * s.ff * s.bf;
    if (D * std::fabs(D) > s.ff * s.bf || davg1_ * std::fabs(davg1_) > 0.5 * dvar1_ ||
        davg2_ * std::fabs(davg2_) > 0.25 * dvar2_) {
        davg1_ = davg2_ = dvar1_ = dvar2_ = 0;
        foreground_ = background_;
        for (size_t i = 0; i < B; ++i) estimate_[i] = window_[i] * echo_bg_[i] + window_[i + B] * echo_fg_[i];
    } else if (-D * std::fabs(D) > 4 * s.ff * s.bf || -davg1_ * std::fabs(davg1_) > 4 * dvar1_ ||
               -davg2_ * std::fabs(davg2_) > 4 * dvar2_) {
        davg1_ = davg2_ = dvar1_ = dvar2_ = 0;
        background_ = foreground_;
        echo_bg_ = echo_fg_;
        for (size_t i = 0; i < B; ++i) err_bg_[i] = near_[i] - echo_bg_[i];
        s.ee = s.ff;
        estimate_ = echo_fg_;
    } else {
        estimate_ = echo_fg_;
    }
}

// The output with de-emphasis.
void EchoCanceller::subtract_estimate() {
    for (size_t i = 0; i < B; ++i) {
        out_[i] = (near_[i] - estimate_[i]) + 0.9f * out_mem_;
        out_mem_ = out_[i];
    }
}

// Block energies and the spectra of the background error and echo.
void EchoCanceller::echo_statistics(BlockSums& s) {
    for (size_t i = 0; i < B; ++i) {
        s.xx += double(far_cur_[i]) * far_cur_[i];
        s.dd += double(near_[i]) * near_[i];
        s.yy += double(echo_bg_[i]) * echo_bg_[i];
        s.ey += double(err_bg_[i]) * echo_bg_[i];
    }
    std::fill(scratch_.begin(), scratch_.begin() + B, 0.f);
    std::copy(err_bg_.begin(), err_bg_.end(), scratch_.begin() + B);
    fft_.forward_real(scratch_, spec_e_);
    std::copy(echo_bg_.begin(), echo_bg_.end(), scratch_.begin() + B);
    fft_.forward_real(scratch_, spec_y_);
    for (size_t k = 0; k < K; ++k) {
        pow_e_[k] = std::norm(spec_e_[k]);
        pow_y_[k] = std::norm(spec_y_[k]);
    }
}

// Energies gone wild, or an error far above the microphone for 50 blocks: the filter has diverged.
bool EchoCanceller::diverged(const BlockSums& s) {
    constexpr double kHuge = double(N) * 1e9;
    const bool sound = s.xx >= 0 && s.yy >= 0 && s.ee >= 0 && s.ff < kHuge && s.xx < kHuge && s.yy < kHuge;
    if (sound) {
        diverge_count_ = s.ff / 4 > s.dd + 150000 ? diverge_count_ + 1 : 0;
    } else {
        diverge_count_ += 50;
        std::fill(out_.begin(), out_.end(), 0.f);
    }
    return diverge_count_ >= 50;
}

void EchoCanceller::restart_after_divergence(float* nearb) {
    if (all_finite(out_)) {
        for (size_t i = 0; i < B; ++i) nearb[i] = std::clamp(out_[i] / 32768.f, -1.f, 1.f);
    } else {
        for (size_t i = 0; i < B; ++i) nearb[i] = clamp_sample(nearb[i]);
    }
    reset();
}

void EchoCanceller::update_far_power() {
    const C* xn = far_slot(0);
    for (size_t k = 0; k < K; ++k)
        power_[k] = 0.98833334f * power_[k] + 1.f + 0.011666667f * std::norm(xn[k]);
}

// How much of the echo leaks past the filter, from how error and echo power move together.
void EchoCanceller::estimate_leak(BlockSums& s) {
    double Pe = 0, Py = 0;
    for (size_t k = 0; k < K; ++k) {
        const double de = double(pow_e_[k]) - err_avg_[k];
        const double dy = double(pow_y_[k]) - echo_avg_[k];
        Pe += de * dy;
        Py += dy * dy;
        err_avg_[k] = 0.99f * err_avg_[k] + 0.01f * pow_e_[k];
        echo_avg_[k] = 0.99f * echo_avg_[k] + 0.01f * pow_y_[k];
    }
    Py = std::sqrt(Py);
    Pe = Py > 0 ? Pe / Py : 0;
    s.ee = std::max(s.ee, 1500.0);
    const double alpha = std::min(0.02 * s.yy, 0.005 * s.ee) / s.ee;
    pey_ = (1 - alpha) * pey_ + alpha * Pe;
    pyy_ = std::max(1.0, (1 - alpha) * pyy_ + alpha * Py);
    pey_ = std::clamp(pey_, 0.005 * pyy_, pyy_);
    leak_ = pey_ / pyy_;
}

double EchoCanceller::residual_to_error(const BlockSums& s) const {
    const double RER = std::max((0.0001 * s.xx + 3 * leak_ * s.yy) / s.ee, s.ey * s.ey / (s.ee * s.yy + 1));
    return std::min(RER, 0.5);
}

void EchoCanceller::update_step_sizes(const BlockSums& s, double RER) {
    if (!adapted_ && sum_adapt_ > 30 && leak_ * s.yy > 0.03 * s.yy) adapted_ = true;
    if (adapted_) {
        for (size_t k = 0; k < K; ++k) {
            const float e = pow_e_[k] + 1.f;
            const float rr = std::min(float(leak_) * pow_y_[k], 0.5f * e);
            step_[k] = (0.7f * rr + 0.3f * float(RER) * e) / ((power_[k] + 10.f) * e);
        }
    } else {
        const double rate = s.xx > 15000 ? std::min(0.25 * s.xx, 0.25 * s.ee) / s.ee : 0.0;
        for (size_t k = 0; k < K; ++k) step_[k] = float(rate / (double(power_[k]) + 10.0));
        sum_adapt_ += rate;
    }
}

// Each partition adapts in proportion to how much of the echo path it already holds.
void EchoCanceller::update_partition_shares() {
    std::vector<float>& s = time_;  // reused: M entries
    float mx = 1.f, total = 0.f;
    for (size_t m = 0; m < M; ++m) {
        const C* w = slot(background_, m);
        double acc = 1;
        for (size_t k = 0; k < K; ++k) acc += std::norm(w[k]);
        s[m] = float(std::sqrt(acc));
        mx = std::max(mx, s[m]);
    }
    for (size_t m = 0; m < M; ++m) {
        s[m] += 0.1f * mx;
        total += s[m];
    }
    for (size_t m = 0; m < M; ++m) prop_[m] = 0.99f * s[m] / (1.f + total);
}

// No adaptation on the block after a clipped one.
void EchoCanceller::adapt_background() {
    if (saturated_ > 0) {
        --saturated_;
        return;
    }
    for (size_t k = 0; k < K; ++k) spec_phi_[k] = step_[k] * spec_e_[k];
    for (size_t m = 0; m < M; ++m) {
        const C* x = far_slot(m);
        C* w = slot(background_, m);
        const float pm = prop_[m];
        for (size_t k = 0; k < K; ++k) w[k] += pm * cmul_conj(x[k], spec_phi_[k]);
    }
}

// Keeps the background filter a linear (not circular) convolution: partition 0 every block and the
// rest in turn. A young filter takes four of the rest a block: with only one, what each partition
// wraps around stays in it for 29 blocks, and while the filter is still learning that garbage is
// large enough that the first half-second of each phrase after a pause came out with 6-11 dB of
// echo taken out instead of 30 (after every reset, so after every underflow).
void EchoCanceller::constrain_partitions() {
    const size_t turns = young_blocks_left_ > 0 ? kYoungTurns : 1;
    if (young_blocks_left_ > 0) --young_blocks_left_;
    for (size_t i = 0; i <= turns; ++i) {
        const size_t m = i == 0 ? 0 : 1 + size_t((block_count_ * turns + i - 1) % (M - 1));
        C* w = slot(background_, m);
        fft_.inverse_real(std::span<const C>(w, K), time_);
        std::fill(time_.begin() + B, time_.end(), 0.f);
        fft_.forward_real(time_, std::span<C>(w, K));
    }
}

}  // namespace tamvex
