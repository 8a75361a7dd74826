/*
 * Turns local wall-clock time into a count of whole minutes since the date-time epoch and into the
 * digit string used as a cache-buster.
 */
#include "CacheBuster.h"

#include <sys/time.h>

#include <ctime>

namespace zul {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting years from March puts the leap day last, so January and February count as months of
  // the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

LocalDateTime SystemWallClock::Now() const {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(tv.tv_usec / 1000)};
}

int64_t MinutesSinceEpoch(const LocalDateTime& t) {
  // The epoch gives -25569 from DaysFromCivil, so 1970-01-01 00:00 yields 25569 days and 36819360
  // minutes.
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(1899, 12, 30);
  return days * 1440 + t.hour * 60 + t.minute;
}

std::string MakeCacheBuster(const IWallClock& clock) {
  std::string text = std::to_string(MinutesSinceEpoch(clock.Now()));
  const LocalDateTime t = clock.Now();
  // At 09:05:07.042 this appends "95742": no padding, so different times can give the same digits.
  text += std::to_string(t.hour) + std::to_string(t.minute) + std::to_string(t.second) +
          std::to_string(t.millisecond);
  return text;
}

}  // namespace zul
