#pragma once

#include <string_view>

namespace tamvex {

// Posts a fixed event code to the diagnostics journal thread; unknown codes and a journal that is
// not running are ignored. Never blocks.
void journal_event(std::string_view code);

}  // namespace tamvex
