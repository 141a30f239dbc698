#pragma once

// The voice stage: what the chat area shows for a voice channel (member cards, stream tiles, the
// control bar), the voice connection popup and the voice-member menu.

#include "prefs/keys.h"
#include "records/voice_member.h"
#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}  // namespace tamvex

namespace tamvex::ui {

// The sizes the stage gives its tiles, from the window's viewport (the stage does not measure itself).
struct StageGrid {
    float content_w = 0;  // W
    int cols = 1;
    float card_w = 0, card_h = 0;
    float focus_h = 0;
    int vertical_lines = 0, horizontal_lines = 0;
};
StageGrid stage_grid(float viewport_w, float viewport_h, bool side_panel, std::size_t tiles);

tfw::Element render_voice_stage(AppView& app, std::int64_t channel_id, float viewport_w, float viewport_h);
// A frame step before the root draws: the open voice channel's stored focus is dropped once it names
// no tile there any more.
void drop_gone_focused_tile(AppView& app);
tfw::Element render_voice_stage(AppView& app, tfw::Window& window, std::int64_t channel_id);
tfw::Element render_voice_controls(AppView& app, std::int64_t channel_id);
tfw::Element render_voice_member_card(AppView& app, std::int64_t channel_id, const VoiceMember& member, float width,
                                      float height, float avatar_size);
tfw::Element render_remote_stream_tile(AppView& app, const Json& stream, float width, float height);
tfw::Element render_own_stream_tile(AppView& app, float width, float height);

// The member's colour when no avatar picture is ready: h = 7, h = h x 31 + each UTF-16 unit.
tfw::Hsla voice_member_tint(std::string_view tid);
// The card's colour: the avatar's own once its 96 x 96 picture is in the cache, else the above.
tfw::Hsla voice_member_card_tint(AppView& app, const UserBrief& user);

// The connection popup's figures.
struct QualityWord {
    std::string_view word;
    tfw::Hsla colour;
};
QualityWord connection_quality(bool connected, bool voice_confirmed, std::optional<std::uint64_t> ping_ms);
// "0:59", "59:59", "1:00:00".
std::string call_duration_text(std::uint64_t seconds);
std::string traffic_estimate_text(const Json& prefs);
// None while the popup is closed or there is no connection; anchored with its bottom-left corner.
std::optional<tfw::Element> render_voice_connection_popup(AppView& app, float anchor_x, float anchor_y,
                                                          float window_w, float window_h);

// Opens the voice-member menu at a point of the window (nothing for an empty tid): the context
// menu's layer, drawn by this view.
void open_voice_user_menu(AppView& app, const UserBrief& member, float x, float y);
// The read rules of the member's preference entries.
float member_gain_pref(const Json& prefs, const PrefKey<double>& key, std::string_view tid);
bool member_muted_pref(const Json& prefs, const PrefKey<bool>& key, std::string_view tid);
std::optional<int> member_limit_pref(const Json& prefs, std::string_view tid);

}  // namespace tamvex::ui
