#pragma once

#include "prefs/prefs.h"

namespace tamvex {

// Cuts the lists of a document read from the server to what the client itself ever writes into them:
// the Do-not-disturb exceptions to their last 50, the recent emoji and stickers to their first 36 and
// 16. Everything else stays as it came.
void cap_read_prefs(Json& doc);

}  // namespace tamvex
