/*
 * Drives an external case program as an exam item. The item builds the program's arguments,
 * including a result file path under the log folder, and later reads that file back. Applying the
 * result sets the answer text and the completion flags. StateXml and ReviewXml turn those flags,
 * the launch count and the host's remaining times into the page's state document. ResultFileName
 * must have run, or runs lazily, before any launch, read or removal touches the file.
 */
#include "QVSItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "ExamError.h"
#include "ParamCheck.h"
#include "VEXAHyperStr.h"
#include "XmlDom.h"
#include "XmlText.h"

namespace zul {
namespace {

// Raises ExamError naming the field, e.g. "'abc' is not a valid case time".
int Minutes(const std::string& text, const char* what) {
  std::optional<int64_t> v = ParseWholeNumber(text);
  if (!v) throw ExamError(std::string("'") + text + "' is not a valid " + what);
  return static_cast<int>(*v);
}

// Rejects empty ids, any "..", slashes, backslashes and control bytes, so "../x" or "a/b" cannot
// place the result outside the folder.
bool SafeCaseId(const std::string& id) {
  if (id.empty() || id.find("..") != std::string::npos) return false;
  return std::none_of(id.begin(), id.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

}  // namespace

TQVSItem::TQVSItem() {
  SetAppName("ORBITA");
  SetRequired(true);
  SetItemType("QVSCase");
}

void TQVSItem::ResultFileName(const std::string& logDirectory) {
  // The case program is told to write here and the driver reads it back: the id must not lead
  // out of the log's folder.
  if (!SafeCaseId(caseID_)) throw ExamError("Invalid case id: " + caseID_);
  logDirectory_ = logDirectory;
  // For example, log folder "/logs" and case id "12" give "/logs/QVS12.xml".
  resultFile_ = (logDirectory.empty() ? std::string("/tmp") : logDirectory) + "/QVS" + caseID_ + ".xml";
}

std::vector<std::string> TQVSItem::LaunchArgumentList() const {
  // Fills in the result path on first use, so the arguments always name the file that is later
  // read.
  if (resultFile_.empty()) const_cast<TQVSItem*>(this)->ResultFileName(logDirectory_);
  // Each flag is joined to its value with no space, e.g. "-c12".
  std::vector<std::string> args = {"-c" + caseID_, "-d" + resultFile_, "-t" + caseTime_, "-w" + warningTime_};
  if (!alias_.empty()) args.push_back("-p" + alias_);
  return args;
}

std::string TQVSItem::LaunchArguments() const {
  std::string text;
  // Every argument is followed by a space, including the last.
  for (const std::string& a : LaunchArgumentList()) text += a + " ";
  return text;
}

std::optional<std::string> TQVSItem::ReadResultFile(const std::string& path, std::optional<timespec> writtenSince) {
  if (path.empty()) return std::nullopt;
  // Non-blocking: a FIFO put in the file's place must not hold the reader; no symbolic link: the
  // result must not bring another file (the settings, say) into the outcome log.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Only a regular file owned by the effective user is accepted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxResultBytes) return std::nullopt;
  // A file stamped before writtenSince is left from an earlier launch and is treated as absent.
  if (writtenSince && (st.st_mtim.tv_sec < writtenSince->tv_sec ||
                       (st.st_mtim.tv_sec == writtenSince->tv_sec && st.st_mtim.tv_nsec < writtenSince->tv_nsec)))
    return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; any other error yields no result.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The size is checked again while reading, since the file may grow after fstat.
    if (text.size() > kMaxResultBytes) return std::nullopt;
  }
  return text;
}

timespec TQVSItem::ResultClock() {
  // The file system stamps files with the coarse clock; a fine reading could lie after the stamp
  // of a file written just after it.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool TQVSItem::RemoveResultFile() {
  if (resultFile_.empty()) ResultFileName(logDirectory_);
  // A file that was never there counts as removed.
  return ::unlink(resultFile_.c_str()) == 0 || errno == ENOENT;
}

bool TQVSItem::ReadResult() {
  if (resultFile_.empty()) ResultFileName(logDirectory_);
  return ApplyResult(ReadResultFile(resultFile_));
}

bool TQVSItem::ApplyResult(const std::optional<std::string>& text) {
  // A practice session counts the case as done even with no result.
  if (!text) {
    // No result: the case has not been worked. A practice session counts it as done.
    if (orientation_) {
      SetComplete(true);
      appComplete_ = true;
    }
    return false;
  }
  std::string xml;
  try {
    XmlDoc doc = ParseXml(*text, "case result");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) throw XmlError("case result: no document element");
    // ASCII text: the result goes into the outcome log as it is.
    xml = NodeXmlAscii(root);
  } catch (const XmlError&) {
    // Text that does not parse is kept as Base64 inside CDATA so the log stays well formed. It
    // completes the item without marking the application complete.
    SetAnswerText(Cdata(Base64Encode(*text)));
    SetComplete(true);
    return false;
  }
  SetAnswerText(xml);
  // Transaction type 32 or 20 means the program finished the case.
  if (xml.find("<TRANSACTION_TYPE>32</TRANSACTION_TYPE>") != std::string::npos ||
      xml.find("<TRANSACTION_TYPE>20</TRANSACTION_TYPE>") != std::string::npos) {
    SetComplete(true);
    appComplete_ = true;
  } else if (launchCount() >= 2) {
    SetComplete(true);
  }
  return complete();
}

bool TQVSItem::TimeTooShort() const {
  if (!caseHost_) return false;
  // The host times are in milliseconds. For example, block 90000 and day 120000 give 90 s. A
  // launch minimum of 90 then counts as too short.
  const uint32_t r = std::min(caseHost_->BlockTimeRemaining(), caseHost_->DayTimeRemaining()) / 1000;
  return caseHost_->LaunchMinimumSeconds() >= r;
}

std::string TQVSItem::AnnotationText() const {
  // Uses the current page's annotation when the page index is in range, otherwise the item's own
  // annotation.
  return pageIndex() < PageCount() ? pageBlocks().Items(pageIndex()).annotation() : GetAnnotation();
}

std::string TQVSItem::StateXml() const {
  uint32_t block = caseHost_ ? caseHost_->BlockTimeRemaining() : 0;
  uint32_t day = caseHost_ ? caseHost_->DayTimeRemaining() : 0;
  const uint32_t r = std::min(block, day) / 1000;
  // Too little time left shows as insufficient time; the flag itself is set by the launch. The
  // time left only falls while the page is shown, so the state stays so from then on.
  const bool insufficient = insufficientTime() || TimeTooShort();

  const std::string note = AnnotationText();
  const bool marked = PageCount() > 0 && PageMarked();
  std::vector<std::string> lines = {"<QVSItem>", "<PageBlocks>"};
  lines.push_back("  <PageBlock seq=\"0\" answerable=\"true\" refid=\"" + XmlAttr(id()) + "\" marked=\"" +
                  BoolText(marked) + "\" locked=\"false\" answer=\"\" annotation=\"" +
                  BoolText(!note.empty()) + "\">");
  lines.push_back("    " + AnnotationElement(note));
  lines.push_back("  </PageBlock>");
  lines.push_back("</PageBlocks>");
  std::string orbita = "<OrbitaCase id=\"" + std::to_string(caseNumber_) + "\" total=\"" +
                       std::to_string(caseHost_ ? caseHost_->CaseCount() : 0) + "\" ";
  int caseMinutes = 0;
  if (!caseTime_.empty()) {
    caseMinutes = Minutes(caseTime_, "case time");
    const int warning = Minutes(warningTime_, "warning time");
    // caseTime excludes the warning: case "20" with warning "5" gives caseTime="15"
    // caseWarning="5". Warning time is parsed only when a case time is set.
    orbita += "caseTime=\"" + std::to_string(int64_t{caseMinutes} - warning) + "\" caseWarning=\"" +
              std::to_string(warning) + "\" ";
  }
  lines.push_back(orbita + "/>");
  // The states are chosen in order of precedence: completion, then insufficient time, then the
  // restart limit, then a launch offer.
  bool settled = true;
  if (appComplete_) {
    lines.push_back("  <AppComplete/>");
  } else if (insufficient) {
    lines.push_back("  <InsufficientTime/>");
  } else if (launchCount() >= 2) {
    lines.push_back("  <MaxRestarts/>");
  } else {
    settled = false;
    if (launchCount() == 1) lines.push_back("  <CaseRestarting/>");
    lines.push_back("  <Launch/>");
    // Before the first launch, a reduced-time notice appears when fewer seconds remain than the
    // case time allows.
    if (launchCount() == 0 && !caseTime_.empty() && int64_t{r} < int64_t{caseMinutes} * 60)
      lines.push_back("  <ReducedTime/>");
  }
  // Proceed is offered only once no further launch is possible and the host has a next item.
  if (settled && caseHost_ && !caseHost_->AtLastItem()) lines.push_back("  <Proceed/>");
  lines.push_back("</QVSItem>");
  return JoinLines(lines);
}

std::string TQVSItem::ItemLogText() const {
  return ItemElementStart() + "<Answer>" + answerText() + "</Answer></Item>";
}

std::string TQVSItem::ReviewXml(int) const {
  std::vector<std::string> lines;
  const std::string note = AnnotationText();
  // One ReviewItem per page, numbered from displayBase(). Its attributes are written as separate
  // lines that JoinLines combines.
  for (int i = 0; i < PageCount(); ++i) {
    const TPageBlock& pb = pageBlocks().Items(i);
    lines.push_back("<ReviewItem index=\"" + std::to_string(displayBase() + i) + "\" ");
    lines.push_back("subIndex=\"" + std::to_string(i) + "\" ");
    lines.push_back(std::string("answerable=\"") + BoolText(required()) + "\" ");
    lines.push_back("displayName=\"" + pb.displayName() + "\" ");
    lines.push_back("medleyId=\"" + XmlAttr(id()) + "\" ");
    lines.push_back(std::string("complete=\"") + BoolText(appComplete_) + "\" ");
    lines.push_back(std::string("marked=\"") + BoolText(pb.marked()) + "\" ");
    lines.push_back(std::string("locked=\"") + BoolText(pb.locked()) + "\" ");
    lines.push_back(std::string("annotation=\"") + BoolText(!pb.annotation().empty()) + "\">");
    lines.push_back("  " + AnnotationElement(note));
    lines.push_back("</ReviewItem>");
  }
  return JoinLines(lines);
}

}  // namespace zul
