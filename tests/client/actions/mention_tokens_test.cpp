/*
 * Checks the two directions of mention handling: resolve_mention_tokens turns stored "<@id>"
 * tokens into "@login" for display, and encode_mention_tokens turns typed names back into tokens.
 * Both work from a directory that mention_directory builds for one channel or direct message, so
 * the same text can give different results in different places. Text that matches no known user,
 * or that breaks the token or name rules, passes through unchanged.
 */
#include "actions/mention_tokens.h"

#include "client/actions/actions_fixture.h"

namespace tamvex {
namespace {

using namespace tamvex::testing;

// One server with three members, one of them without a login, and one direct message with petr.
// Tests change these lists before building a directory from them.
struct Fixture {
    UserBrief me{"1", "me", "", "", ""};
    std::vector<Server> servers;
    std::vector<Dm> dms;
    Fixture() {
        servers.push_back(
            one_server({Member{.tid = "42", .login = "anna"}, Member{.tid = "43", .login = "anna_b"},
                        Member{.tid = "44", .login = ""}}));
        dms.push_back(Dm{.id = 1'000'000'001, .user = UserBrief{"123", "petr", "", "Пётр", ""}});
    }
};

TEST(MentionTokens, Resolve) {
    Fixture f;
    const auto dm = mention_directory(f.me, f.servers, f.dms, 1'000'000'001);
    const auto channel = mention_directory(f.me, f.servers, f.dms, 100);
    // No server or direct message has id 555, yet the directory still knows the own user, so
    // "<@1>" resolves there.
    const auto unknown = mention_directory(f.me, f.servers, f.dms, 555);
    struct Case {
        const MentionDirectory* dir;
        const char* in;
        const char* out;
    };
    // A failed token start is copied as text and scanning goes on behind it: in "<@<@42>>" the
    // outer "<@" stays and the inner token becomes "@anna".
    const Case cases[] = {
        {&dm, "hi <@123>!", "hi @petr!"},
        {&channel, "hi <@123>!", "hi <@123>!"},
        {&channel, "<@42> и <@43>, <@1>", "@anna и @anna_b, @me"},
        {&channel, "<@44>", "<@44>"},  // found, but without a login
        {&channel, "<@&77> <@12ab> <@> <@42", "<@&77> <@12ab> <@> <@42"},
        {&channel, "<@1234567890123456789012345>", "<@1234567890123456789012345>"},
        {&channel, "текст <@<@42>> ещё", "текст <@@anna> ещё"},
        {&unknown, "<@1>", "@me"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_mention_tokens(c.in, *c.dir), c.out) << c.in;
}

TEST(MentionTokens, EncodeRoundTripsAnEdit) {
    Fixture f;
    const auto channel = mention_directory(f.me, f.servers, f.dms, 100);
    // Editing shows the resolved text and saves the encoded one, so an untouched message has to
    // come back byte for byte. Tokens with no known user stay raw in between, and the "@" inside
    // the mail address starts no mention because a letter stands before it.
    const std::string stored = "<@42>, глянь: <@43>. @everyone <@&77> <@999> mail@anna.ru";
    const std::string shown = resolve_mention_tokens(stored, channel);
    EXPECT_EQ(shown, "@anna, глянь: @anna_b. @everyone <@&77> <@999> mail@anna.ru");
    EXPECT_EQ(encode_mention_tokens(shown, channel), stored);
}

TEST(MentionTokens, EncodeFollowsTheTypedMentionRules) {
    Fixture f;
    // These logins sit on the edges of the rules: mixed case, a reserved word, two characters, and
    // 33 and 32 characters. The two-character and the 33-character login never encode, even though
    // both belong to members.
    f.servers[0].members.push_back(Member{.tid = "45", .login = "Boris"});
    f.servers[0].members.push_back(Member{.tid = "46", .login = "here"});
    f.servers[0].members.push_back(Member{.tid = "47", .login = "ab"});
    f.servers[0].members.push_back(Member{.tid = "48", .login = std::string(33, 'x')});
    f.servers[0].members.push_back(Member{.tid = "49", .login = std::string(32, 'y')});
    f.servers[0].members.push_back(Member{.tid = "1", .login = "me_in_server"});
    f.me.login = "myself";
    const auto channel = mention_directory(f.me, f.servers, f.dms, 100);
    const auto dm = mention_directory(f.me, f.servers, f.dms, 1'000'000'001);
    const std::string y32 = "@" + std::string(32, 'y'), x33 = "@" + std::string(33, 'x');
    struct Case {
        const MentionDirectory* dir;
        std::string in;
        std::string out;
    };
    // The whole word after "@" is compared, so "@anna_bx" does not match anna_b. What stands
    // before the "@" counts too: a letter of any script, a digit, "_", "&", "<" or another "@"
    // blocks the mention, while a dash, a quote mark or a bracket allows it. Text in a closed code
    // span or block is left alone, but a lone backtick opens no code.
    const Case cases[] = {
        {&channel, "(@anna)", "(<@42>)"},
        {&channel, "@anna_bx", "@anna_bx"},
        {&channel, "@annа", "@annа"},  // Cyrillic "а" at the end: another word
        {&channel, "@ANNA и @boris", "<@42> и <@45>"},
        {&channel, "@@anna", "@@anna"},
        {&channel, "x@anna _@anna &@anna <@anna 9@anna ж@anna", "x@anna _@anna &@anna <@anna 9@anna ж@anna"},
        {&channel, "—@anna «@anna»", "—<@42> «<@42>»"},
        {&channel, "`@anna` @anna `code @anna_b", "`@anna` <@42> `code <@43>"},
        {&channel, "```\n@anna\n``` @anna", "```\n@anna\n``` <@42>"},
        {&channel, "@here @everyone @ab", "@here @everyone @ab"},
        {&channel, y32 + " " + x33, "<@49> " + x33},
        {&channel, "@", "@"},
        {&channel, "@petr", "@petr"},  // not in this server
        {&channel, "@me_in_server @myself", "<@1> @myself"},  // the own user as a member, by that login
        {&dm, "@petr @myself @anna", "<@123> @myself @anna"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_mention_tokens(c.in, *c.dir), c.out) << c.in;
}

// A server may send any text as a user's id: only ids a token can carry, and read back, encode; a
// name of any other stays as typed.
TEST(MentionTokens, EncodeLeavesANameWhoseIdNoTokenCarries) {
    // Twenty sevens exceed the range of a 64-bit integer and still make the round trip, so ids
    // have to be handled as text; 25 digits are too long for a token.
    const std::string digits20(20, '7'), digits25(25, '7');
    struct Case {
        std::string tid;
        bool encodes;
    };
    const Case cases[] = {
        {"100000000000000002", true},
        {digits20, true},
        {digits25, false},
        {"", false},
        {"id42", false},
        {"12a", false},
        {"-5", false},
        {" 42", false},
        {"4>2", false},
        {"<@42>", false},
        {"٤٢", false},  // Arabic-Indic digits
    };
    for (const Case& c : cases) {
        Fixture f;
        // The same id is given to a server member and to the direct message partner, so both
        // sources of names are put to the test.
        f.servers[0].members = {Member{.tid = c.tid, .login = "odd"}};
        f.dms[0].user = UserBrief{c.tid, "odd_dm", "", "", ""};
        const auto channel = mention_directory(f.me, f.servers, f.dms, 100);
        const auto dm = mention_directory(f.me, f.servers, f.dms, 1'000'000'001);
        const std::string token = "<@" + c.tid + ">";
        EXPECT_EQ(encode_mention_tokens("hi @odd", channel), c.encodes ? "hi " + token : "hi @odd") << c.tid;
        EXPECT_EQ(encode_mention_tokens("@odd_dm", dm), c.encodes ? token : "@odd_dm") << c.tid;
        if (c.encodes) {
            EXPECT_EQ(resolve_mention_tokens(token, channel), "@odd") << c.tid;
        }
    }
}

}  // namespace
}  // namespace tamvex
