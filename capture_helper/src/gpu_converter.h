#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tcap {

// The shader's constant block.
struct GpuParams {
    uint32_t src_w, src_h, dst_w, dst_h;
    float scale_x, scale_y, pad0, pad1;
};

// Device-side NV12 output of one size: Y at W x H, interleaved U,V at W/2 x H/2.
struct Nv12Targets {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> y, uv;
};

// A compute device: holds a copy of the captured picture and runs the conversion kernel on it.
class ComputeDevice {
  public:
    virtual ~ComputeDevice() = default;
    virtual bool has_compute_shaders() const = 0;
    virtual std::expected<void, std::string> copy_source(std::span<const uint8_t> bgra, uint32_t w,
                                                         uint32_t h) = 0;
    virtual bool has_source() const = 0;
    virtual std::expected<void, std::string> dispatch(const GpuParams& p, uint32_t groups_x,
                                                      uint32_t groups_y, Nv12Targets& t) = 0;
};

// The kernel's work for thread (x, y): one 2x2 block of output pixels, area-weighted in float.
void nv12_kernel(const GpuParams& p, const uint8_t* src, uint32_t x, uint32_t y, Nv12Targets& t);

// Runs the kernel on the processor, thread by thread: stands in for a device in tests.
std::unique_ptr<ComputeDevice> make_emulated_compute_device();
// The platform's device; none here, with the reason.
std::expected<std::unique_ptr<ComputeDevice>, std::string> open_compute_device();

class GpuNv12Converter {
  public:
    static std::expected<GpuNv12Converter, std::string> create(
        std::shared_ptr<ComputeDevice> dev, uint32_t w, uint32_t h,
        std::optional<std::pair<uint32_t, uint32_t>> low);
    std::expected<void, std::string> convert_frame(std::span<const uint8_t> bgra, uint32_t sw, uint32_t sh,
                                                   std::vector<uint8_t>& main, std::vector<uint8_t>* low);
    std::expected<void, std::string> convert_copy(std::vector<uint8_t>& main, std::vector<uint8_t>* low);

  private:
    std::expected<void, std::string> run_pass(Nv12Targets& t);
    static void read_nv12(const Nv12Targets& t, std::vector<uint8_t>& out);
    std::shared_ptr<ComputeDevice> dev_;
    Nv12Targets main_;
    std::optional<Nv12Targets> low_;
    uint32_t src_w_ = 0, src_h_ = 0;
};

struct PlaneDiff {
    double mean;
    int max;
    double over2_percent;
};
PlaneDiff plane_diff(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The one "[gpu-check]" line comparing the device's NV12 with the processor reference.
std::string gpu_check_line(std::span<const uint8_t> bgra, uint32_t sw, uint32_t sh,
                           std::span<const uint8_t> gpu_nv12, uint32_t w, uint32_t h);

}  // namespace tcap
