#include "actions/mention_tokens.h"

#include "client/actions/actions_fixture.h"

namespace tamvex {
namespace {

using namespace tamvex::testing;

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
    const auto unknown = mention_directory(f.me, f.servers, f.dms, 555);
    struct Case {
        const MentionDirectory* dir;
        const char* in;
        const char* out;
    };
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
    const std::string stored = "<@42>, глянь: <@43> и <@1>. @everyone <@&77> <@999> mail@anna.ru";
    const std::string shown = resolve_mention_tokens(stored, channel);
    EXPECT_EQ(shown, "@anna, глянь: @anna_b и @me. @everyone <@&77> <@999> mail@anna.ru");
    EXPECT_EQ(encode_mention_tokens(shown, channel), stored);

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"@anna_bx", "@anna_bx"}, {"@annа", "@annа"},  // Cyrillic "а" at the end: another word
        {"(@anna)", "(<@42>)"},   {"@@anna", "@<@42>"}, {"@", "@"}, {"@petr", "@petr"},  // not in this server
    };
    for (const auto& c : cases) EXPECT_EQ(encode_mention_tokens(c.in, channel), c.out) << c.in;
    const auto dm = mention_directory(f.me, f.servers, f.dms, 1'000'000'001);
    EXPECT_EQ(encode_mention_tokens("@petr", dm), "<@123>");
}

}  // namespace
}  // namespace tamvex
