#pragma once
#include <string>

namespace zul {

// The running program's file, as /proc/self/exe names it ("/opt/zul/ZUL"); empty when it cannot be
// read.
std::string ProgramFile();

// Directory of the running program's file, with its trailing separator ("/opt/zul/"); "./" when
// the program's file cannot be read.
std::string AppPath();

}  // namespace zul
