#pragma once
// The cache-buster that every URL the driver navigates to carries as its "junk" parameter, and the
// wall clock it reads (replaceable so that tests can pin the time).
#include <cstdint>
#include <string>

namespace zul {

// Local calendar time, milliseconds included.
struct LocalDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class IWallClock {
 public:
  virtual ~IWallClock() = default;
  virtual LocalDateTime Now() const = 0;
};

// The system's local time.
class SystemWallClock : public IWallClock {
 public:
  LocalDateTime Now() const override;
};

// Whole minutes since 30 December 1899 00:00 (the date-time epoch), for times after it.
int64_t MinutesSinceEpoch(const LocalDateTime& t);

// The minutes since the epoch, then the hour, minute, second and millisecond, each in decimal with
// no padding and nothing between them. The clock is read once for the minutes and once for the
// time of day.
std::string MakeCacheBuster(const IWallClock& clock);

}  // namespace zul
