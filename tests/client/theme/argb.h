#pragma once

#include "tfw/color.h"

#include <cstdint>

// 0xAARRGGBB of an HSLA colour (exact for colours that came from packed values).
inline std::uint32_t argb(tfw::Hsla c) {
    return tfw::to_argb(c);
}
