#pragma once

// The record procedure shared by the readers: object form by key, array form by position.
// Only the records' own .cpp files include this.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/read.h"

namespace tamvex::detail {

ReadError type_error(const Json& found, std::string_view expected);
ReadError length_error(std::size_t found, std::size_t fields, std::string_view description);
void note_dropped(std::string_view what, const ReadError& why);

template <class R>
struct Field {
    std::string_view key;
    bool (*read)(const Json& v, R& out, ReadError& err);
};

template <class R, std::size_t N>
ReadResult<R> read_record(const Json& v, const std::array<Field<R>, N>& fields,
                          std::string_view description) {
    R out{};
    ReadError err;
    if (const auto* obj = v.get_ptr<const Json::object_t*>()) {
        for (const auto& [key, value] : *obj) {
            for (const auto& f : fields) {
                if (f.key.size() == key.size() && f.key == key) {
                    if (!f.read(value, out, err)) return std::unexpected(std::move(err));
                    break;
                }
            }
        }
        return out;
    }
    if (v.is_array()) {
        const auto& arr = *v.get_ptr<const Json::array_t*>();
        const std::size_t n = arr.size() < N ? arr.size() : N;
        for (std::size_t i = 0; i < n; ++i)
            if (!fields[i].read(arr[i], out, err)) return std::unexpected(std::move(err));
        if (arr.size() > N) return std::unexpected(length_error(arr.size(), N, description));
        return out;
    }
    return std::unexpected(type_error(v, description));
}

// A list that stands directly in a reply: only an array. An element that fails is dropped and
// logged; the rest of the list stands.
template <class T, class ReadElem>
ReadResult<std::vector<T>> read_list(const Json& v, ReadElem read_elem, std::string_view what) {
    if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
    const auto& arr = *v.get_ptr<const Json::array_t*>();
    std::vector<T> out;
    out.reserve(arr.size());
    for (const auto& e : arr) {
        auto r = read_elem(e);
        if (r)
            out.push_back(std::move(*r));
        else
            note_dropped(what, r.error());
    }
    return out;
}

// A list inside a record: null reads as empty, otherwise as a list reader.
template <class T, class ReadElem>
ReadResult<std::vector<T>> read_list_or_null(const Json& v, ReadElem read_elem, std::string_view what) {
    if (v.is_null()) return std::vector<T>{};
    return read_list<T>(v, read_elem, what);
}

// Moves a reader's result into a field, or its failure into err.
template <class T>
bool take(ReadResult<T>&& r, T& field, ReadError& err) {
    if (!r) {
        err = std::move(r.error());
        return false;
    }
    field = std::move(*r);
    return true;
}

template <class T, class ReadElem>
bool read_list_field(const Json& v, std::vector<T>& out, ReadError& err, ReadElem read_elem,
                     std::string_view what) {
    return take(read_list_or_null<T>(v, read_elem, what), out, err);
}

ReadResult<std::int64_t> read_strict_id(const Json& v);
bool read_ids_field(const Json& v, std::vector<std::int64_t>& out, ReadError& err);

// Null as empty: a string or null, anything else fails.
inline bool read_text(const Json& v, std::string& out, ReadError& err) {
    if (const auto* s = v.get_ptr<const Json::string_t*>()) {
        out = *s;
        return true;
    }
    if (v.is_null()) {
        out.clear();
        return true;
    }
    err = type_error(v, "a string");
    return false;
}

// Null as false: true, false or null, anything else fails.
inline bool read_flag(const Json& v, bool& out, ReadError& err) {
    if (const auto* b = v.get_ptr<const Json::boolean_t*>()) {
        out = *b;
        return true;
    }
    if (v.is_null()) {
        out = false;
        return true;
    }
    err = type_error(v, "a boolean");
    return false;
}

// Field readers named by value rule, for the tables of the records.
template <class R, auto M>
bool text(const Json& v, R& r, ReadError& e) {
    return read_text(v, r.*M, e);
}
template <class R, auto M>
bool flag(const Json& v, R& r, ReadError& e) {
    return read_flag(v, r.*M, e);
}
template <class R, auto M>
bool id_text(const Json& v, R& r, ReadError&) {
    r.*M = lenient_id(v);
    return true;
}
template <class R, auto M>
bool integer(const Json& v, R& r, ReadError&) {
    r.*M = lenient_int(v);
    return true;
}
template <class R, auto M>
bool opt_integer(const Json& v, R& r, ReadError&) {
    r.*M = optional_lenient_int(v);
    return true;
}
template <class R, auto M>
bool ids(const Json& v, R& r, ReadError& e) {
    return read_ids_field(v, r.*M, e);
}

}  // namespace tamvex::detail
