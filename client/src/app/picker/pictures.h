#pragma once

// The emoji tab's pictures, asked for ahead of its first opening.

namespace tamvex {

struct AppView;

// The sizes the emoji tab draws its grid, its group buttons and its preview at.
inline constexpr int kPickerEmojiPx = 25, kPickerGroupPx = 18, kPickerPreviewPx = 30;
// Asks for the pictures of the emoji tab's first screen (once a process): the pointer over a picker
// button, on its way to a click.
void prepare_picker_pictures(AppView& view, double dpr);

}  // namespace tamvex
