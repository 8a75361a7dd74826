#include <gtest/gtest.h>

#include "HTTPCmdHandler.h"
#include "LogRecords.h"

namespace zul {
namespace {

TEST(NavigateCommandRecord, GoldenTexts) {
  const std::string pos = " dayIndex=\"0\"  timeStamp=\"10:00:00.000\"";
  struct Case {
    std::string command;
    std::vector<std::pair<std::string, std::string>> params;
    std::string record;
  };
  const Case cases[] = {
      {"next", {{"command", "next"}}, "<NavigateCommand name=\"next\"" + pos + "/>"},
      {"next", {{"command", "next"}, {"type", ""}, {"junk", "1"}},
       "<NavigateCommand name=\"next\"" + pos +
           "><Parameters><![CDATA[command=next,type=,junk=1]]></Parameters></NavigateCommand>"},
      {"lock_page", {{"command", "lock_page"}, {"medley", "a b"}, {"id", "x,y"}},
       "<NavigateCommand name=\"lock_page\"" + pos +
           "><Parameters><![CDATA[command=lock_page,\"medley=a b\",\"id=x,y\"]]></Parameters></NavigateCommand>"},
      {"x\"<", {{"command", "x\"<"}, {"data", "]]>"}},
       "<NavigateCommand name=\"x&quot;&lt;\"" + pos +
           "><Parameters><![CDATA[\"command=x\"\"<\",data=]]]]><![CDATA[>]]></Parameters></NavigateCommand>"},
      {"authenticate", {{"command", "authenticate"}, {"CIN", "4321"}},
       "<NavigateCommand name=\"authenticate\"" + pos +
           "><Parameters><![CDATA[command=authenticate,CIN=***]]></Parameters></NavigateCommand>"},
  };
  for (const auto& c : cases) EXPECT_EQ(NavigateCommandRecord(c.command, pos, c.params), c.record) << c.command;
}

}  // namespace
}  // namespace zul
