#pragma once
// Small texts of the popups: cache keys, GIF links of a message, one-line previews, sizes in links.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvex::ui {

// "42|7"; "42|" without a number.
std::string pipe_key(std::string_view text, std::optional<std::int64_t> number);
// The GIF ids the words of a message link to, outside code spans: first appearance, no repeats, at most 4.
std::vector<std::string> message_gif_ids(std::string_view text);
// Line feeds become spaces; more than `max` characters are cut to `max` and end in "…".
std::string truncate_one_line(std::string_view text, std::size_t max);
// Width and height written behind the link's last "#" as "<w>x<h>"; 0 for a side it does not give.
std::pair<std::int64_t, std::int64_t> link_fragment_size(std::string_view link);

}  // namespace tamvex::ui
