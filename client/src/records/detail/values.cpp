/*
 * Turns loosely typed JSON values into ids, integers, kinds and error messages, and counts dropped
 * elements. The lenient readers wrap a value in detail::ValueSrc and leave the rules to the detail
 * functions, while strict_i64 looks at the stored number itself. note_dropped hands an error
 * message to the current sink. The sink and the drop count are process-wide atomics, so several
 * threads may use them without a lock.
 */
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <QString>

#include "records/detail/reader.h"
#include "records/read.h"
#include "records/json_values.h"
#include "util/utf8.h"

namespace tamvex {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

void default_sink(std::string_view what, std::string_view why) {
    std::fprintf(stderr, "records: dropped an unreadable %.*s: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(why.size()), why.data());
}

// Starts with a callable sink and is never set to null, so note_dropped can call it unchecked.
std::atomic<DropSink> g_sink{&default_sink};
std::atomic<std::uint64_t> g_dropped{0};
// A hostile reply may hold millions of bad elements: only the first ones reach the log.
constexpr std::uint64_t kLoggedDrops = 50;

}  // namespace

std::string lenient_id(const Json& v) {
    detail::ValueSrc src(v);
    return detail::id_value(src);
}

// Zero stands for both a real 0 and an unusable value; optional_lenient_int tells them apart.
std::int64_t lenient_int(const Json& v) {
    return optional_lenient_int(v).value_or(0);
}

std::optional<std::int64_t> optional_lenient_int(const Json& v) {
    detail::ValueSrc src(v);
    return detail::number_value(src);
}

std::optional<std::int64_t> strict_i64(const Json& v) {
    // get_ptr to the signed integer also answers for unsigned values: ask the kind first.
    if (v.type() == Json::value_t::number_integer) return *v.get_ptr<const Json::number_integer_t*>();
    // Null for floats and texts, which therefore end in nullopt. An unsigned value of 2^63 or more
    // also gives none here, where json_i64 would saturate it.
    if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) {
        if (*u <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

// Walks with its own stack, so deep nesting cannot exhaust the call stack. The root is at depth 0
// and scalars are not counted: [[1]] passes limit 2 but fails limit 1, because the inner array is
// met at depth 1.
bool json_depth_at_most(const Json& v, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> stack{{&v, 0}};
    while (!stack.empty()) {
        // Copied, not referenced, since pop_back destroys the entry.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        if (depth >= limit) return false;
        if (const auto* arr = node->get_ptr<const Json::array_t*>())
            for (const Json& child : *arr) stack.emplace_back(&child, depth + 1);
        else
            for (const auto& kv : *node->get_ptr<const Json::object_t*>())
                stack.emplace_back(&kv.second, depth + 1);
    }
    return true;
}

std::string_view trim_ws(std::string_view s) {
    return trim_unicode(s);
}

std::string to_lower_unicode(std::string_view s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Beyond ASCII the case rules need Unicode tables; the byte length may change, and malformed
    // UTF-8 comes back as replacement characters.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

void set_drop_sink(DropSink sink) {
    g_sink.store(sink ? sink : &default_sink);
}

std::uint64_t dropped_elements() {
    return g_dropped.load(std::memory_order_relaxed);
}

namespace detail {

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return "boolean";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "null";
}

Kind kind_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return Kind::Boolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return Kind::Number;
        case Json::value_t::string:
            return Kind::String;
        case Json::value_t::array:
            return Kind::Array;
        case Json::value_t::object:
            return Kind::Object;
        // Takes in null, and also binary and discarded values, which have no Kind of their own.
        default:
            return Kind::Null;
    }
}

ReadError type_error(Kind found, std::string_view expected) {
    std::string m = "invalid type: ";
    m += kind_name(found);
    m += ", expected ";
    m += expected;
    return {std::move(m)};
}

ReadError length_error(std::size_t found, std::size_t fields, std::string_view description) {
    return {"invalid length " + std::to_string(found) + ", expected fewer elements in array (" +
            std::string(description) + " with " + std::to_string(fields) + " elements)"};
}

void note_dropped(std::string_view what, const ReadError& why) {
    // fetch_add gives the count before this drop, so 0 to 49 reach the sink and the 51st drop is
    // only counted. Changing the sink does not restart the count.
    const auto n = g_dropped.fetch_add(1, std::memory_order_relaxed);
    if (n < kLoggedDrops) g_sink.load()(what, why.message);
}

}  // namespace detail

}  // namespace tamvex
