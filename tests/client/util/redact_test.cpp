/*
 * Runs a table of texts through redact_secrets and compares each whole result, so the text around
 * a masked token must survive unchanged.
 */
#include "util/redact.h"

#include <gtest/gtest.h>

namespace tamvex {

TEST(RedactSecrets, MasksTokensInAddressesAndHeaders) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A query value ends at "&" or "#": "t=zz#frag" becomes "t=***#frag". In "&at=6" the name is
    // not t, so it stays.
    const Case cases[] = {
        {"https://h/api/vendrimoor/files/a.png?t=abc123", "https://h/api/vendrimoor/files/a.png?t=***"},
        {"wss://h/api/vendrimoor/ws?t=sekret&v=0.2.44-alpha", "wss://h/api/vendrimoor/ws?t=***&v=0.2.44-alpha"},
        {"x?a=1&t=zz#frag", "x?a=1&t=***#frag"},
        {"Authorization: Bearer eyJ.x.y", "Authorization: Bearer ***"},
        {"no secret here", "no secret here"},
        {"ends with ?t=", "ends with ?t="},
        {"at=5 &at=6", "at=5 &at=6"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

}  // namespace tamvex
