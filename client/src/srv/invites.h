#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_values.h"

namespace tamvex {

// Whether an existing invite may be handed out again: still valid, without a use limit, and not
// expiring within a day of now. A value that is not an object counts as reusable.
bool invite_is_reusable(const Json& invite, std::int64_t now_ms);

// The invites of the list that the signed-in user made and that can still be handed out.
// Takes the list by value and moves the kept invites out: copying a hostile value could recurse too deep.
std::vector<Json> select_own_reusable_invites(std::vector<Json> invites, std::string_view me_tid,
                                              std::int64_t now_ms);

// "истекло", "12 мин", "5 ч", "3 дня" for the milliseconds left.
std::string format_time_left(std::int64_t ms);

// "бессрочная" or "действует ещё 7 дней", then " · осталось 3 из 5 входов" for a use limit.
std::string invite_status_text(const Json& invite, std::int64_t now_ms);
std::string invite_status_text(const Json& invite);

// The code inside a pasted link or bare code: ASCII letters and digits of the last path piece, at most
// 32; empty when there is none.
std::string invite_code_from_link(std::string_view text);

// The address a code is shared as: the server address, "/vendrimoor/invite/" and the code.
std::string invite_link(std::string_view base, std::string_view code);

// The form encoding of a path piece: letters, digits and "*-._" stay, a space is "+", the rest "%XX".
std::string form_encode(std::string_view text);

// The Russian word for a count: `one` for 1, 21..; `few` for 2-4, 22..; `many` otherwise.
std::string_view plural_ru(std::int64_t n, std::string_view one, std::string_view few, std::string_view many);

}  // namespace tamvex
