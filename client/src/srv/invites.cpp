#include "srv/invites.h"

#include <nlohmann/json.hpp>

namespace tamvex {

bool invite_is_reusable(const Json& invite, std::int64_t now_ms) {
    if (!invite.is_object()) return true;
    if (auto it = invite.find("valid");
        it != invite.end() && it->is_boolean() && !*it->get_ptr<const Json::boolean_t*>())
        return false;
    if (auto it = invite.find("max_uses"); it != invite.end()) {
        if (auto n = json_i64(*it); n && *n != 0) return false;
    }
    if (auto it = invite.find("expires_at"); it != invite.end()) {
        if (auto n = json_i64(*it); n && *n > 0) {
            // Wide arithmetic: a far-off expiry or an odd clock must not wrap around.
            if (static_cast<__int128>(*n) - now_ms <= 86'400'000) return false;
        }
    }
    return true;
}

}  // namespace tamvex
