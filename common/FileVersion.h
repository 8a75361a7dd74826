#pragma once
#include <string>

namespace zul {

// The "a.b.c.d" version embedded in a program or library file (its ".zul_version" ELF section);
// empty when the file has none or cannot be read.
std::string GetFileVersion(const std::string& path);

}  // namespace zul
