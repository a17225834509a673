#pragma once

/// Dates and times as text. Names of months and days are English under every locale.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace base {

using Date = std::chrono::year_month_day;

/// The form of the times in stored records.
inline constexpr std::string_view RECORD_TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ";

/// Formats as `strftime` does, and also knows "%3f" (milliseconds), "%.3f" and "%:z" (+01:00).
std::string format_utc(WallTime time, std::string_view format = RECORD_TIME_FORMAT);
std::string format_local(WallTime time, std::string_view format);
/// "2024-03-05T10:00:00.250+00:00", with 0, 3, 6 or 9 fraction digits.
std::string format_rfc3339(WallTime time);
/// "2024-03-05"
std::string format_date(Date date);

/// Reads the whole text with a strftime-style format, which must yield a real calendar date.
std::optional<Date> parse_date(std::string_view text, std::string_view format = "%Y-%m-%d");
/// The same with the time of day; without an offset in the format, the time is taken as UTC.
std::optional<WallTime> parse_time(std::string_view text, std::string_view format);
std::optional<WallTime> parse_rfc3339(std::string_view text);

/// The system's IANA time zone, such as "Europe/Berlin".
std::optional<std::string> time_zone_name();

}  // namespace base
