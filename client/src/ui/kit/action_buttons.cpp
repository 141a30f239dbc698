#include "ui/kit/action_buttons.h"

#include "ui/kit/button.h"

namespace tamvex::ui {

using namespace tfw;

Element editor_action_button(std::string_view id, std::string_view icon_name, std::string_view label,
                             bool danger) {
    // 32 px either way: the outlined danger size is medium, its large one is filled.
    return kit::button({.id = id,
                        .look = danger ? kit::Look::Danger : kit::Look::Outline,
                        .size = danger ? kit::Size::Medium : kit::Size::Large,
                        .icon = icon_name,
                        .label = label})
        .fixed();
}

}  // namespace tamvex::ui
