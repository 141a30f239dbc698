// Random and mutated JSON through every reader: nothing may throw, crash or trip the sanitizers
// this target is built with.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/records/fuzz_reads.h"

namespace tamvex {
namespace {

// Well-formed starting points for the mutations, close to what the readers accept. They mix ids
// given as numbers and as text, records in array form, nulls and odd numbers, so a small change
// often lands next to an edge case. Each must stay valid JSON, since the test parses them with
// exceptions on.
const char* const kSeeds[] = {
    R"({"servers": [{"id": 1, "name": "S", "icon": "", "owner": 42, "role": "admin", "base_perms": 384,
        "my_perms": "6", "channels": [{"id": 10, "server_id": 1, "name": "general", "kind": "text",
        "position": 0, "parent_id": 3, "topic": "t", "readonly": false}],
        "categories": [{"id": 3, "kind": "category", "name": "C"}],
        "members": [{"tid": "42", "login": "bob", "avatar": "a.png", "role": "owner", "display": "Bob",
        "custom_status": "", "roles": [5, 6]}, {"tid": 7, "roles": [6]}],
        "roles": [{"id": 5, "name": "Mod", "color": "#00ff00", "position": 3, "perms": 40, "hoist": true,
        "icon": "", "mentionable": false}, {"id": 6, "position": -1, "perms": "1"}]}],
        "unread": {"10": 3}, "mentions": {"10": 1}, "me_status": "dnd", "default_server": "1"})",
    R"({"messages": [{"id": 5, "channel_id": "10", "author": 42, "login": "bob", "display": " ",
        "avatar": "https://x/a.png", "content": "hi", "attachments": [{"file": "up/a.PNG", "name": "a",
        "ext": "", "size": 12.5, "scan": {"s": "infected"}, "gone": false, "sticker": {}}],
        "created_at": 1, "edited_at": "2", "reply_to": {"id": 4, "author": 7, "display": "", "login": "amy",
        "content": "x", "deleted": true, "att": 0}, "fwd": {"id": "+15", "channel_id": 3, "display": "z"},
        "pinned_at": null, "pinned_by": 9, "reactions": [{"e": "👍", "r": ["42"]}], "mentions": ["*", "&5"]}],
        "has_more": true})",
    R"({"tid": 17, "login": "amy", "display": "Amy", "avatar": "", "custom_status": "", "bio": "b",
        "pronouns": "", "banner": " ", "banner_color": "#fff", "accent": "#123456", "presence": "idle",
        "friend": "incoming", "mutual_servers": [{"id": "7", "name": "N", "icon": null}],
        "mutual_friends": [["100000000000000001", "bob"]], "member": {"joined_at": "42", "roles": [3], "role": "admin"}})",
    R"({"packs": [{"id": 1, "name": "P", "owner": 42, "owner_login": "bob", "owner_display": "", "mine": true,
        "stickers": [{"id": 2, "pack": 1, "file": "s.webp", "emoji": "😀", "w": 64, "h": "64", "size": 9}]}],
        "items": [{"id": 123, "title": "g", "preview": "p", "file": "f", "w": 1, "h": 2.5}]})",
    R"({"dms": [{"id": 1000000001, "user": {"tid": 3}, "last_at": 5}, [1000000002, null, "7"]],
        "hotkey": {"vk": 119, "modifiers": 2, "name": "F8"}, "hk": [120, 0, "F9"],
        "invites": [{"code": "c", "uses": 0, "max_uses": 0, "expires_at": 0, "valid": true,
        "created_at": 5, "inviter": {"tid": 42}}],
        "mutes": {"s1": -1, "k3": 99999999999999, "c10": 1.5e300}, "streams": [{"id": 5}, {"id": -1}]})",
    R"([[1, "n", "i", 42, "owner", [], [], [["42", "l", "a", "admin", "d", "", [1]]], [[1, "r", "", 5, 8]], 0, 1]])",
};

// Random objects take their keys from this list. The readers ignore keys they don't know, so
// invented names would leave most values unread.
const char* const kKeys[] = {
    "id",
    "tid",
    "login",
    "display",
    "avatar",
    "role",
    "roles",
    "servers",
    "members",
    "channels",
    "categories",
    "perms",
    "position",
    "parent_id",
    "base_perms",
    "owner",
    "messages",
    "attachments",
    "file",
    "ext",
    "size",
    "scan",
    "s",
    "gone",
    "sticker",
    "reply_to",
    "fwd",
    "reactions",
    "e",
    "r",
    "mentions",
    "has_more",
    "unread",
    "user",
    "member",
    "mutual_servers",
    "mutual_friends",
    "stickers",
    "mine",
    "vk",
    "modifiers",
    "name",
    "valid",
    "max_uses",
    "expires_at",
    "created_at",
    "inviter",
    "joined_at",
    "att",
    "deleted",
    "content",
};

// Every choice comes from one generator, so a seed fixes the whole sequence of inputs. Adding,
// removing or reordering a call to pick changes everything drawn after it.
class Fuzzer {
  public:
    explicit Fuzzer(std::uint64_t seed) : rng_(seed) {}

    // Gives a number from 0 to n - 1. The argument must be at least 1, because 0 would wrap around
    // and allow the full 64-bit range.
    std::uint64_t pick(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
    }

    Json random_scalar() {
        switch (pick(14)) {
            case 0:
                return nullptr;
            case 1:
                return pick(2) == 0;
            case 2:
                return static_cast<std::int64_t>(rng_());
            case 3:
                return static_cast<std::uint64_t>(rng_());
            case 4:
                // The base lies roughly between -9e18 and 9.4e18 and is scaled by a power of two
                // from -100 to 99. The results run from tiny fractions to numbers far beyond 64
                // bits, and they stay finite.
                return std::ldexp(static_cast<double>(rng_()) - 9e18, static_cast<int>(pick(200)) - 100);
            case 5:
                return static_cast<std::int64_t>(pick(20)) - 10;
            case 6:
                // Too large for a signed 64-bit integer, which tries the range checks of the
                // integer readers.
                return std::numeric_limits<std::uint64_t>::max();
            case 7:
                return std::numeric_limits<std::int64_t>::min();
            case 8:
                return std::to_string(static_cast<std::int64_t>(rng_()));
            case 9:
                // A plus sign and outer spaces, as in " +7 ", are a form the lenient integer rule
                // accepts.
                return std::string(" +") + std::to_string(pick(1000)) + " ";
            case 10:
                return std::string(kKeys[pick(std::size(kKeys))]);
            case 11:
                return std::string("http://127.0.0.1") + std::string(pick(3), '/') + "\u00a0";
            case 12:
                return std::string("\xc2\xa0\xe3\x80\x80", pick(6));  // may cut a code point
            default:
                return "infected";
        }
    }

    // Each level lowers the depth and the last one gives scalars only, so the recursion ends.
    // Above that, one value in three is a scalar, and containers get up to five children. An
    // object can end up smaller, because a key drawn twice overwrites its first value.
    Json random_value(int depth) {
        if (depth <= 0 || pick(3) == 0) return random_scalar();
        const bool object = pick(2) == 0;
        Json v = object ? Json::object() : Json::array();
        const auto n = pick(6);
        for (std::uint64_t i = 0; i < n; ++i) {
            if (object)
                v[kKeys[pick(std::size(kKeys))]] = random_value(depth - 1);
            else
                v.push_back(random_value(depth - 1));
        }
        return v;
    }

    // Replaces one node anywhere in the tree.
    void mutate_tree(Json& v, int depth) {
        // In a container that is not empty the walk goes down three times out of four. It stops at
        // a scalar, an empty container or depth 12, and one time in four right where it is, which
        // may be the root.
        if ((v.is_object() || v.is_array()) && !v.empty() && depth < 12 && pick(4) != 0) {
            auto it = v.begin();
            // Object iterators of this JSON library can't jump by an offset, so the position is
            // reached by advancing. The container is not empty here, which keeps the argument of
            // pick above 0.
            std::advance(it, static_cast<std::ptrdiff_t>(pick(v.size())));
            mutate_tree(*it, depth + 1);
            return;
        }
        v = random_value(3);
    }

    // Makes one to four edits on its own copy. An erase can empty the text, and the loop then
    // stops, since there is no position left to pick.
    std::string mutate_text(std::string s) {
        const auto n = 1 + pick(4);
        for (std::uint64_t k = 0; k < n && !s.empty(); ++k) {
            const auto pos = pick(s.size());
            switch (pick(5)) {
                case 0:
                    s[pos] = static_cast<char>(rng_());
                    break;
                case 1:
                    // Erasing past the end is cut off at the end, so the length needs no check.
                    s.erase(pos, 1 + pick(8));
                    break;
                case 2:
                    // Puts in one of twelve characters that carry meaning in JSON, which breaks or
                    // reshapes the structure more often than a random byte would.
                    s.insert(pos, 1, "{}[]\",:0-.e\\"[pick(12)]);
                    break;
                case 3:
                    // The piece to repeat is a separate copy of up to 39 characters, made before
                    // the insertion moves the text.
                    s.insert(pos, s.substr(pick(s.size()), pick(40)));
                    break;
                default:
                    s.insert(pos, "null");
                    break;
            }
        }
        return s;
    }

  private:
    std::mt19937_64 rng_;
};

TEST(RecordsFuzz, MutatedAndRandomJsonNeverBreaksAReader) {
    set_drop_sink([](std::string_view, std::string_view) {});
    std::uint64_t seed = 20261215;
    // Another seed can be given through the environment to try other inputs or repeat a run. Text
    // without a number gives 0. The number of rounds still depends on the speed of the machine.
    if (const char* env = std::getenv("RECORDS_FUZZ_SEED")) seed = std::strtoull(env, nullptr, 10);
    Fuzzer fz(seed);
    std::vector<Json> seeds;
    for (const char* s : kSeeds) seeds.push_back(Json::parse(s));

    std::uint64_t sink = 0, parsed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int round = 0;
    // At least 2000 rounds however slow the machine, then as many as fit in the time budget.
    for (; round < 40000 && (round < 2000 || std::chrono::steady_clock::now() < deadline); ++round) {
        // A reference into the shared list, so the cases below work on a dump or a copy and leave
        // the seed as it was for later rounds.
        const auto& seed_json = seeds[fz.pick(seeds.size())];
        Json v;
        switch (round % 3) {
            case 0: {  // byte mutation of the text
                const std::string text = fz.mutate_text(seed_json.dump());
                // Most damaged texts may not parse, so exceptions are off and failure shows as a
                // discarded value.
                v = Json::parse(text, nullptr, false);
                // A mutated text may repeat a key, which the two forms need not settle alike.
                read_text_forms(text, v.is_discarded() ? nullptr : &v, false, sink);
                // There is no value to read, so the round ends here without counting as parsed.
                if (v.is_discarded()) continue;
                break;
            }
            case 1:  // node replacement in a seed
                v = seed_json;
                // The replacements are drawn independently, and a later one can fall inside an
                // earlier one or replace it.
                for (int k = 0; k < 3; ++k) fz.mutate_tree(v, 0);
                break;
            default:
                v = fz.random_value(5);
        }
        ++parsed;
        // The first kind of round has already given its own text to the text readers.
        if (round % 3 != 0) {
            // Cut code points become U+FFFD in the text; the value compared is the text's own.
            const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
            // The text is written from a value, so no key repeats in it, and the two forms can be
            // compared in full.
            const Json same = Json::parse(text);
            read_text_forms(text, &same, true, sink);
        }
        try {
            read_everything(v, sink);
        } catch (const std::exception& e) {
            // Ends the test at the first exception and shows its message together with the input.
            FAIL() << "reader threw: " << e.what() << " on " << v.dump();
        }
        // The records' own values are checked too: each seed survives its own subtrees.
        if (v.is_object() && v.contains("servers")) read_everything(v["servers"], sink);
    }
    // Two rounds in three always give a value. With the minimum of 2000 rounds that is 1333, so
    // the limit holds even if no damaged text parses.
    EXPECT_GT(parsed, 1000u);
    RecordProperty("rounds", round);
    // Printing the sum makes it an output of the program, so the reads that feed it can't be
    // dropped as unused.
    std::printf("records fuzz: %d rounds, %llu read (checksum %llu)\n", round,
                static_cast<unsigned long long>(parsed), static_cast<unsigned long long>(sink));
}

}  // namespace
}  // namespace tamvex
