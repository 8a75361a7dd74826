#include "ReplayLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Logging.h"
#include "SafePath.h"
#include "XmlDom.h"

namespace zul {
namespace {

std::string ReadWhole(const std::string& path) {
  // O_RDONLY: the reviewer's log stays as it was recorded. Non-blocking: a FIFO named instead
  // must not hold the start-up waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // Only a file: a device such as /dev/zero would be read without end.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path + " is no file");
  }
  std::optional<std::string> text = ReadOpenFile(fd);
  const int e = errno;
  ::close(fd);
  if (!text) throw std::runtime_error(path + ": " + std::strerror(e));
  return std::move(*text);
}

}  // namespace

std::vector<std::string> TReplayLog::Records(const std::string& text) {
  // A log written with -ENC holds one Base64 line per record; a plain one starts with a record.
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool encoded = first != std::string::npos && text[first] != '<';
  // A run that crashed may have torn its last record: the records before it are replayed.
  XmlDoc doc = ParseXml(WholeRecordsLog(text, encoded), "the log to replay");
  std::vector<std::string> records;
  for (xmlNode* n = xmlDocGetRootElement(doc.get())->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) records.push_back(NodeXml(n));
  return records;
}

TReplayLog TReplayLog::Load(const std::string& path) {
  TReplayLog log;
  const std::string text = ReadWhole(path);
  try {
    log.records_ = Records(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + " is no outcome log: " + e.what());
  }
  if (log.records_.empty()) throw std::runtime_error(path + " holds no record");
  return log;
}

}  // namespace zul
