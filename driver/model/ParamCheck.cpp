/*
 * Parses the driver's command line against two tables of switches and provides the small text and
 * number conversions used with it. Read walks the parameters once. For each one it tries the
 * valued switches, which store a text field through a pointer to member, and then the flags, which
 * apply a setter lambda. It can also record which parameters it recognised, and UnknownParameters
 * uses that to report the rest. UsageText prints the same tables, so the help text follows
 * whatever the tables contain. ParseWholeNumber is the one number parser, and IntegerField and
 * ParseIntegerValue wrap it with their own error types.
 */
#include "ParamCheck.h"

#include <climits>
#include <stdexcept>

#include "ExamError.h"

namespace zul {

int OptionMatch(std::string_view option, std::string_view parameter) {
  // An empty switch would otherwise match every parameter.
  if (option.empty() || parameter.substr(0, option.size()) != option) return 0;
  return parameter.size() == option.size() ? 2 : 1;
}

bool OptionValue(int match, const std::vector<std::string>& params, size_t index, std::string& value) {
  if (match == 1) {
    // The value starts at the third character, which suits the two-character switches of kValued:
    // "-mExam.xml" gives "Exam.xml".
    value = params[index].size() > 2 ? params[index].substr(2) : std::string();
    return true;
  }
  if (match == 2) {
    // The next parameter is taken whatever it is. In "-m -e", mapName becomes "-e", and Read then
    // skips "-e" as a switch.
    value = index + 1 < params.size() ? params[index + 1] : std::string();
    return true;
  }
  return false;
}

namespace {

// The switch table: valued switches, then flags, each in the order they are checked, with the
// usage text of each.
struct Valued {
  const char* name;
  // A pointer to member, so one loop in Read can fill any of the text fields of StartupOptions.
  std::string StartupOptions::*field;
  const char* usage;
};
const Valued kValued[] = {
    {"-m", &StartupOptions::mapName, "exam definition file (required)"},
    {"-e", &StartupOptions::poolDir, "folder of the content pool (required)"},
    {"-l", &StartupOptions::logPath, "outcome log file; none: nothing is logged"},
    {"-u", &StartupOptions::callbackUrl, "base URL of the launcher's callbacks; none: no callbacks"},
    {"-p", &StartupOptions::poolFile, "pool file name (default pool.res)"},
    {"-d", &StartupOptions::dayText, "exam day, from 1 (default: the first)"},
    {"-s", &StartupOptions::scheduling, "scheduling text of the candidate data"},
    {"-i", &StartupOptions::portOffset, "port offset: the command server listens on port 80 + this number"},
    {"-n", &StartupOptions::caption, "caption of the window"},
    {"-c", &StartupOptions::contentDir, "local content folder"},
    {"-r", &StartupOptions::replayLog, "with -PLAYBACK: the outcome log to replay, read only"},
};
struct Flag {
  const char* name;
  void (*apply)(StartupOptions&);
  const char* usage;
};
const Flag kFlags[] = {
    {"-ORIENTATION", [](StartupOptions& s) { s.runMode = RunMode::Orientation; }, "orientation mode: no outcome log"},
    {"-NODWL", [](StartupOptions& s) { s.desktopLock = false; }, "no desktop lock"},
    {"-YODEBUG", [](StartupOptions& s) { s.debug = true; }, "the debug window, minimised"},
    {"-UNTILVIEW", [](StartupOptions& s) { s.untilView = true; },
     "content from local files, viewer keys on, the desktop not restored"},
    {"-QCMODE", [](StartupOptions& s) { s.runMode = RunMode::QualityControl; }, "quality-control mode"},
    {"-ENC", [](StartupOptions& s) { s.encodeLog = true; }, "outcome log lines Base64-encoded"},
    {"-PLAYBACK", [](StartupOptions& s) { s.runMode = RunMode::Playback; }, 
     "playback: the pages replay the log of -r, played, paused or stepped by the reviewer"},
    {"-NOTIMERS", [](StartupOptions& s) { s.noTimers = true; }, "no exam timer runs"},
    {"-ALLOWANS", [](StartupOptions& s) { s.allowAnswers = true; }, "the pages may show the answer"},
};

// Reads the parameters; known receives, per parameter, whether it is a switch of the table or
// the value of the one before it.
StartupOptions Read(const std::vector<std::string>& params, std::vector<bool>* known) {
  StartupOptions o;
  if (known) known->assign(params.size(), false);
  for (size_t i = 0; i < params.size(); ++i) {
    bool consumedNext = false, isKnown = false;
    for (const auto& v : kValued) {
      int match = OptionMatch(v.name, params[i]);
      // OptionValue writes through the pointer to member only when the switch matched, so a later
      // parameter overwrites an earlier value of the same switch.
      if (OptionValue(match, params, i, o.*(v.field))) {
        consumedNext = match == 2;
        isKnown = true;
        break;
      }
    }
    // A flag matches by prefix as well, so "-ENCX" applies -ENC. Every flag that matches is
    // applied, and this loop runs even when a valued switch already took the parameter.
    for (const auto& f : kFlags)
      if (OptionMatch(f.name, params[i]) > 0) {
        f.apply(o);
        isKnown = true;
      }
    if (known) (*known)[i] = isKnown;
    if (consumedNext) {
      ++i;  // the value is not read again as a switch
      // A bare valued switch as the last parameter moves i past the end. The bound check keeps
      // known from being written there, and the loop then ends.
      if (known && i < params.size()) (*known)[i] = true;
    }
  }
  return o;
}

}  // namespace

StartupOptions ParseCommandLine(const std::vector<std::string>& params) { return Read(params, nullptr); }

std::vector<std::string> UnknownParameters(const std::vector<std::string>& params) {
  std::vector<bool> known;
  Read(params, &known);
  std::vector<std::string> unknown;
  for (size_t i = 0; i < params.size(); ++i)
    if (!known[i]) unknown.push_back(params[i]);
  return unknown;
}

std::string UsageText() {
  std::string text =
      "usage: ZUL -m <exam definition> -e <pool folder> [switches]\n"
      "A switch's value follows it in the same parameter (-mExam.xml) or as the next one (-m Exam.xml).\n";
  for (const auto& v : kValued) text += "  " + std::string(v.name) + " <value>" + "     " + v.usage + "\n";
  for (const auto& f : kFlags) {
    std::string name = f.name;
    // Usage texts line up at column 14. "-ORIENTATION" (12 characters) gets 2 spaces and "-NODWL"
    // gets 8; a name of 14 or more characters gets a single space.
    text += "  " + name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') + f.usage + "\n";
  }
  return text;
}

void SplitPoolFile(const std::string& poolFile, std::string& name, std::string& extension) {
  auto dot = poolFile.find('.');
  // An npos dot keeps the whole text as the name. "a.b.c" gives name "a" and extension "b.c".
  name = poolFile.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : poolFile.substr(dot + 1);
}

std::string LogDirectory(const std::string& logPath) {
  auto at = logPath.rfind('\\');
  // A backslash anywhere wins over slashes. "x/y\\z.log" gives "x/y".
  if (at == std::string::npos) at = logPath.rfind('/');
  // A log named without a folder lies in the current directory: files kept beside it go there,
  // not to a shared folder.
  if (at == std::string::npos) return logPath.empty() ? std::string() : std::string(".");
  // A separator at position 0 keeps that separator as the directory: "\\out.log" gives "\\".
  return at == 0 ? logPath.substr(0, 1) : logPath.substr(0, at);
}

std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max) {
  size_t i = 0;
  bool negative = false;
  // A lone sign, like empty text, reaches the size check below and is rejected.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds every int64 magnitude.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int digit = text[i] - '0';
    // This checks value*10 - digit >= INT64_MIN without overflowing. Integer division truncates
    // toward zero, which gives the ceiling for the negative quotient, so the test is exact.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" accumulates to INT64_MIN, whose negation does not fit, so it is
    // rejected. "-9223372036854775808" is kept as it is.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

int32_t IntegerField(std::string_view text, int32_t min, int32_t max) {
  std::optional<int64_t> v = ParseWholeNumber(text, min, max);
  if (!v) throw ExamError("'" + std::string(text) + "' is not a valid integer value");
  // The range check in ParseWholeNumber keeps the value within int32, so the cast does not
  // truncate.
  return static_cast<int32_t>(*v);
}

int32_t ParseIntegerValue(const std::string& text, const std::string& what) {
  // The default bounds are the int32 range, so "2147483648" gives nullopt and the exception.
  std::optional<int64_t> v = ParseWholeNumber(text);
  if (!v) throw std::runtime_error("'" + text + "' is not a valid integer value for " + what);
  return static_cast<int32_t>(*v);
}

}  // namespace zul
