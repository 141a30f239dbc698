/*
 * Formats millisecond timestamps as Russian local dates and times. Each formatter goes through
 * local_tm, which yields nothing for a time the calendar cannot hold, and the caller then returns
 * its empty value.
 */
#include "ui/text/dates.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

namespace tamvex::ui {

namespace {

constexpr const char* kMonths[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                     "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// Rounds down where plain division rounds towards zero: -1 ms falls into second -1, not 0, so
// times before 1970 get the right second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::optional<std::tm> local_tm(std::int64_t ms) {
    const std::int64_t secs = floor_div(ms, 1000);
    // time_t may be narrower than 64 bits; an unchecked cast could change the value.
    if (secs < std::numeric_limits<std::time_t>::min() || secs > std::numeric_limits<std::time_t>::max())
        return std::nullopt;
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

std::string day_month(const std::tm& tm) {
    return std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon];
}

std::string year_of(const std::tm& tm) {
    return std::to_string(static_cast<std::int64_t>(tm.tm_year) + 1900);
}

// Expects 0 to 99: 7 gives "07".
std::string two_digits(int v) {
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string format_time_hm(std::int64_t ms) {
    const auto tm = local_tm(ms);
    if (!tm) return {};
    return two_digits(tm->tm_hour) + ":" + two_digits(tm->tm_min);
}

std::string format_date_short(std::int64_t ms) {
    return format_date_short(ms, now_ms());
}

std::string format_date_short(std::int64_t ms, std::int64_t now) {
    const auto tm = local_tm(ms);
    if (!tm) return {};
    const auto today = local_tm(now);
    // If the present time cannot be converted, the year is shown.
    if (today && today->tm_year == tm->tm_year) return day_month(*tm);
    return day_month(*tm) + " " + year_of(*tm);
}

std::string format_date_full(std::int64_t t) {
    // 1'700'000'000 is taken as seconds and multiplied; 1'700'000'000'000 stays as it is.
    const std::int64_t ms = t > 0 && t < 100'000'000'000 ? t * 1000 : t;
    const auto tm = local_tm(ms);
    if (!tm) return {};
    return day_month(*tm) + " " + year_of(*tm) + " г.";
}

std::int64_t local_day_key(std::int64_t ms) {
    const auto tm = local_tm(ms);
    if (!tm) return 0;
    // tm_yday counts from 0. A day number stays below 1000, so years never overlap: 31 December
    // 2023 gives 2023365, 1 January 2024 gives 2024001.
    return (static_cast<std::int64_t>(tm->tm_year) + 1900) * 1000 + tm->tm_yday + 1;
}

}  // namespace tamvex::ui
