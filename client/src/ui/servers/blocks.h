#pragma once

// The pieces every server dialog is made of: labelled fields, hint lines, text links, check boxes,
// monospace examples, the invite preview placeholder and the two kinds of option card. None of them
// attaches a click of its own but the channel-kind card.

#include "tfw/element.h"

#include <string>
#include <string_view>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element srv_labeled_field(std::string_view caption, tfw::Element child);
tfw::Element srv_dialog_hint(std::string_view text);
tfw::Element srv_dialog_body(std::string text);
tfw::Element srv_pill_button(std::string_view id, std::string_view label);
tfw::Element srv_checkbox(bool checked);
tfw::Element srv_mono_example(std::string_view text);
// The bordered preview card with its accent (or, failed, red) stripe on the left.
tfw::Element render_chevron(bool failed);
tfw::Element invite_preview_skeleton();

tfw::Element render_add_server_option(std::string_view id, std::string_view icon_name, std::string_view title,
                                      std::string_view subtitle);
// Selected when `current` is `kind`; a click switches the create-channel dialog to `kind`.
tfw::Element render_channel_kind_option(std::string_view current, AppView& app, std::string_view kind,
                                        std::string_view icon_name, std::string_view title,
                                        std::string_view description);

}  // namespace tamvex::ui
