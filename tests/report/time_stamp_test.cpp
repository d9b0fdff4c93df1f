// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "dump_routines.h"

namespace vantrel {
namespace {

struct StampCase {
  std::uint32_t stamp;
  const char* text;
};

TEST(FormatTimeStamp, KnownStamps) {
  const StampCase cases[] = {
      {0x4A5BC60C, "(Tue Jul 14 08:41:00 2009)"},
      {0x00000000, "(Thu Jan 01 09:00:00 1970)"},
      {0x0000D2EF, "(Thu Jan 01 23:59:59 1970)"},
      {0x0000D2F0, "(Fri Jan 02 00:00:00 1970)"},  // the nine hours cross midnight
      {0x38BA8D70, "(Tue Feb 29 00:00:00 2000)"},
      {0x7FFFFFFF, "(Tue Jan 19 12:14:07 2038)"},
      {0x80000000, "(Tue Jan 19 12:14:08 2038)"},  // unsigned: after 2038, never before 1970
      {0xED4D8170, "(Wed Feb 29 00:00:00 2096)"},
      {0xF4D3A0EF, "(Sun Feb 28 23:59:59 2100)"},
      {0xF4D3A0F0, "(Mon Mar 01 00:00:00 2100)"},  // 2100 is not a leap year
      {0xFFFFFFFF, "(Sun Feb 07 15:28:15 2106)"},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(FormatTimeStamp(c.stamp), c.text);
  }
}

// The C library's own calendar (64-bit time_t) as the independent reference.
std::string Reference(std::uint32_t stamp) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(stamp) + 9 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "(%s %s %02d %02d:%02d:%02d %04d)", kDays[tm.tm_wday],
                kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return text;
}

TEST(FormatTimeStamp, AgreesWithTheCLibraryAcrossTheWholeRange) {
  static_assert(sizeof(std::time_t) >= 8);
  // An odd stride visits every second of the day and every day of the 136 years over the sweep.
  std::uint64_t checked = 0;
  for (std::uint64_t stamp = 0; stamp <= 0xFFFFFFFFull; stamp += 12347) {
    const auto s = static_cast<std::uint32_t>(stamp);
    ASSERT_EQ(FormatTimeStamp(s), Reference(s)) << "stamp " << s;
    ++checked;
  }
  // Every day's midnight in the shown time, and the second before it.
  for (std::uint64_t midnight = 54000; midnight <= 0xFFFFFFFFull; midnight += 86400) {
    for (std::uint64_t stamp : {midnight - 1, midnight}) {
      const auto s = static_cast<std::uint32_t>(stamp);
      ASSERT_EQ(FormatTimeStamp(s), Reference(s)) << "stamp " << s;
    }
  }
  EXPECT_GT(checked, 300000u);
}

}  // namespace
}  // namespace vantrel
