/*
 * Checks which texts browser_address accepts as an address to open and which it answers with an
 * empty result.
 */
#include "main/entry.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

TEST(BrowserAddress, LocalFilesScriptsAndRelativeTextsNeverReachTheSystem) {
    struct Case {
        const char* text;
        bool passes;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c", true},
        {"http://example.org", true},
        {"HTTPS://example.org/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/relative/path", false},
        {"example.org", false},
        {"https://", false},
        {"--help", false},
        {"mailto:a@b.c", true},
        {"data:text/html,x", false},
        {"vbscript:x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(browser_address(c.text).has_value(), c.passes) << c.text;
}

}  // namespace
}  // namespace tamvex
