#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tfw/element.h"

namespace tfw {

class ShownTable;
class StateStore;
class TextCache;

struct ResolveEnv {
    std::vector<uint64_t> hovered;  // keys of the hovered element and its ancestors
    // The stop the keys are on (Tab) and its boxes: a control only its group's hover shows shows.
    std::vector<uint64_t> key_focus;
    uint64_t drop_target = 0;
    Style root;  // inherited text defaults (kit font and foreground)
    uint32_t seq = 0;
    // A laid-out tree given other looks: the measures its layout recorded still hold.
    bool keep_measures = false;
};

struct LayoutEnv {
    StateStore* state = nullptr;
    TextCache* text = nullptr;
    ResolveEnv* resolve = nullptr;
    uint32_t frame = 0;
    std::vector<Node*> inputs;  // input elements placed in this frame
    std::vector<Node*> input_covers;  // boxes over the inputs of their layer (over_inputs)
    std::vector<Node*> lists;
    std::vector<Node*> animated;  // animated images placed in this frame
    // The last frame's boxes, while its layout may be taken over: the rows a virtual list builds
    // are matched with them as the built tree was (match_last_frame).
    ShownTable* last_frame = nullptr;
};

// Keys, resolved styles (hover, group hover, inherited text) for a subtree.
void resolve_tree(Node* n, const Node* parent, uint32_t index, ResolveEnv& env);
// Lays the tree out into a window of w x h logical pixels.
void layout_tree(Node* root, float w, float h, LayoutEnv& env);
// Border-box size of a resolved subtree at a width (NaN: content width).
QSizeF layout_measure(Node* n, float w, float avail_w, LayoutEnv& env);
// Places a resolved subtree at (x, y) with the given border-box size.
void layout_arrange(Node* n, float x, float y, float w, float h, LayoutEnv& env);
// Moves an arranged subtree by (dx, dy).
void layout_shift(Node* n, float dx, float dy);
// The same on a laid-out frame: its recorded bounds follow, and the ancestors' ink.
void layout_moved(Node* n, float dx, float dy);
// A box's ink again after its looks changed on a laid-out frame (a shadow grew), and its ancestors'.
void refresh_ink(Node* n);
// How far content reaches past its view, for scrolling: a box sized from its content ends up a few
// millionths of a pixel under it after adding and taking off its padding, which is no overflow
// (it would show a scrollbar and keep the wheel and the page keys from the page around it).
// The strip of a box's right edge its scroll bar takes under the pointer, with its gap.
constexpr float kScrollBarStrip = 10;
inline float scroll_extent(float content, float view) {
    const float over = content - view;
    return over > 1.f / 64 ? over : 0.f;
}
// Builds and places the rows of a virtual list that its box shows (defined beside the list).
void arrange_list(Node* n, LayoutEnv& env);

// An id names one element of a frame: two elements with one id share hover, press, focus and scroll.
// The ids that more than one element of the laid-out tree carries, each once, in tree order.
std::vector<std::string_view> duplicate_ids(const Node* root);
// Warns once per id when the tree holds one twice. Checked in debug builds, or with the environment
// variable TFW_CHECK_IDS set.
void check_unique_ids(const Node* root);

}  // namespace tfw
