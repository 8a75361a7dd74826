// orbita: the sample case-simulation program of the sample exam. The driver starts it with
//   orbita -c<case id> -d<result file> -t<case minutes> -w<warning minutes> [-p<alias>]
// and reads the result file once it has ended. This sample has no case to work: it records the
// case as finished (transaction 32) at once and ends with 0, which the sample exam counts as a
// good run. A real case program writes the same file when the candidate ends the case.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Attribute text: the driver keeps the file's XML whole, so what comes from outside is escaped.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string caseId, resultFile, caseTime, warningTime, alias;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') continue;
    const std::string value = a.substr(2);
    switch (a[1]) {
      case 'c': caseId = value; break;
      case 'd': resultFile = value; break;
      case 't': caseTime = value; break;
      case 'w': warningTime = value; break;
      case 'p': alias = value; break;
      default: break;
    }
  }
  if (resultFile.empty()) {
    std::fprintf(stderr, "orbita: no result file (-d)\n");
    return 2;
  }
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CaseResult caseID=\"" + Escaped(caseId) +
                           "\" alias=\"" + Escaped(alias) + "\" caseTime=\"" + Escaped(caseTime) +
                           "\" warningTime=\"" + Escaped(warningTime) +
                           "\">\n  <TRANSACTION_TYPE>32</TRANSACTION_TYPE>\n</CaseResult>\n";
  // Written beside the result and renamed over it: the driver never reads half a file.
  const std::string part = resultFile + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || !WriteAll(fd, text) || ::fsync(fd) != 0 || ::close(fd) != 0 ||
      ::rename(part.c_str(), resultFile.c_str()) != 0) {
    std::fprintf(stderr, "orbita: cannot write %s: %s\n", resultFile.c_str(), std::strerror(errno));
    ::unlink(part.c_str());
    return 1;
  }
  return 0;
}
