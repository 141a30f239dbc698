#include "util/bidi.h"

#include <gtest/gtest.h>

#include <string>

namespace tamvex {
namespace {

// The isolate around a name always closes at its end: a stray closing mark in the name is dropped
// (it would end ours early and free what follows), an isolate the name leaves open is closed.
TEST(Bidi, AnIsolatedNameEndsWhereItsIsolateEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"Боб", "\u2068Боб\u2069"},
        {"", "\u2068\u2069"},
        {"\u202Eevil", "\u2068\u202Eevil\u2069"},
        {"a\u2069\u202Eb", "\u2068a\u202Eb\u2069"},
        {"\u2067a\u2069b\u2069", "\u2068\u2067a\u2069b\u2069"},
        {"\u2066\u2067a", "\u2068\u2066\u2067a\u2069\u2069\u2069"},
        {"\xff", "\u2068\xff\u2069"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(isolated(name), want) << name;
}

}  // namespace
}  // namespace tamvex
