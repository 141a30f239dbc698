// Built by the compiler alone (no program): a part of the session that derives from SessionPart
// builds when SessionParts names it, and fails to build when it does not.
#include "app/session/parts.h"

namespace tamvex {

#ifdef UNLISTED_PART
struct ForgottenOfSession : SessionPart<ForgottenOfSession> {
    int cache = 0;
};
using Part = ForgottenOfSession;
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
