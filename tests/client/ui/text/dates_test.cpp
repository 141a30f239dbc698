/*
 * Checks the time, date and day-key helpers on timestamps in milliseconds since the epoch. Their
 * results depend on the process's local zone, so every test first builds an InZone, which swaps TZ
 * and puts the old value back on leaving the scope. TZ belongs to the whole process, so no other
 * thread may read or change the environment meanwhile.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "ui/text/dates.h"

namespace tamvex::ui {
namespace {

// Each test runs in a fixed zone given as a POSIX rule (no zone database needed).
class InZone {
  public:
    // The old value is copied before setenv, because the pointer from getenv may stop being valid
    // once the environment changes. POSIX offsets count hours west of UTC: "EST5" is UTC-5 and
    // "<+03>-3" is UTC+3.
    explicit InZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~InZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Empty when TZ was not set, so that the destructor removes the variable again.
    std::optional<std::string> old_;
};

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t k2024_03_05_0905Z = 1'709'629'500'000;  // 2024-03-05 09:05 UTC

TEST(Dates, TimeAndDatesInUtc) {
    InZone z("UTC0");
    const std::int64_t now = k2024_03_05_0905Z;
    struct Case {
        std::int64_t ms;
        const char *hm, *short_date, *full;
    };
    // The short form leaves out the year when it equals that of now, 2024. For -1 ms, truncating
    // to 0 would wrongly give 00:00 on 1 January 1970.
    const Case cases[] = {
        {k2024_03_05_0905Z, "09:05", "5 марта", "5 марта 2024 г."},
        {1'704'067'199'000, "23:59", "31 декабря 2023", "31 декабря 2023 г."},  // the year before
        {1'735'689'599'000, "23:59", "31 декабря", "31 декабря 2024 г."},       // later this year
        {0, "00:00", "1 января 1970", "1 января 1970 г."},
        {-1, "23:59", "31 декабря 1969", "31 декабря 1969 г."},  // floor division
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_time_hm(c.ms), c.hm) << c.ms;
        EXPECT_EQ(format_date_short(c.ms, now), c.short_date) << c.ms;
        EXPECT_EQ(format_date_full(c.ms), c.full) << c.ms;
    }
}

TEST(Dates, FullDateTakesSecondsBelowTenToTheEleven) {
    InZone z("UTC0");
    EXPECT_EQ(format_date_full(1'700'000'000), format_date_full(1'700'000'000'000));
    EXPECT_EQ(format_date_full(1'700'000'000), "14 ноября 2023 г.");
    EXPECT_EQ(format_date_full(99'999'999'999), "16 ноября 5138 г.");           // seconds
    EXPECT_EQ(format_date_full(100'000'000'000), "3 марта 1973 г.");            // milliseconds
    EXPECT_EQ(format_date_full(-1'000), "31 декабря 1969 г.");                  // never seconds
}

TEST(Dates, EpochInAZoneWestOfUtc) {
    InZone z("EST5");
    EXPECT_EQ(format_date_full(0), "31 декабря 1969 г.");
    EXPECT_EQ(format_time_hm(0), "19:00");
    // Guards nest: this one saved EST5 and is destroyed first, so z still restores the value from
    // before the test.
    InZone moscow("<+03>-3");
    EXPECT_EQ(format_date_full(0), "1 января 1970 г.");
    EXPECT_EQ(format_time_hm(0), "03:00");
}

TEST(Dates, DayKeys) {
    InZone z("<+03>-3");
    // Local midnight and 23:59 of 2024-03-05 in UTC+3.
    const std::int64_t midnight = 1'709'586'000'000;
    // The key is year * 1000 plus the day of the year counted from 1: 31 + 29 + 5 = 65.
    EXPECT_EQ(local_day_key(midnight), 2024065);
    EXPECT_EQ(local_day_key(midnight + 24 * kHour - 60'000), local_day_key(midnight));
    EXPECT_EQ(local_day_key(midnight - 1), 2024064);
    EXPECT_LT(local_day_key(midnight - 1), local_day_key(midnight));
    // 1 January and 31 December of one year: 364 apart, 365 in a leap year.
    const std::int64_t jan1_2023 = 1'672'520'400'000, dec31_2023 = jan1_2023 + 364 * 24 * kHour;
    EXPECT_EQ(local_day_key(dec31_2023) - local_day_key(jan1_2023), 364);
    const std::int64_t jan1_2024 = 1'704'056'400'000, dec31_2024 = jan1_2024 + 365 * 24 * kHour;
    EXPECT_EQ(local_day_key(dec31_2024) - local_day_key(jan1_2024), 365);
}

// The far ends of the timestamp range still read as dates (years beyond ±290 million), never a crash.
TEST(Dates, ExtremeTimestamps) {
    InZone z("UTC0");
    for (std::int64_t ms : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(format_time_hm(ms).size(), 5u) << ms;
        EXPECT_TRUE(format_date_full(ms).ends_with(" г.")) << ms;
        EXPECT_NE(local_day_key(ms), 0) << ms;
    }
    // The years here are near 292 million, so year * 1000 is about 2.9e11 and needs more than 32
    // bits to keep the order.
    EXPECT_LT(local_day_key(std::numeric_limits<std::int64_t>::min()), local_day_key(0));
    EXPECT_GT(local_day_key(std::numeric_limits<std::int64_t>::max()), local_day_key(0));
}

}  // namespace
}  // namespace tamvex::ui
