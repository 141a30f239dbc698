#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamvex {

// How deep a JSON text from the server may nest before it is refused unread: the readers keep
// values 64 deep, and a reply or an event wraps them in a few levels more. Building a value from
// deeper text can already exhaust the stack (the value library copies members by recursion).
inline constexpr std::size_t kMaxJsonTextDepth = 72;

// Whether the arrays and objects of a JSON text nest no deeper than limit (a scalar 0), counted over
// the bytes outside strings. Text that is not JSON may pass: the parser judges it after.
bool json_text_depth_at_most(std::string_view text, std::size_t limit = kMaxJsonTextDepth);

// Logs (first lines only) a text refused for its nesting; `what` names where it came from.
void note_deep_json_dropped(std::string_view what, std::size_t bytes);
// How many texts were refused for their nesting in this process.
std::uint64_t deep_json_dropped();

}  // namespace tamvex
