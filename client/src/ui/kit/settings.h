#pragma once

// The controls of the settings pages, the server editor and several dialogs: toggle rows, choice
// chips, plain buttons, section titles, hints, the toggle switch and the frame of a text input.
// They give the look only; the caller attaches the click. The `_indexed` forms differ only in the
// id, "<name>-<index>".

#include "tfw/element.h"

#include <cstdint>
#include <string_view>

namespace tamvex::ui {

tfw::Element settings_toggle_row(std::string_view id, std::string_view title, std::string_view description, bool on);
tfw::Element settings_toggle_row_indexed(std::string_view name, std::uint64_t index, std::string_view title,
                                         std::string_view description, bool on);
tfw::Element settings_chip(std::string_view id, std::string_view label, bool selected);
tfw::Element settings_chip_indexed(std::string_view name, std::uint64_t index, std::string_view label, bool selected);
tfw::Element settings_button(std::string_view id, std::string_view label);
tfw::Element settings_button_indexed(std::string_view name, std::uint64_t index, std::string_view label);
tfw::Element settings_section_title(std::string_view title);
tfw::Element settings_hint(std::string_view text, bool divider);
tfw::Element render_toggle_switch(bool on);
// An empty frame for a text input and what stands beside it.
tfw::Element input_box(bool focused);

}  // namespace tamvex::ui
