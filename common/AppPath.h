#pragma once
#include <string>

namespace zul {

// Directory of the running program's file, with its trailing separator ("/opt/zul/").
std::string AppPath();

}  // namespace zul
