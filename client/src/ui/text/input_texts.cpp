/*
 * Supplies the placeholders of the text inputs, keeps one search query per picker tab and works
 * out the composer's animation time from the preferences. Names from outside are isolated before
 * they join a placeholder.
 */
#include "ui/text/input_texts.h"

#include "prefs/keys.h"
#include "util/bidi.h"

#include <algorithm>

namespace tamvex::ui {

std::string_view picker_search_placeholder(std::uint8_t tab) {
    switch (tab) {
        case 0:
            return "Искать в GIPHY";
        case 1:
            return "Найти стикер (эмодзи или название)";
        case 2:
            return "Найти эмодзи";
        default:
            return {};
    }
}

std::string composer_placeholder(ComposerTarget target, std::string_view name) {
    switch (target) {
        case ComposerTarget::ServerChannel:
            return "Написать в #" + isolated(name);
        case ComposerTarget::DirectMessage:
            return "Написать @" + isolated(name);
        case ComposerTarget::None:
            break;
    }
    return "Сообщение";
}

std::optional<std::string> PickerQueries::switch_to(std::uint8_t tab, std::string_view shown) {
    if (tab == current || tab >= saved.size()) return std::nullopt;
    // Must run before current changes, or the text would land under the new tab. A current outside
    // the array saves nothing.
    if (current < saved.size()) saved[current] = std::string(shown);
    current = tab;
    return saved[tab];
}

std::uint32_t composer_animation_ms(const Json& prefs, bool reduced_motion) {
    if (reduced_motion || !read(prefs, pref::kAnimations)) return 0;
    // Speeds 0.5, 1 and 2 give 45, 90 and 180 ms; fractions are cut, so 1.25 gives 112.
    return static_cast<std::uint32_t>(std::clamp(read(prefs, pref::kAnimSpeed), 0.5, 2.0) * 90.0);
}

}  // namespace tamvex::ui
