#pragma once

#include "tfw/state.h"

#include <vector>

namespace tfw {

struct LookAnim;
struct Node;

// What a window's build step exposes to builders (animation clock and stamps).
struct BuildContext {
    double now_ms = 0;
    StateStore* state = nullptr;
    uint32_t frame = 0;
    bool anim_live = false;  // some animation has not come to rest: another frame is due
    // The elements of those animations (none known: any may show).
    std::vector<const Node*> moving;
    double input_ms = -1;    // when the window last took a press, release or key (its clock)
    // Animations that change only looks: the window may replay them on the frame's tree.
    std::vector<LookAnim>* looks = nullptr;
    bool look_live = false;  // one of them has not come to rest
};

BuildContext* current_build();

class BuildScope {
  public:
    explicit BuildScope(BuildContext& c);
    ~BuildScope();
    BuildScope(const BuildScope&) = delete;
    BuildScope& operator=(const BuildScope&) = delete;

  private:
    BuildContext* prev_;
};

}  // namespace tfw
