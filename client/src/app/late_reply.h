#pragma once

// A look-up whose reply lands in a cache: the reply goes to `apply` on the UI thread while the view
// exists. A reply of an earlier session arrives as no result, so the entry only ends its wait.

#include "app/commands.h"

#include <functional>
#include <optional>

namespace tamvex {

using LateReplyStep = std::function<void(AppView&, std::optional<ApiResult>)>;

void run_cache_lookup(AppView& view, IoCall<ApiResult> call, LateReplyStep apply);

}  // namespace tamvex
