#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// How much of a JSON text a reader that keeps only the start of each list and text needs.
struct JsonTrimLimits {
    // Bytes of a string's text as sent (escapes count as sent), past which the rest is dropped.
    std::size_t string_bytes = 16u << 10;
    // Elements of an array and members of an object, past which the rest is dropped.
    std::size_t items = 1000;
};

// Cuts a JSON text while it comes in, a piece at a time: strings and containers past the limits are
// shortened (a string at a whole character and a whole escape), whitespace between tokens is
// dropped, and what remains is valid JSON whenever the input is. What is not JSON passes through
// for the reader to refuse (what lies past a limit is not looked at); a container still open at the
// end stays open.
class JsonTrim {
  public:
    explicit JsonTrim(JsonTrimLimits limits = {}) : limits_(limits) {}
    // Appends the kept part of `piece` to `out`.
    void feed(std::string_view piece, std::string& out);

  private:
    enum class In : std::uint8_t { Value, String, Escape };
    void put(char b, std::string& out);
    void cut_string(std::string& out);

    JsonTrimLimits limits_;
    // Separators seen in each open container; deeper ones than any reader takes go uncounted.
    std::vector<std::size_t> levels_;
    std::size_t uncounted_ = 0;
    In in_ = In::Value;
    bool keeping_ = true;  // of the string under way
    std::size_t string_bytes_ = 0;
    std::size_t string_start_ = 0;  // in `out`, just after the opening quote
    bool escape_first_ = false;
    int escape_left_ = 0;
    char last_ = 0;  // the last byte kept
    bool space_after_word_ = false;
    // Inside a container past its limit: the nesting below that point, until its closing bracket.
    bool skipping_ = false;
    std::size_t skip_depth_ = 0;
};

}  // namespace tamvex
