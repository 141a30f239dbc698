/*
 * Translates mentions between the stored form "<@tid>" and the written form "@login". A directory
 * is gathered first for one channel, then handed to either direction: resolving scans for tokens
 * and looks up ids, encoding scans for "@" words and looks up logins. Both build a new string from
 * left to right and copy whatever they can't match unchanged. They share one id rule, digits only
 * and at most 24 of them, so a token written by encoding can be read back by resolving.
 */
#include "actions/mention_tokens.h"

#include <QChar>

#include <algorithm>

#include "util/utf8.h"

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

// An empty result means the id is unknown, and the caller then keeps the token as written. The
// signed-in user is tried first, so the own login shows even where the member list lacks it.
std::string_view login_of(std::string_view tid, const MentionDirectory& dir) {
    if (!dir.own_tid.empty() && tid == dir.own_tid) return dir.own_login;
    for (const Member& m : dir.members)
        if (m.tid == tid) return m.login;
    if (dir.dm_partner && dir.dm_partner->tid == tid) return dir.dm_partner->login;
    return {};
}

constexpr std::size_t kMinLogin = 3;
constexpr std::size_t kMaxLogin = 32;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A mention starts a word: no letter, digit, "&", "<", "_" or "@" right before its "@".
bool blocks_mention(std::string_view text, std::size_t at) {
    if (at == 0) return false;
    const unsigned char before = static_cast<unsigned char>(text[at - 1]);
    if (before < 0x80) return is_login_char(static_cast<char>(before)) || before == '&' || before == '<' || before == '@';
    return QChar::isLetterOrNumber(utf8_decode(text, utf8_back_to_lead(text, at)).cp);
}

struct Candidate {
    std::string login;  // lower case
    std::string_view tid;
};

}  // namespace

// The result borrows its strings, members and partner from the arguments, so those must outlive it
// and stay unmodified while it is in use. With no matching server or conversation, only the own id
// and login are filled in.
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
        // Only "<@" is written here; the scan resumes at the "&", so the rest of the role mention
        // is copied as plain text. The malformed case below works the same way, which lets a valid
        // token that starts further inside still be found.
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
    // Logins compare in lower case. The own login is not looked up on its own: the user is found
    // like anyone else, as a member of the server.
    std::vector<Candidate> known;
    auto add = [&](std::string_view login, std::string_view tid) {
        // Only ids a token can carry; anything else would not read back.
        if (login.empty() || tid.empty() || tid.size() > kMaxIdDigits ||
            !std::all_of(tid.begin(), tid.end(), is_ascii_digit))
            return;
        known.push_back({ascii_lower(login), tid});
    };
    for (const Member& m : dir.members) add(m.login, m.tid);
    if (dir.dm_partner) add(dir.dm_partner->login, dir.dm_partner->tid);

    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '`') {
            // A code span runs to the next backtick and stays as written; a lone one is plain text.
            const std::size_t close = text.find('`', pos + 1);
            const std::size_t end = close == std::string_view::npos ? pos + 1 : close + 1;
            out.append(text, pos, end - pos);
            pos = end;
            continue;
        }
        if (c != '@' || blocks_mention(text, pos)) {
            out += c;
            ++pos;
            continue;
        }
        std::size_t run = 0;
        while (pos + 1 + run < text.size() && is_login_char(text[pos + 1 + run])) ++run;
        const std::string_view word = text.substr(pos + 1, run);
        const Candidate* hit = nullptr;
        // The whole run of login characters has to match: a run longer than 32 is left as text,
        // not cut to a shorter login. With a member "bob_1" of id 42, "hi @Bob_1!" gives a run of
        // 5, the key "bob_1" and the output "hi <@42>!".
        if (run >= kMinLogin && run <= kMaxLogin && word != "here" && word != "everyone") {
            const std::string key = ascii_lower(word);
            for (const Candidate& k : known)
                if (k.login == key) {
                    hit = &k;
                    break;
                }
        }
        if (!hit) {
            // Only the "@" is copied; the characters after it go through the loop again as
            // ordinary text.
            out += c;
            ++pos;
            continue;
        }
        out += "<@";
        out += hit->tid;
        out += '>';
        pos += 1 + run;
    }
    return out;
}

}  // namespace tamvex
