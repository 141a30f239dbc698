#include "gpu_converter.h"

namespace tcap {

// No compute device is driven on this platform: the processor path converts every picture.
std::expected<std::unique_ptr<ComputeDevice>, std::string> open_compute_device() {
    return std::unexpected("нет вычислительного устройства (GPU) для конверсии");
}

}  // namespace tcap
