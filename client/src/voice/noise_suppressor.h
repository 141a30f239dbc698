#pragma once

// The binding of the outside noise-suppression library (libtamvex_dfn.so with its model dfn3.model):
// both files are checked before anything of them runs, and voice keeps going without them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace tamvex {

struct NoiseSuppressorFiles {
    std::filesystem::path folder;  // absolute; the program's folder in production
    std::string model_sha256;      // 64 lowercase hex digits
    std::string library_sha256;
    uint64_t model_size_limit = 64ull * 1024 * 1024;
};

// The program's folder and the digests this build was made with.
std::expected<NoiseSuppressorFiles, std::string> default_noise_suppressor_files();

class NoiseSuppressor {
  public:
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // 960 samples, changed in place; an error text otherwise.
    std::expected<void, std::string> process(std::span<float> frame);

  private:
    friend std::expected<std::unique_ptr<NoiseSuppressor>, std::string> load_noise_suppressor(
        const NoiseSuppressorFiles& files);
    NoiseSuppressor() = default;
    using DestroyFn = void (*)(void*);
    using BufferFn = float* (*)(void*);
    using ProcessFn = float (*)(void*);
    DestroyFn destroy_ = nullptr;
    BufferFn input_buffer_ = nullptr, output_buffer_ = nullptr;
    ProcessFn process_ = nullptr;
    void* module_ = nullptr;
    void* state_ = nullptr;
    float b0_ = 0.99216324f, b1_ = -1.98432648f, b2_ = 0.99216324f, a1_ = -1.98426509f, a2_ = 0.98438793f;
    float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

std::expected<std::unique_ptr<NoiseSuppressor>, std::string> load_noise_suppressor(const NoiseSuppressorFiles& files);

std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace tamvex
