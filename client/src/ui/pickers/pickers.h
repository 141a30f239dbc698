#pragma once

// The expression picker's popup with its three tabs, and the builders the tabs share.

#include "app/layers/layer.h"
#include "records/sticker.h"

#include "tfw/element.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
struct ExpressionPicker;
}

namespace tamvex::ui {

inline constexpr float kPickerWidth = 436;

// The popup's height for a viewport: the base (460 with the composer's tabs, 420 without) within
// the viewport less 24, never below 260.
float picker_height(bool tabs, float viewport_h);
// Opened from the composer, at the window's foot, it has no room below: it stays above the
// composer and gives up height for the room there (8 px under the window's top, 8 over the
// composer), down to its least of 200.
float picker_height_above(float height, float anchor_top);
// The popup's top-left corner: above the anchor when it fits with 8 px to spare, else below (never
// with `above_only`); kept 8 px inside the window.
QPointF place_expression_picker(const AnchorBox& anchor, float height, float vw, float vh,
                                bool above_only = false);
// The popup's box in a window of `view`'s size, placed from its anchor's box as last laid out.
QRectF expression_picker_box(const ExpressionPicker& picker, QSizeF view);

// A GIF tile's height at the grid's 207 px: by its aspect (200 x 150 when unknown), 60 to 420.
float gif_tile_height(const GifItem& item);
// The favourite star over a GIF picture (picker tile or message): gold while `fav`, white otherwise;
// a click toggles the favourite and goes no further. A `click_box` id: the click is a box of that id
// round the star, which keeps `id`.
tfw::Element gif_favourite_star(AppView& app, std::string_view id, const GifItem& item, bool fav,
                                std::string_view click_box = {});

std::optional<tfw::Element> render_expression_picker(AppView& app, tfw::Window& window, const Layer& layer);
tfw::Element render_gif_tab(AppView& app, tfw::Window& window);
tfw::Element render_sticker_tab(AppView& app, tfw::Window& window);

// The 50 px preview strip under the emoji and sticker tabs.
tfw::Element picker_footer(std::string_view id);
// A pulsing accent square over a caption; a large emoji over a caption.
tfw::Element picker_loading_notice(std::string_view caption);
tfw::Element picker_notice(std::string_view icon, std::string_view caption);

// Before the root draws: the scroll requests of the GIF grid and the sticker tab.
void picker_frame_steps(AppView& app, tfw::Window& window);
// Before the root draws: a shortened picker's category column scrolls its newly lit category,
// which the grid's scrolling moved to, into its view.
void keep_lit_category_in_view(AppView& app, tfw::Window& window);

}  // namespace tamvex::ui
