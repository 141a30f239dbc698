/*
 * Passes a packed colour and its alpha to the framework's conversion.
 */
#include "ui/kit/looks.h"

namespace tamvex::ui::looks {

tfw::Hsla rgb(std::uint32_t packed, float alpha) {
    return tfw::hsla_from_packed(packed, alpha);
}

}  // namespace tamvex::ui::looks
