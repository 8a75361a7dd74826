#pragma once
// Turning names from requests and content into file paths that never leave their folder.
#include <optional>
#include <string>
#include <string_view>

namespace zul {

// A relative name in its normal form: "\" read as "/", empty and "." parts dropped, parts joined
// by "/". Refused (nullopt) when the name holds a NUL, is absolute, or has a part made only of
// dots other than "." (so "..", "..." and the like; on some systems trailing dots are dropped).
std::optional<std::string> NormaliseRelativeName(std::string_view name);

struct ResolvedPath {
  enum Status { Ok, Refused, Missing } status = Missing;
  std::string path;  // the file's real path when Ok; the joined path when Missing
};

// The regular file that name denotes below root. Refused when the name is refused above or when
// its real path (symbolic links followed) is not below the real path of root; Missing when there
// is no such regular file.
ResolvedPath ResolveBelow(const std::string& root, std::string_view name);

// Reads a whole file; nullopt when it cannot be opened or read, and for a settings file (the one
// $ZUL_SETTINGS names, the one beside the program, the system one) by whatever name: the files
// read here may be served to any local process.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace zul
