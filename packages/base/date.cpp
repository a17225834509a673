/*
 * Formats times and reads them back by strftime-like formats, without regard to the user's locale.
 * Formatting fills in the directives that strftime lacks and leaves the rest to it. Parsing walks
 * the format and the text together, collects the fields it meets, and only at the end builds a
 * date or a time from them, which is where contradictions and missing fields are refused. The
 * whole text must match, and what does not parse gives an empty optional rather than an error.
 */
#include "base/date.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/core.h>

#include "base/text.h"

namespace base {
namespace {

using namespace std::chrono;

// Rounds down rather than towards zero, so the fraction is never negative: a quarter of a second
// before 1970 gives 750,000,000.
std::int64_t fraction_nanos(WallTime time) {
  return nanoseconds(time - floor<seconds>(time)).count();
}

// `convert` decides between UTC and local time, and also supplies the offset that "%:z" prints.
std::string format_time(WallTime time, std::string_view format, decltype(&gmtime_r) convert) {
  // Made once and kept for the life of the process, so that the names of months and days stay
  // English.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::time_t whole = floor<seconds>(time).time_since_epoch().count();
  std::tm parts{};
  convert(&whole, &parts);

  const auto millis = fmt::format("{:03}", fraction_nanos(time) / 1'000'000);
  // The sign is taken off before the split, as the remainder would be negative too: -12,600
  // seconds are 210 minutes, printed as -03:30.
  const auto offset_minutes = std::abs(parts.tm_gmtoff) / 60;
  const auto offset = fmt::format("{}{:02}:{:02}", parts.tm_gmtoff < 0 ? '-' : '+',
                                  offset_minutes / 60, offset_minutes % 60);
  // Moves the dot out first, so that one replacement serves both "%.3f" and "%3f". This must come
  // before strftime, which knows neither; the digits put in hold no percent sign, so it copies
  // them as they are.
  auto plain = replace_all(format, "%.3f", ".%3f");
  plain = replace_all(replace_all(plain, "%3f", millis), "%:z", offset);

  std::array<char, 256> text;
  // strftime returns 0 when the result does not fit the buffer, which makes the text empty.
  return {text.data(), strftime_l(text.data(), text.size(), plain.c_str(), &parts, c_locale)};
}

constexpr std::array<std::string_view, 12> MONTHS = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"sunday",   "monday", "tuesday", "wednesday",
                                                      "thursday", "friday", "saturday"};

/// Reads a text against a format, one directive at a time.
class TimeParser {
 public:
  explicit TimeParser(std::string_view text) : rest_(text) {}

  // Text left over after the format is a failure, not something to ignore.
  bool read_all(std::string_view format) { return read(format) && rest_.empty(); }

  // Needs a year with either month and day or the day of the year; month and day win when all are
  // there.
  std::optional<Date> date() const {
    if (!year_ || !((month_ && day_) || day_of_year_)) return std::nullopt;
    // The zeroth of January is the last day of the year before, so adding the day of the year
    // lands right: day 60 is 29 February in 2024 and 1 March in 2023.
    const Date date = month_ && day_
                          ? year(*year_) / *month_ / *day_
                          : Date(sys_days(year(*year_) / January / 0) + days(*day_of_year_));
    // ok() refuses 30 February. The comparison of years refuses day 366 of a common year, which
    // would otherwise become 1 January of the next.
    if (!date.ok() || date.year() != year(*year_)) return std::nullopt;
    // A weekday that was read only checks the date; it never chooses one.
    if (weekday_ && weekday(date) != weekday(*weekday_)) return std::nullopt;
    return date;
  }

  std::optional<WallTime> time() const {
    // The range of a count of nanoseconds.
    constexpr year FIRST(1678), LAST(2261);
    const auto day = date();
    if (!day || day->year() < FIRST || day->year() > LAST) return std::nullopt;
    // With am or pm the hour is folded to 0 to 11 first: 12 am gives 0, 12 pm gives 12 and 3 pm
    // gives 15. Without either, the hour stands as read.
    const int hour = afternoon_ ? hour_.value_or(0) % 12 + *afternoon_ * 12 : hour_.value_or(0);
    // Subtracting the offset leads to UTC: 10:00 at +02:00 becomes 08:00. Parts that were not read
    // count as zero, and a second of 60 runs into the next minute.
    return sys_days(*day) + hours(hour) + minutes(minute_.value_or(0) - offset_minutes_) +
           seconds(second_.value_or(0)) + nanoseconds(nanos_);
  }

 private:
  // Follows the format step by step, and calls itself through directive() for those that stand for
  // several others, such as "%F". It stops at the first mismatch, with the text before it already
  // consumed.
  bool read(std::string_view format) {
    while (!format.empty()) {
      if (format.front() == '%') {
        // Flags and widths are skipped, so "%:z" reads like "%z"; only a dot straight after the
        // percent sign has a meaning, and only for "f". A lone percent sign at the end finds no
        // letter and fails.
        const auto letter = format.find_first_not_of("-_0.:369", 1);
        if (letter == format.npos || !directive(format[letter], format[1] == '.')) return false;
        format.remove_prefix(letter + 1);
      } else if (const auto next = trim_start(format); next.size() < format.size()) {
        // Any white space in the format matches any amount in the text, even none.
        rest_ = trim_start(rest_);
        format = next;
      } else {
        if (!take(format.substr(0, 1))) return false;
        format.remove_prefix(1);
      }
    }
    return true;
  }

  bool directive(char letter, bool dotted) {
    switch (letter) {
      case 'Y': return number(year_, 4, 0, 9999);
      case 'y': return short_year();
      case 'm': return number(month_, 2, 1, 12);
      case 'd':
      case 'e': return number(day_, 2, 1, 31);
      case 'j': return number(day_of_year_, 3, 1, 366);
      case 'B':
      case 'b':
      // Months count from 1 and weekdays from 0 for Sunday, as std::chrono counts them. Only the
      // capital letters accept the full name.
      case 'h': return name(month_, MONTHS, letter == 'B', 1);
      case 'A':
      case 'a': return name(weekday_, WEEKDAYS, letter == 'A', 0);
      case 'H':
      case 'k': return number(hour_, 2, 0, 23);
      case 'I':
      case 'l': return number(hour_, 2, 1, 12);
      case 'M': return number(minute_, 2, 0, 59);
      case 'S': return number(second_, 2, 0, 60);
      case 'p':
      case 'P': return half_of_day();
      // After "%.f" the whole fraction may be missing, but a dot that is there needs a digit
      // behind it.
      case 'f': return (dotted && !take(".")) || fraction();
      case 'z': return offset();
      case 'F': return read("%Y-%m-%d");
      case 'D':
      case 'x': return read("%m/%d/%y");
      case 'v': return read("%e-%b-%Y");
      case 'T':
      case 'X': return read("%H:%M:%S");
      case 'R': return read("%H:%M");
      case 'n':
      case 't': return read(" ");
      case '%': return take("%");
      default: return false;
    }
  }

  // Consumes nothing on a mismatch, so that callers can try one literal after another.
  bool take(std::string_view literal) {
    const bool found = rest_.starts_with(literal);
    if (found) rest_.remove_prefix(literal.size());
    return found;
  }

  bool take_word(std::string_view word) {
    const auto next = rest_.substr(0, word.size());
    return equals_ignore_ascii_case(next, word) && take(next);
  }

  std::optional<int> digit() {
    if (rest_.empty() || !is_ascii_digit(rest_.front())) return std::nullopt;
    const int value = rest_.front() - '0';
    rest_.remove_prefix(1);
    return value;
  }

  // Reads one to `width` digits after optional white space. The upper bound lets "%Y%m%d" split
  // 20240105, while 2024-1-5 passes for "%F" too. The field is written even when the range then
  // refuses it, which fails the whole parse.
  bool number(std::optional<int>& field, int width, int low, int high) {
    rest_ = trim_start(rest_);
    field = digit();
    for (int i = 1; field && i < width; ++i) {
      if (const auto next = digit()) field = *field * 10 + *next;
    }
    return field && *field >= low && *field <= high;
  }

  // Two digits below 69 fall in this century: 68 gives 2068 and 69 gives 1969.
  bool short_year() {
    if (!number(year_, 2, 0, 99)) return false;
    *year_ += *year_ < 69 ? 2000 : 1900;
    return true;
  }

  bool name(std::optional<int>& field, const auto& names, bool allow_full, int first) {
    for (int index = first; const std::string_view full : names) {
      // The full name goes first, since the short one would match "March" as well and leave "ch"
      // unread.
      if ((allow_full && take_word(full)) || take_word(full.substr(0, 3))) {
        field = index;
        return true;
      }
      ++index;
    }
    return false;
  }

  // Neither word leaves the field at false, but the parse then fails, so that value is not used.
  bool half_of_day() {
    afternoon_ = take_word("pm");
    return *afternoon_ || take_word("am");
  }

  bool fraction() {
    const auto before = rest_.size();
    // The first digit is worth 100,000,000 nanoseconds, so "25" gives 250,000,000. From the tenth
    // digit on the scale is 0: further digits are consumed but add nothing.
    for (int scale = 100'000'000; const auto next = digit(); scale /= 10) nanos_ += *next * scale;
    return rest_.size() < before;
  }

  // Takes "Z" or a signed offset with or without the colon: both "-03:30" and "-0330" give -210
  // minutes.
  bool offset() {
    if (take_word("z")) return true;
    const int sign = take("+") ? 1 : take("-") ? -1 : 0;
    std::optional<int> hour, minute;
    if (sign == 0 || !number(hour, 2, 0, 23)) return false;
    take(":");
    if (!number(minute, 2, 0, 59)) return false;
    offset_minutes_ = sign * (*hour * 60 + *minute);
    return true;
  }

  // What is still unread. It views the caller's text, which must outlive the parser.
  std::string_view rest_;
  std::optional<int> year_, month_, day_, day_of_year_, weekday_, hour_, minute_, second_;
  std::optional<bool> afternoon_;
  int nanos_ = 0;
  int offset_minutes_ = 0;
};

}  // namespace

std::string format_utc(WallTime time, std::string_view format) {
  return format_time(time, format, gmtime_r);
}

std::string format_local(WallTime time, std::string_view format) {
  return format_time(time, format, localtime_r);
}

std::string format_rfc3339(WallTime time) {
  // Zeros go in groups of three, leaving 3, 6 or 9 digits: a quarter second prints as ".250". A
  // whole second leaves only the dot, which is then dropped.
  auto fraction = fmt::format(".{:09}", fraction_nanos(time));
  while (fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
  return format_utc(time, "%Y-%m-%dT%H:%M:%S") + (fraction == "." ? "" : fraction) + "+00:00";
}

std::string format_date(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::optional<Date> parse_date(std::string_view text, std::string_view format) {
  TimeParser parser(text);
  return parser.read_all(format) ? parser.date() : std::nullopt;
}

std::optional<WallTime> parse_time(std::string_view text, std::string_view format) {
  TimeParser parser(text);
  return parser.read_all(format) ? parser.time() : std::nullopt;
}

std::optional<WallTime> parse_rfc3339(std::string_view text) {
  // The offset is required in both forms. The second attempt, with a space for the "T", starts
  // afresh on the whole text.
  const auto time = parse_time(text, "%FT%T%.f%z");
  return time ? time : parse_time(text, "%F %T%.f%z");
}

// Takes the zone from TZ when it is set, and otherwise from the target of /etc/localtime:
// /usr/share/zoneinfo/Europe/Paris gives "Europe/Paris". A link that cannot be read leaves an
// empty name.
std::optional<std::string> time_zone_name() {
  constexpr std::string_view ZONES = "zoneinfo/";
  const char* setting = std::getenv("TZ");
  std::error_code ignored;
  const std::string zone = setting != nullptr
                               ? std::string(trim_any(setting, ":"))
                               : std::filesystem::read_symlink("/etc/localtime", ignored).string();
  const auto at = zone.find(ZONES);
  const auto name = at == zone.npos ? zone : zone.substr(at + ZONES.size());
  // Only a name with a zone file of its own is returned. That rules out the empty name, which
  // leads to the folder itself, and a TZ that spells out its rules instead of naming a zone.
  if (!std::filesystem::is_regular_file("/usr/share/zoneinfo/" + name, ignored)) return {};
  return name;
}

}  // namespace base
