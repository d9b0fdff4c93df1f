// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <string>

#include "dump_routines.h"
#include "line.h"

namespace vantrel {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 = January
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (days >= 0 here).
CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;  // count from 0000-03-01, so that leap days fall at the end of a year
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatIsoTimeStamp(std::uint32_t stamp) {
  const std::int64_t seconds = stamp;
  const CivilDate date = CivilFromDays(seconds / 86400);
  const std::int64_t timeOfDay = seconds % 86400;
  return strf("%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(date.year), static_cast<int>(date.month),
              static_cast<int>(date.day), static_cast<int>(timeOfDay / 3600), static_cast<int>(timeOfDay / 60 % 60),
              static_cast<int>(timeOfDay % 60));
}

std::string FormatTimeStamp(std::uint32_t stamp) {
  // Shown as UTC plus nine hours whatever the local zone; the stamp is unsigned, so values from
  // 0x80000000 on lie after January 2038.
  const std::int64_t seconds = static_cast<std::int64_t>(stamp) + 9 * 3600;
  const std::int64_t days = seconds / 86400;
  const std::int64_t timeOfDay = seconds % 86400;
  const CivilDate date = CivilFromDays(days);
  const int hour = static_cast<int>(timeOfDay / 3600);
  const int minute = static_cast<int>(timeOfDay / 60 % 60);
  const int second = static_cast<int>(timeOfDay % 60);
  return strf("(%s %s %02d %02d:%02d:%02d %04d)", kDayNames[(days + 4) % 7], kMonthNames[date.month - 1],
              static_cast<int>(date.day), hour, minute, second, static_cast<int>(date.year));
}

}  // namespace vantrel
