#pragma once

// The settings window: a layer over the main window below its title bar, with the navigation
// column on the left and the chosen section's page on the right.

#include "app/layers/layer.h"
#include "app/settings/state.h"
#include "tfw/element.h"
#include "tfw/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

std::optional<tfw::Element> render_settings_window(AppView& app, tfw::Window& window, const Layer& layer);

// The text looks of the settings window's sections that the main window does not show, each with
// the kind of text it shows there (symbols drawn from another font among them): made ahead in idle
// time, a section's first opening loads no font.
std::vector<tfw::TextLook> settings_text_looks();

// The navigation entries in section order: the element id and the label.
struct SettingsNavEntry {
    std::string_view id;
    std::string_view label;
};
const SettingsNavEntry& settings_nav_entry(SettingsSection section);
tfw::Element settings_nav_item(std::string_view id, std::string_view label, bool selected);

// The pages this window draws itself.
tfw::Element render_settings_profile(AppView& app, SettingsState& s);
tfw::Element render_settings_interface(AppView& app, SettingsState& s);
tfw::Element render_settings_market(AppView& app);
tfw::Element render_settings_activity(AppView& app);
tfw::Element render_settings_system(AppView& app, SettingsState& s);
tfw::Element render_settings_tester(AppView& app, SettingsState& s);
tfw::Element render_settings_security(AppView& app, SettingsState& s);
tfw::Element render_voice_settings_page(AppView& app, SettingsState& s);
tfw::Element render_notification_settings_page(AppView& app, SettingsState& s);
tfw::Element render_media_settings_page(AppView& app);
// One sound-pack card: kind 0 interface pack, 1 typing pack; its ids are "pk-" and "pk-play-" with
// kind x 10 + index.
tfw::Element render_sound_pack_picker(AppView& app, std::uint8_t kind, std::size_t index, std::string_view id,
                                      std::string_view title, std::string_view description, bool selected);
tfw::Element render_settings_stickers(AppView& app);
// A section whose page is not built yet.
tfw::Element render_settings_placeholder(std::string_view title);

// One line of the tester section's network figures, from one element of "connections".
std::string metrics_line(const nlohmann::ordered_json& connection);

}  // namespace tamvex::ui
