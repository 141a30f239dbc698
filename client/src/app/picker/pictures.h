#pragma once

// The emoji tab's pictures, asked for ahead of their first paint.

#include <cstddef>

namespace tamvex {

struct AppView;

// The sizes the emoji tab draws its grid, its group buttons and its preview at.
inline constexpr int kPickerEmojiPx = 25, kPickerGroupPx = 18, kPickerPreviewPx = 30;
// Asks for the pictures of the emoji tab's first screen (once a process): the pointer over a picker
// button, on its way to a click.
void prepare_picker_pictures(AppView& view, double dpr);
// Asks for the preview's pictures of the cells a still pointer over cell `column` of row `row` comes
// over as the grid scrolls: those of its column in the rows around it, the nearest first.
void prepare_preview_pictures(const AppView& view, std::size_t row, std::size_t column, double dpr);

}  // namespace tamvex
