/*
 * Looks up typed preferences in a JSON document by key path. Each read overload walks the path
 * through stored and gives the key's fallback when the value is absent or of the wrong type,
 * except the StoredValue one, which returns the bare pointer. Pointers and string views found this
 * way point into the document, so they last only while it stays unchanged.
 */
#include "prefs/keys.h"

#include <algorithm>

namespace tamvex {

// Names a, *, b with fill x give a, x, b; pref_key_text keeps the star and gives a.*.b.
PrefPath pref_path(const PrefKeyPath& path, std::string_view fill) {
    PrefPath out;
    out.reserve(path.size);
    for (std::size_t i = 0; i < path.size; ++i) out.emplace_back(path.names[i] == "*" ? fill : path.names[i]);
    return out;
}

std::string pref_key_text(const PrefKeyPath& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size; ++i) {
        if (i) out += '.';
        out += path.names[i];
    }
    return out;
}

const Json* stored(const Json& doc, const PrefKeyPath& path, std::string_view fill) {
    // An empty path finds nothing rather than the whole document.
    if (path.size == 0) return nullptr;
    const Json* v = &doc;
    for (std::size_t i = 0; i < path.size; ++i) {
        if (!v->is_object()) return nullptr;
        auto it = v->find(path.names[i] == "*" ? fill : path.names[i]);
        if (it == v->end()) return nullptr;
        v = &*it;
    }
    return v;
}

bool read(const Json& doc, const PrefKey<bool>& key, std::string_view fill) {
    const Json* v = stored(doc, key.path, fill);
    return v && v->is_boolean() ? v->get<bool>() : key.fallback;
}

double read(const Json& doc, const PrefKey<double>& key, std::string_view fill) {
    const Json* v = stored(doc, key.path, fill);
    return v && v->is_number() ? v->get<double>() : key.fallback;
}

std::int64_t read(const Json& doc, const PrefKey<std::int64_t>& key, std::string_view fill) {
    const Json* v = stored(doc, key.path, fill);
    if (!v) return key.fallback;
    // Tested first because is_number_integer also holds for unsigned values: 9223372036854775808
    // is capped at 9223372036854775807 instead of turning negative. A float such as 3.0 gives the
    // fallback.
    if (v->is_number_unsigned())
        return std::int64_t(
            std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    return v->is_number_integer() ? v->get<std::int64_t>() : key.fallback;
}

std::string_view read(const Json& doc, const PrefKey<std::string_view>& key, std::string_view fill) {
    const Json* v = stored(doc, key.path, fill);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : key.fallback;
}

// Null means absent; a stored JSON null still gives a valid pointer.
const Json* read(const Json& doc, const PrefKey<StoredValue>& key, std::string_view fill) {
    return stored(doc, key.path, fill);
}

}  // namespace tamvex
