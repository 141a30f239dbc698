// Built by the compiler alone (no program): a part of the session that derives from SessionPart
// builds when SessionParts names it, and fails to build when it does not, whatever it is named.
#include "app/session/parts.h"

namespace tamvex {

#ifdef UNLISTED_PART
struct ForgottenOfSession : SessionPart<ForgottenOfSession> {
    int cache = 0;
};
using Part = ForgottenOfSession;
#elif defined(UNLISTED_ACCOUNT_STATE)
// Marked as one account's by its base alone: the name says nothing of it.
struct AccountDrafts : SessionPart<AccountDrafts> {
    int cache = 0;
};
using Part = AccountDrafts;
#else
struct EmbedsOfSession : SessionPart<EmbedsOfSession> {
    int cache = 0;
};
using Part = EmbedsOfSession;
#endif

int made_anew() {
    Part part{.cache = 1};
    part = Part{};
    return part.cache;
}

}  // namespace tamvex
