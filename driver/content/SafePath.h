#pragma once
// Turning names from requests and content into file paths that never leave their folder.
#include <sys/types.h>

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

// A file that no read below returns while this lives, whatever name, link or folder reaches it:
// it is known by device and inode, taken when the file was opened (the settings file when it was
// loaded, the outcome log when it was opened). A name would not do: a relative one means another
// file once the program has changed its folder, and a second link or a copy of the folder
// reaches the same file by another.
class KeptBackFile {
 public:
  KeptBackFile(dev_t device, ino_t inode);
  ~KeptBackFile();
  KeptBackFile(const KeptBackFile&) = delete;
  KeptBackFile& operator=(const KeptBackFile&) = delete;

 private:
  dev_t device_;
  ino_t inode_;
};

// The rest of the file open on fd; nullopt on a read error, with errno telling why.
std::optional<std::string> ReadOpenFile(int fd);

// Reads a whole file; nullopt when it cannot be opened or read, for a file kept back, and for a
// settings file beside the program or the system's, by whatever name: what is read here may be
// served to any local process.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The file that name denotes below root, read only when any user of the system may read it
// anyway (others may read it), when no part of the name nor of its real path below root is
// hidden (begins with a dot), and when it is not kept back (ReadWholeFile). The file routes and
// the content modes that read files use it: their names come from requests.
std::optional<std::string> ReadPublicFileBelow(const std::string& root, std::string_view name);

}  // namespace zul
