#pragma once

// Removes the loudspeaker's own sound from the microphone: a multidelay block frequency-domain
// adaptive filter with a background filter that adapts and a foreground filter that is used.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace tamvex {

// The 960-point transform the canceller uses: forward scaled by 1/N, inverse unscaled. The real
// signal goes through a 480-point complex transform (even samples real, odd ones imaginary).
class Fft960 {
  public:
    static constexpr size_t N = 960, H = N / 2;
    using C = std::complex<float>;
    Fft960();
    void forward_real(std::span<const float> in, std::span<C> bins);   // bins: 481 entries
    void inverse_real(std::span<const C> bins, std::span<float> out);  // out: 960 samples

  private:
    void transform(const C* in, C* out);
    void work(C* out, const C* in, size_t fstride, size_t stage);
    void butterfly2(C* out, size_t fstride, size_t m) const;
    void butterfly3(C* out, size_t fstride, size_t m) const;
    void butterfly4(C* out, size_t fstride, size_t m) const;
    void butterfly5(C* out, size_t fstride, size_t m) const;
    std::vector<std::pair<size_t, size_t>> stages_;
    std::vector<C> twiddles_;  // e^(-2 pi i k / H)
    std::vector<C> split_;     // e^(-2 pi i k / N), k = 0..H
    std::vector<C> a_, b_;
};

class EchoCanceller {
  public:
    static constexpr size_t B = 480, N = 960, M = 30, K = 481;
    using C = std::complex<float>;

    EchoCanceller();
    void process(std::span<float> near, std::span<const float> far);
    void reset();

    // For tests.
    bool adapted() const { return adapted_; }
    double leak() const { return leak_; }
    float prop(size_t m) const { return prop_[m]; }
    uint64_t blocks() const { return block_count_; }
    bool far_history_silent() const {
        return std::all_of(far_spectra_.begin(), far_spectra_.end(), [](C c) { return c == C{}; });
    }
    Fft960& fft() { return fft_; }

  private:
    // Sums over one block: errors of the foreground (ff) and background (ee) filters, their
    // difference (bf), far end (xx), microphone (dd), background echo (yy) and error against echo (ey).
    struct BlockSums {
        double ff = 0, ee = 0, bf = 10, xx = 0, dd = 0, yy = 0, ey = 0;
    };
    void process_block(float* near, const float* far);
    bool emphasise_near(const float* nearb);
    void emphasise_far(const float* farb);
    bool far_silent_past_filter();
    void push_far_spectrum();
    void filter_far_end();
    BlockSums error_energies();
    void choose_filter(BlockSums& s);
    void subtract_estimate();
    void echo_statistics(BlockSums& s);
    bool diverged(const BlockSums& s);
    void restart_after_divergence(float* nearb);
    void update_far_power();
    void estimate_leak(BlockSums& s);
    double residual_to_error(const BlockSums& s) const;
    void update_step_sizes(const BlockSums& s, double RER);
    void update_partition_shares();
    void adapt_background();
    void constrain_partitions();
    void pass_through_block(float* nearb, bool saturation);
    void finish_block(float* nearb, float duck_target);
    void init_prop();
    C* slot(std::vector<C>& v, size_t m) { return v.data() + m * K; }
    const C* far_slot(size_t m) { return slot(far_spectra_, (ring_index_ + m) % M); }

    Fft960 fft_;
    std::vector<float> window_;
    std::vector<C> far_spectra_, background_, foreground_;
    std::vector<float> prop_, power_, step_, err_avg_, echo_avg_;
    std::vector<float> far_prev_, far_cur_, near_, scratch_, echo_fg_, echo_bg_, err_bg_, out_, estimate_;
    std::vector<float> time_;
    std::vector<C> spec_y_, spec_phi_, spec_e_;
    std::vector<float> pow_e_, pow_y_;
    size_t ring_index_ = 0;
    double pey_ = 1, pyy_ = 1, leak_ = 0;
    double davg1_ = 0, davg2_ = 0, dvar1_ = 0, dvar2_ = 0;
    double sum_adapt_ = 0;
    uint64_t block_count_ = 0;
    float notch_mem_[2] = {0, 0};
    int32_t saturated_ = 0;
    int32_t diverge_count_ = 0;
    size_t silent_blocks_ = 0;  // blocks in a row whose far end was silence
    // Filtered blocks after a reset during which more partitions are constrained each block.
    static constexpr size_t kYoungBlocks = 300, kYoungTurns = 4;
    size_t young_blocks_left_ = kYoungBlocks;
    float far_mem_ = 0, near_mem_ = 0, out_mem_ = 0;
    float duck_gain_ = 1.f;
    bool adapted_ = false;
    bool ducking_ = true;
};

}  // namespace tamvex
