#include "srv/invites.h"

#include <string>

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

std::vector<Json> select_own_reusable_invites(std::vector<Json> invites, std::string_view me_tid,
                                              std::int64_t now_ms) {
    std::vector<Json> out;
    for (Json& inv : invites) {
        if (!inv.is_object()) continue;
        std::string inviter;
        if (auto it = inv.find("inviter"); it != inv.end() && it->is_object()) {
            if (auto tid = it->find("tid"); tid != it->end()) inviter = json_to_text(*tid);
        }
        if (inviter != me_tid) continue;
        auto valid = inv.find("valid");
        if (valid == inv.end() || !valid->is_boolean() || !*valid->get_ptr<const Json::boolean_t*>())
            continue;
        if (!invite_is_reusable(inv, now_ms)) continue;
        out.push_back(std::move(inv));
    }
    return out;
}

}  // namespace tamvex
