#pragma once

// User mentions are stored in message text as "<@tid>" and written in the composer as "@login".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/state.h"
#include "records/user.h"

namespace tamvex {

// Who a message's mentions can name: the signed-in user, the members of the channel's server and
// the partner of a direct-message channel.
struct MentionDirectory {
    std::string_view own_tid;
    std::string_view own_login;
    std::span<const Member> members;
    const UserBrief* dm_partner = nullptr;
};

// The directory of one channel: its server's members when the id is a server channel the client
// holds, the partner when a direct-message conversation has that id.
MentionDirectory mention_directory(const UserBrief& me, const std::vector<Server>& servers,
                                   const std::vector<Dm>& dms, std::int64_t channel_id);

// "<@tid>" tokens become "@login"; unknown ids, role mentions and malformed tokens stay as written.
std::string resolve_mention_tokens(std::string_view text, const MentionDirectory& directory);

// "@login" of a member of the channel's server (or of the direct-message partner), the login
// compared in lower case, becomes "<@tid>"; code spans between backticks, "@everyone", "@here" and
// an "@" right after a letter, digit, "&", "<", "_" or "@" stay as written.
std::string encode_mention_tokens(std::string_view text, const MentionDirectory& directory);

}  // namespace tamvex
