#pragma once

// A packed colour that comes with data (a role's colour, a status colour) as a colour value; the
// views' own colours come from the Palette.

#include "tfw/style.h"

#include <cstdint>

namespace tamvex::ui::looks {

tfw::Hsla rgb(std::uint32_t packed, float alpha = 1.f);

}  // namespace tamvex::ui::looks
