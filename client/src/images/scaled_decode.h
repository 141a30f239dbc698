#pragma once

#include <QImage>
#include <QSize>

#include <string>
#include <string_view>

namespace tamvex {

// A picture read straight at a smaller size: each box of source pixels is averaged into one as the
// rows come, so no more than one source row is ever held.
struct ScaledRead {
    enum class Outcome { Done, Failed, NotHandled };
    Outcome outcome = Outcome::NotHandled;
    QImage image;  // Done: `out` in size, straight BGRA (QImage::Format_ARGB32)
    std::string error;
};

// A PNG at `out` (no larger than the picture on either side). Not handled: an interlaced picture,
// whose passes need the whole picture at once, and a size that is no reduction; the caller reads
// those as a whole. A picture whose pixels would take more than `limit_mib` MiB fails.
ScaledRead read_png_scaled(std::string_view bytes, QSize out, int limit_mib);

}  // namespace tamvex
