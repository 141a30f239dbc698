#pragma once

// Texts from outside (names, addresses) set beside our own: their direction marks must not reach
// the text around them, nor disguise what they are.

#include <string>
#include <string_view>

namespace tamvex {

// True for the Unicode bidi formatting characters (marks, embeddings, overrides, isolates).
bool is_bidi_control(char32_t c);

// A name wrapped in a first-strong isolate, so its own direction marks (a U+202E override) end
// with it. Its isolates are balanced first: a stray U+2069 in the name would close ours early.
std::string isolated(std::string_view name);

// An address as a link draws it: every bidi control percent-encoded, as opening it sends it, so
// an override cannot make the shown address read other than the opened one.
std::string shown_link(std::string_view url);

}  // namespace tamvex
