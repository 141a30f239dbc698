# Turns the emoji table text into a C++ source: cmake -DIN=<tsv> -DOUT=<cpp> -P embed_table.cmake
file(READ "${IN}" content)
string(FIND "${content}" ")tvemoji\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from assets/emoji/emoji_table.tsv by embed_table.cmake. Do not edit.
#include <string_view>

namespace tamvex {
namespace {
constexpr char kEmojiTableText[] = R\"tvemoji(${content})tvemoji\";
}  // namespace

std::string_view builtin_emoji_text() { return {kEmojiTableText, sizeof(kEmojiTableText) - 1}; }
}  // namespace tamvex
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
