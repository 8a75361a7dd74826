#include <gtest/gtest.h>

#include "CacheBuster.h"

namespace zul {
namespace {

class FixedClock : public IWallClock {
 public:
  explicit FixedClock(LocalDateTime t) : t_(t) {}
  LocalDateTime Now() const override { return t_; }

 private:
  LocalDateTime t_;
};

TEST(CacheBuster, MinutesThenTimeOfDayUnpadded) {
  struct Case { LocalDateTime at; const char* text; };
  const Case cases[] = {
      {{2001, 1, 1, 9, 5, 3, 7}, "531250259537"},
      {{1899, 12, 30, 0, 0, 0, 0}, "00000"},
      {{2024, 2, 29, 23, 59, 59, 999}, "65306879235959999"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeCacheBuster(FixedClock(c.at)), c.text);
}

TEST(CacheBuster, SystemClockIsPlausible) {
  LocalDateTime now = SystemWallClock().Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(MinutesSinceEpoch(now), MinutesSinceEpoch({2020, 1, 1}));
}

}  // namespace
}  // namespace zul
