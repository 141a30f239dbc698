#pragma once
// Local dates and times of millisecond timestamps, in Russian. A timestamp the calendar cannot
// hold gives an empty text (and day key 0).

#include <cstdint>
#include <string>

namespace tamvex::ui {

// "09:05".
std::string format_time_hm(std::int64_t ms);
// "5 марта" in the current year, "31 декабря 2023" in any other.
std::string format_date_short(std::int64_t ms);
std::string format_date_short(std::int64_t ms, std::int64_t now_ms);
// "5 марта 2024 г."; values between 0 and 10^11 (exclusive) are seconds.
std::string format_date_full(std::int64_t ms_or_s);
// Local year * 1000 + day of the year: equal exactly on the same local day, ordered by day.
std::int64_t local_day_key(std::int64_t ms);

}  // namespace tamvex::ui
