#pragma once

// The modal dialogs of the main window, each drawn through the kit's modal frame while its layer
// is open: the confirmation, the forward dialog, the voice mixer, the stream picker.

#include "app/layers/layer.h"
#include "tfw/element.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

std::optional<tfw::Element> render_confirm_frame(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_forward_dialog(AppView& app, tfw::Window& window, const Layer& layer);

std::optional<tfw::Element> render_voice_mixer(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_lightbox(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_stream_picker(AppView& app, tfw::Window& window, const Layer& layer);

// The mixer's reading of a member's "volume" entry: the gain as a percentage clamped to 0..200
// (100 when missing), and the own mute (false unless a boolean true).
std::int32_t mixer_percent(const nlohmann::ordered_json& prefs, const std::string& user_id);
bool mixer_muted(const nlohmann::ordered_json& prefs, const std::string& user_id);

// The lightbox's picture request in device pixels for a viewport in logical pixels: the box inside
// the backdrop's padding (at least 120 x 120) times the scale clamped to 1..2.
struct LightboxRequest {
    float box_w = 0, box_h = 0, scale = 1;
    std::uint32_t w = 0, h = 0;
};
LightboxRequest lightbox_request(float viewport_w, float viewport_h, float scale);
// The last path segment of an address without its query: the image menu's file name.
std::string lightbox_file_name(std::string_view url);

// "Переслать 2 сообщения": the title for n messages by the Russian plural rule.
std::string forward_dialog_title(std::size_t n);
// The preview of the first message: one line, at most 140 characters and "…"; "вложение" for a
// blank text with attachments.
std::string forward_preview_text(std::string_view text, bool has_attachments);

}  // namespace tamvex::ui
