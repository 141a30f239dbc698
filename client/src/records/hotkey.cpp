/*
 * Reads a hotkey from JSON, either an object with named keys or an array holding key code,
 * modifiers and name in that order. hotkey_from_json picks the form and hands the values to
 * read_u32 and read_name, which fill their output on success and the error on failure. The first
 * failure ends the read, so a half-filled hotkey is not returned.
 */
#include "records/hotkey.h"

#include <limits>

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

bool read_u32(const Json& v, std::uint32_t& out, ReadError& e) {
    const auto* u = v.get_ptr<const Json::number_unsigned_t*>();
    if (u && *u <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(*u);
        return true;
    }
    // A non-negative number built from a signed type is stored as signed, so it needs its own
    // range test. 4294967296, -1 and 3.0 all end in the type error below.
    if (v.type() == Json::value_t::number_integer) {
        const auto i = *v.get_ptr<const Json::number_integer_t*>();
        if (i >= 0 && i <= std::numeric_limits<std::uint32_t>::max()) {
            out = static_cast<std::uint32_t>(i);
            return true;
        }
    }
    e = type_error(v, "u32");
    return false;
}

bool read_name(const Json& v, std::string& out, ReadError& e) {
    if (const auto* s = v.get_ptr<const Json::string_t*>()) {
        out = *s;
        return true;
    }
    e = type_error(v, "a string");
    return false;
}

}  // namespace

ReadResult<Hotkey> hotkey_from_json(const Json& v) {
    Hotkey h;
    ReadError e;
    if (const auto* obj = v.get_ptr<const Json::object_t*>()) {
        bool seen[3] = {false, false, false};
        for (const auto& [key, value] : *obj) {
            // Stays true for an unknown key, which is thereby ignored.
            bool ok = true;
            if (key == "vk") {
                ok = read_u32(value, h.vk, e);
                seen[0] = true;
            } else if (key == "modifiers") {
                ok = read_u32(value, h.modifiers, e);
                seen[1] = true;
            } else if (key == "name") {
                ok = read_name(value, h.name, e);
                seen[2] = true;
            }
            if (!ok) return std::unexpected(std::move(e));
        }
        static constexpr const char* kKeys[3] = {"vk", "modifiers", "name"};
        // The order of kKeys matches the indexes of seen; the first absent key in this order is
        // the one named.
        for (int k = 0; k < 3; ++k)
            if (!seen[k]) return std::unexpected(ReadError{std::string("missing field `") + kKeys[k] + "`"});
        return h;
    }
    if (const auto* arr = v.get_ptr<const Json::array_t*>()) {
        if (arr->size() != 3)
            return std::unexpected(ReadError{"invalid length " + std::to_string(arr->size()) +
                                             ", expected struct Hotkey with 3 elements"});
        // The size test above makes these indexes valid, and || stops at the first failure, so e
        // describes that one.
        if (!read_u32((*arr)[0], h.vk, e) || !read_u32((*arr)[1], h.modifiers, e) ||
            !read_name((*arr)[2], h.name, e))
            return std::unexpected(std::move(e));
        return h;
    }
    return std::unexpected(type_error(v, "struct Hotkey"));
}

}  // namespace tamvex
