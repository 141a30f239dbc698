#pragma once

// Builders of the server editor and of the panes around it: the small outlined button, the page
// title, the content panes' background and the ascii style's scanline overlay.

#include "tfw/element.h"

#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace tamvex::ui {

tfw::Element editor_small_button(std::string_view id, std::string_view label, bool danger);
// The same button with the id "<name>-<index>", one per list row.
tfw::Element editor_small_button_indexed(std::string_view name, std::uint64_t index, std::string_view label,
                                         bool danger);
tfw::Element editor_page_title(std::string_view title);
// The head of a full-page window's navigation column: the glowing dot, its caption in spaced
// capitals and the close button `close_id` ("Закрыть (Esc)"), which calls `close`.
tfw::Element full_page_nav_head(std::string_view caption, std::string_view close_id, float pad_bottom,
                                std::function<void()> close);
tfw::Hsla content_background();
// Only in the ascii style: the scanlines over the whole parent, letting the pointer through.
std::optional<tfw::Element> terminal_style_overlay();
// The lines: 2 px high every 4 px, the first 2 px below the top, the last cut at the bottom.
std::vector<QRectF> scanline_rects(const QRectF& bounds);
// The lines in a faint black.
void paint_scanlines(QPainter& painter, const QRectF& bounds);

}  // namespace tamvex::ui
