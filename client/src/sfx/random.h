#pragma once

namespace tamvex {

// The sounds' shared generator (UI thread): a draw in [0, 1) with 24 bits, seeded from the wall clock.
float sfx_random();

}  // namespace tamvex
