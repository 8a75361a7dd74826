#include "ParamCheck.h"

#include <climits>
#include <stdexcept>

#include "ExamError.h"

namespace zul {

int OptionMatch(std::string_view option, std::string_view parameter) {
  if (option.empty() || parameter.substr(0, option.size()) != option) return 0;
  return parameter.size() == option.size() ? 2 : 1;
}

bool OptionValue(int match, const std::vector<std::string>& params, size_t index, std::string& value) {
  if (match == 1) {
    value = params[index].size() > 2 ? params[index].substr(2) : std::string();
    return true;
  }
  if (match == 2) {
    value = index + 1 < params.size() ? params[index + 1] : std::string();
    return true;
  }
  return false;
}

StartupOptions ParseCommandLine(const std::vector<std::string>& params) {
  StartupOptions o;
  struct Valued { const char* name; std::string StartupOptions::*field; };
  const Valued valued[] = {
      {"-m", &StartupOptions::mapName},     {"-e", &StartupOptions::poolDir},
      {"-l", &StartupOptions::logPath},     {"-u", &StartupOptions::callbackUrl},
      {"-p", &StartupOptions::poolFile},    {"-d", &StartupOptions::dayText},
      {"-s", &StartupOptions::scheduling},  {"-i", &StartupOptions::portOffset},
      {"-n", &StartupOptions::caption},     {"-c", &StartupOptions::contentDir},
  };
  struct Flag { const char* name; void (*apply)(StartupOptions&); };
  const Flag flags[] = {
      {"-ORIENTATION", [](StartupOptions& s) { s.runMode = RunMode::Orientation; }},
      {"-NODWL", [](StartupOptions& s) { s.desktopLock = false; }},
      {"-YODEBUG", [](StartupOptions& s) { s.debug = true; }},
      {"-UNTILVIEW", [](StartupOptions& s) { s.untilView = true; }},
      {"-QCMODE", [](StartupOptions& s) { s.runMode = RunMode::QualityControl; }},
      {"-ENC", [](StartupOptions& s) { s.encodeLog = true; }},
      {"-PLAYBACK", [](StartupOptions& s) { s.runMode = RunMode::Playback; }},
      {"-NOTIMERS", [](StartupOptions& s) { s.noTimers = true; }},
      {"-ALLOWANS", [](StartupOptions& s) { s.allowAnswers = true; }},
  };
  for (size_t i = 0; i < params.size(); ++i) {
    bool consumedNext = false;
    for (const auto& v : valued) {
      int match = OptionMatch(v.name, params[i]);
      if (OptionValue(match, params, i, o.*(v.field))) {
        consumedNext = match == 2;
        break;
      }
    }
    for (const auto& f : flags)
      if (OptionMatch(f.name, params[i]) > 0) f.apply(o);
    if (consumedNext) ++i;  // the value is not read again as a switch
  }
  return o;
}

void SplitPoolFile(const std::string& poolFile, std::string& name, std::string& extension) {
  auto dot = poolFile.find('.');
  name = poolFile.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : poolFile.substr(dot + 1);
}

std::string LogDirectory(const std::string& logPath) {
  auto at = logPath.rfind('\\');
  if (at == std::string::npos) at = logPath.rfind('/');
  return at == std::string::npos ? std::string() : logPath.substr(0, at);
}

std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds every int64 magnitude.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int digit = text[i] - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

int32_t IntegerField(std::string_view text, int32_t min, int32_t max) {
  std::optional<int64_t> v = ParseWholeNumber(text, min, max);
  if (!v) throw ExamError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(*v);
}

int32_t ParseIntegerValue(const std::string& text, const std::string& what) {
  std::optional<int64_t> v = ParseWholeNumber(text);
  if (!v) throw std::runtime_error("'" + text + "' is not a valid integer value for " + what);
  return static_cast<int32_t>(*v);
}

}  // namespace zul
