#include "actions/mention_tokens.h"

#include <algorithm>

namespace tamvex {

namespace {

constexpr std::int64_t kLastServerChannel = 999'999'999;
constexpr std::size_t kMaxIdDigits = 24;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Characters that continue a login; a mention ends before anything else.
bool is_login_char(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string_view login_of(std::string_view tid, const MentionDirectory& dir) {
    if (!dir.own_tid.empty() && tid == dir.own_tid) return dir.own_login;
    for (const Member& m : dir.members)
        if (m.tid == tid) return m.login;
    if (dir.dm_partner && dir.dm_partner->tid == tid) return dir.dm_partner->login;
    return {};
}

struct Candidate {
    std::string_view login;
    std::string_view tid;
};

}  // namespace

MentionDirectory mention_directory(const UserBrief& me, const std::vector<Server>& servers,
                                   const std::vector<Dm>& dms, std::int64_t channel_id) {
    MentionDirectory dir;
    dir.own_tid = me.tid;
    dir.own_login = me.login;
    if (channel_id <= kLastServerChannel) {
        for (const Server& s : servers) {
            const bool holds = std::any_of(s.channels.begin(), s.channels.end(),
                                           [&](const Channel& c) { return c.id == channel_id; });
            if (holds) {
                dir.members = s.members;
                break;
            }
        }
    }
    for (const Dm& d : dms) {
        if (d.id == channel_id) {
            dir.dm_partner = &d.user;
            break;
        }
    }
    return dir;
}

std::string resolve_mention_tokens(std::string_view text, const MentionDirectory& dir) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = text.find("<@", pos);
        if (at == std::string_view::npos) break;
        out.append(text, pos, at - pos);
        const std::size_t inner = at + 2;
        if (inner < text.size() && text[inner] == '&') {
            out += "<@";
            pos = inner;
            continue;
        }
        const std::size_t close = text.find('>', inner);
        const std::string_view id =
            close == std::string_view::npos ? std::string_view{} : text.substr(inner, close - inner);
        const bool is_id =
            !id.empty() && id.size() <= kMaxIdDigits && std::all_of(id.begin(), id.end(), is_ascii_digit);
        if (!is_id) {
            out += "<@";
            pos = inner;
            continue;
        }
        const std::string_view login = login_of(id, dir);
        if (!login.empty()) {
            out += '@';
            out += login;
        } else {
            out.append(text, at, close + 1 - at);
        }
        pos = close + 1;
    }
    out.append(text, pos);
    return out;
}

std::string encode_mention_tokens(std::string_view text, const MentionDirectory& dir) {
    std::vector<Candidate> known;
    auto add = [&](std::string_view login, std::string_view tid) {
        if (login.empty() || login == "everyone" || login == "here") return;
        // Only ids a token can carry; anything else would not read back.
        if (tid.empty() || tid.size() > kMaxIdDigits || !std::all_of(tid.begin(), tid.end(), is_ascii_digit))
            return;
        known.push_back({login, tid});
    };
    add(dir.own_login, dir.own_tid);
    for (const Member& m : dir.members) add(m.login, m.tid);
    if (dir.dm_partner) add(dir.dm_partner->login, dir.dm_partner->tid);
    // The longest login wins, so "@anna_b" is not read as "@anna" followed by "_b".
    std::stable_sort(known.begin(), known.end(),
                     [](const Candidate& a, const Candidate& b) { return a.login.size() > b.login.size(); });

    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = text.find('@', pos);
        if (at == std::string_view::npos) break;
        out.append(text, pos, at - pos);
        pos = at + 1;
        const bool starts_word = at == 0 || (!is_login_char(text[at - 1]) && text[at - 1] != '<');
        const Candidate* hit = nullptr;
        if (starts_word) {
            const std::string_view rest = text.substr(at + 1);
            for (const Candidate& c : known) {
                if (rest.starts_with(c.login) &&
                    (rest.size() == c.login.size() || !is_login_char(rest[c.login.size()]))) {
                    hit = &c;
                    break;
                }
            }
        }
        if (!hit) {
            out += '@';
            continue;
        }
        out += "<@";
        out += hit->tid;
        out += '>';
        pos = at + 1 + hit->login.size();
    }
    out.append(text, pos);
    return out;
}

}  // namespace tamvex
