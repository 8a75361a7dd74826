#include "ParamCheck.h"

#include <stdexcept>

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
  // A log named without a folder lies in the current directory: files kept beside it go there,
  // not to a shared folder.
  if (at == std::string::npos) return logPath.empty() ? std::string() : std::string(".");
  return at == 0 ? logPath.substr(0, 1) : logPath.substr(0, at);
}

int32_t ParseIntegerValue(const std::string& text, const std::string& what) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  bool ok = i < text.size();
  for (; ok && i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') ok = false;
    else value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) ok = false;
  }
  if (negative) value = -value;
  if (!ok || value > INT32_MAX || value < INT32_MIN)
    throw std::runtime_error("'" + text + "' is not a valid integer value for " + what);
  return static_cast<int32_t>(value);
}

}  // namespace zul
