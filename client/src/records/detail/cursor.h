#pragma once

// A pull reader over JSON text: the big replies are read straight into the records without a
// JSON value in between. Grammar and number kinds as the value parser has them; after the first
// fault every call is a no-op and ok() stays false. Nesting is followed with a counter, so no
// depth can exhaust the stack.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/read.h"

namespace tamvex::detail {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

class Cursor {
  public:
    explicit Cursor(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    bool ok() const { return !bad_; }
    // The whole text was one value with only white space after it.
    bool finished();
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    // The kind of the next value (white space skipped); a fault reads as null.
    Kind peek();
    // Each consumes one value of the peeked kind. A string view lasts until the next string.
    std::string_view string() { return string_into(scratch_); }
    Json number();
    bool boolean();
    void null() { literal("null"); }
    // Skips one value; max_depth gets its nesting (a scalar 0).
    void skip(std::size_t* max_depth = nullptr);
    // The text of the value just before the cursor, from start.
    std::string_view since(const char* start) const { return {start, static_cast<std::size_t>(p_ - start)}; }
    const char* position() {
        ws();
        return p_;
    }

    // Containers: enter, then next_* until it gives false (the closing bracket is then consumed).
    void enter();
    bool next_member(bool& first, std::string_view& key);
    bool next_element(bool& first);

  private:
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    void fail() {
        bad_ = true;
        p_ = end_;
    }
    void literal(std::string_view word);
    std::string_view string_into(std::string& buf);
    bool utf8_tail(unsigned char lead);
    bool next(bool& first, char close);

    const char* begin_;
    const char* p_;
    const char* end_;
    bool bad_ = false;
    std::string scratch_;
    std::string key_scratch_;
    std::vector<char> stack_;  // open containers while skipping
};

}  // namespace tamvex::detail
