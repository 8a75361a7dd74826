#pragma once
// Runs work in a child process whose whole locale (numbers included, as GTK's start sets it from
// the environment) is German, with "," as its decimal separator. The locale is built once per
// test run into a private folder (no system locale needs to be installed).
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace zul::test {

inline constexpr const char* kLocaledef = "/usr/bin/localedef";

// The folder holding "de_DE.UTF-8"; empty with the reason when it cannot be built.
inline const std::string& DecimalCommaLocaleDir(std::string* why) {
  static TempDir dir;
  static std::string built, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    RunResult r = RunProgram({kLocaledef, "-i", "de_DE", "-f", "UTF-8", dir.Path() + "de_DE.UTF-8"},
                             CurrentEnvironment(), std::chrono::milliseconds(120000));
    // localedef also answers 1 for warnings; the locale counts when its folder is there.
    if (std::filesystem::exists(dir.Path() + "de_DE.UTF-8/LC_NUMERIC")) built = dir.Path();
    else reason = "localedef failed (" + std::to_string(r.exitCode.value_or(-1)) + "): " + r.err;
  }
  if (why) *why = reason;
  return built;
}

// The text that work returns in a child process under the German locale; a failure of the
// locale itself is reported as the child's text starting with "locale: ".
inline std::string InDecimalCommaLocale(const std::function<std::string()>& work) {
  std::string why;
  const std::string dir = DecimalCommaLocaleDir(&why);
  if (dir.empty()) {
    ADD_FAILURE() << why;
    return {};
  }
  std::fflush(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    ::setenv("LOCPATH", dir.c_str(), 1);
    if (!::setlocale(LC_ALL, "de_DE.UTF-8")) out = "locale: de_DE.UTF-8 not loaded";
    else if (std::string(::localeconv()->decimal_point) != ",") out = "locale: the decimal separator is not \",\"";
    else out = work();
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  return text;
}

// Skips the calling test when the locale tool is missing.
#define ZUL_NEEDS_LOCALEDEF()                                                                          \
  if (!std::filesystem::exists(::zul::test::kLocaledef))                                               \
  GTEST_SKIP() << "localedef (Debian package libc-bin) is not installed: no locale with a decimal comma " \
                  "can be built"

}  // namespace zul::test
