#include "Logging.h"

#include <fcntl.h>
#include <langinfo.h>
#include <libxml/parser.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

constexpr int kLogFlags = O_RDWR | O_APPEND | O_DSYNC | O_CLOEXEC;

// ---- file helpers ------------------------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new directory entry is durable only once its directory is synced.
void SyncDirectoryOf(const std::string& path) {
  Fd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  struct stat st {};
  // Read straight into the text, sized for the whole file: a long log is not copied again.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(static_cast<size_t>(st.st_size));
  off_t at = 0;
  while (static_cast<size_t>(at) < out.size()) {
    ssize_t n = ::pread(fd, out.data() + at, out.size() - static_cast<size_t>(at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      out.resize(static_cast<size_t>(at));
      return true;
    }
    at += n;
  }
  // Whatever follows (a file that grew since its size was taken) is appended piece by piece.
  char more[65536];
  for (;;) {
    ssize_t n = ::pread(fd, more, sizeof more, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(more, static_cast<size_t>(n));
    at += n;
  }
}

// Appends bytes to a side file and makes them durable before the caller cuts them from the log.
bool SaveSideCopy(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0 || !WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) return false;
  SyncDirectoryOf(path);
  return true;
}

// ---- previous log --------------------------------------------------------------------------

bool IsBase64Text(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < s.size()) return false;  // padding only in the last two places
      ++pad;
    } else if (!alpha || pad) {
      return false;
    }
  }
  return true;
}

// The previous-log text with, for every raw line of the file, where it ends in the bytes and on
// which line of the text its content ends (lines counted from 1 at "<log>").
struct PreviousLogLines {
  std::string text;
  std::vector<size_t> rawEnd;
  std::vector<int> lastTextLine;
};

PreviousLogLines BuildLines(std::string_view bytes, bool encoded) {
  PreviousLogLines out;
  if (bytes.empty()) return out;
  std::string raw(bytes);
  for (char& c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 30 || u > 126) && u != '\r' && u != '\n') c = ' ';
  }
  out.text.reserve(raw.size() + raw.size() / 32 + 16);
  out.text = "<log>\r\n";
  out.rawEnd.reserve(raw.size() / 64);
  out.lastTextLine.reserve(raw.size() / 64);
  int line = 2;
  for (size_t at = 0; at < raw.size();) {
    size_t end = raw.find_first_of("\r\n", at);
    if (end == std::string::npos) end = raw.size();
    std::string_view rawLine(raw.data() + at, end - at);
    if (encoded && IsBase64Text(rawLine)) {
      std::string content = Base64Decode(rawLine);
      line += static_cast<int>(std::count(content.begin(), content.end(), '\n'));
      out.text += content;
    } else {
      out.text += rawLine;  // a plain line holds no line end
    }
    out.text += "\r\n";
    // A line ends at CR, LF or CR LF; a break at the very end opens no further line.
    at = end + ((end + 1 < raw.size() && raw[end] == '\r' && raw[end + 1] == '\n') ? 2 : 1);
    out.rawEnd.push_back(std::min(at, raw.size()));
    out.lastTextLine.push_back(line++);
  }
  out.text += "</log>\r\n";
  return out;
}

// Reads the wrapped log with SAX, noting the line on which each record (child of <log>) ends and
// where the first error is.
struct RecordScan {
  xmlParserCtxtPtr ctxt = nullptr;
  int depth = 0;
  int lastRecordEnd = 0;  // line of the last complete record's end
  int errorLine = 0;
};

void ScanStart(void* data, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
               int, int, const xmlChar**) {
  ++static_cast<RecordScan*>(data)->depth;
}

void ScanEnd(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* scan = static_cast<RecordScan*>(data);
  if (--scan->depth == 1) scan->lastRecordEnd = scan->ctxt->input->line;
}

void ScanError(void* data, xmlErrorPtr error) {
  auto* scan = static_cast<RecordScan*>(data);
  if (!scan->errorLine) scan->errorLine = error->line > 0 ? error->line : 1;
}

RecordScan ScanRecords(const std::string& text) {
  RecordScan scan;
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = ScanStart;
  sax.endElementNs = ScanEnd;
  sax.serror = ScanError;
  scan.ctxt = xmlCreatePushParserCtxt(&sax, &scan, nullptr, 0, nullptr);
  if (!scan.ctxt) {
    scan.errorLine = 1;
    return scan;
  }
  xmlCtxtUseOptions(scan.ctxt, XML_PARSE_NONET);
  xmlParseChunk(scan.ctxt, text.data(), static_cast<int>(text.size()), 1);
  xmlFreeParserCtxt(scan.ctxt);
  scan.ctxt = nullptr;
  return scan;
}

// How many bytes of the log hold whole records. Every record that Write acknowledged ends with
// CR LF, so bytes after the last LF are a torn write. Whole lines after the last complete record
// go too when the parse fails only at the very end, inside that one unfinished record (a record
// with line breaks torn after one of them) and cutting them makes the log parse. Damage anywhere
// else is left for the restart's parse to report: records are never removed from the middle.
// Every record the driver writes but the definition is one line; a line that is one whole record
// of these ends whole records.
bool IsOneLineRecord(std::string_view line, bool encoded) {
  std::string text(line);
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 30 || u > 126) c = ' ';
  }
  if (encoded && IsBase64Text(text)) text = Base64Decode(text);
  if (text.find_first_of("\r\n") != std::string::npos) return false;
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc);
  const bool record = root && IsRecordName(reinterpret_cast<const char*>(root->name));
  xmlFreeDoc(doc);
  return record;
}

size_t EndOfWholeRecords(std::string_view bytes, bool encoded, std::string& previousLog) {
  size_t lf = bytes.rfind('\n');
  size_t keep = lf == std::string_view::npos ? 0 : lf + 1;
  if (keep == 0) return 0;
  // The usual case at a fraction of the cost of the scan: the last line is a whole record of its
  // own, so no record is torn (a record spanning lines, torn, leaves none of these last).
  size_t end = lf > 0 && bytes[lf - 1] == '\r' ? lf - 1 : lf;
  size_t begin = end == 0 ? 0 : bytes.find_last_of("\r\n", end - 1);
  begin = begin == std::string_view::npos || end == 0 ? 0 : begin + 1;
  if (IsOneLineRecord(bytes.substr(begin, end - begin), encoded)) {
    previousLog = BuildPreviousLog(bytes.substr(0, keep), encoded);
    return keep;
  }
  PreviousLogLines lines = BuildLines(bytes.substr(0, keep), encoded);
  RecordScan scan = ScanRecords(lines.text);
  int closeLine = lines.lastTextLine.back() + 1;  // the "</log>" line
  if (!scan.errorLine || scan.errorLine < closeLine) {
    previousLog = std::move(lines.text);  // the previous log of exactly these bytes
    return keep;
  }
  size_t cut = 0;
  for (size_t i = 0; i < lines.rawEnd.size() && lines.lastTextLine[i] <= scan.lastRecordEnd; ++i)
    cut = lines.rawEnd[i];
  if (cut > 0 && XmlParses(BuildPreviousLog(bytes.substr(0, cut), encoded)))
    return cut;
  return keep;
}

// Where the root element of the record that starts at `start` ends: start tags and end tags are
// counted, with comments, CDATA sections, processing instructions and quoted attribute values
// stepped over. npos when the element does not end.
size_t ElementEnd(std::string_view text, size_t start) {
  int depth = 0;
  size_t i = start;
  auto skipTo = [&](std::string_view end) {
    size_t at = text.find(end, i);
    i = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
    } else if (text.compare(i, 4, "<!--") == 0) {
      skipTo("-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      skipTo("]]>");
    } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      skipTo(">");
    } else {
      const bool end = text.compare(i, 2, "</") == 0;
      char quote = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= text.size()) return std::string_view::npos;
      if (end) --depth;
      else if (text[j - 1] != '/') ++depth;
      i = j + 1;
      if (depth <= 0) return i;
    }
  }
  return std::string_view::npos;
}

// ---- locale ------------------------------------------------------------------------------------

std::mutex g_localeMutex;
locale_t g_locale = nullptr;

locale_t LogLocale() {
  std::lock_guard<std::mutex> hold(g_localeMutex);
  if (!g_locale) {
    g_locale = newlocale(LC_ALL_MASK, "", nullptr);
    if (!g_locale) g_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  }
  return g_locale;
}

std::tm LocalTime(std::chrono::system_clock::time_point t, int& ms) {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  ms = static_cast<int>(((since % 1000) + 1000) % 1000);
  std::time_t secs = static_cast<std::time_t>((since - ms) / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string Strftime(const std::string& format, const std::tm& tm, locale_t loc) {
  if (format.empty()) return {};
  std::vector<char> buf(256);
  for (;;) {
    size_t n = strftime_l(buf.data(), buf.size(), format.c_str(), &tm, loc);
    if (n > 0 || buf.size() > 4096) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
}

// The time stamp's format: the locale's time format, milliseconds (".zzz") after its seconds.
std::string TimeStampFormat(locale_t loc) {
  return ExpandTimeFormat(nl_langinfo_l(T_FMT, loc), nl_langinfo_l(T_FMT_AMPM, loc));
}

// A date text in the locale's date format into tm; false when the text is not a whole date.
bool ReadDate(const std::string& text, std::tm& tm, locale_t loc) {
  const char* end = strptime_l(text.c_str(), nl_langinfo_l(D_FMT, loc), &tm, loc);
  return end && *end == '\0' && !text.empty();
}

// tm as a local time; false when it names none.
bool LocalTimePoint(std::tm& tm, std::chrono::system_clock::time_point& when) {
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  when = std::chrono::system_clock::from_time_t(t);
  return true;
}

// Why whole records without a readable ExamMap cannot be set aside; empty when they are only the
// start of an ExamMap whose writing was cut off.
std::string UnreadableLogReason(std::string_view whole, bool encoded) {
  size_t first = whole.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  bool looksPlain = whole[first] == '<';
  if (!encoded && !looksPlain)
    return "was written with -ENC: start the driver with -ENC to continue it";
  // Set aside only a definition that plainly stops short: a text holding its end tag anywhere
  // may hold records after a damaged definition, and is left alone.
  if (!encoded && whole.substr(first).starts_with("<ExamMap") &&
      FindExamMapRecord(whole).status == ExamMapRecord::kIncomplete &&
      whole.find("</ExamMap>") == std::string_view::npos)
    return {};
  return "holds records but its exam definition cannot be read; it was left as it is";
}

}  // namespace

// ---- TFileLogger ---------------------------------------------------------------------------

TFileLogger::~TFileLogger() { Close(); }

void TFileLogger::Open() {
  if (opened_) return;
  opened_ = true;
  if (fileName_.empty()) return;  // orientation mode or no -l: no log for the run
  try {
    OpenFile();
  } catch (...) {
    failed_ = true;  // a log that could not be opened stores nothing this run
    throw;
  }
}

void TFileLogger::OpenFile() {
  Fd fd(::open(fileName_.c_str(), kLogFlags));
  bool created = false;
  if (fd.get() < 0 && errno == ENOENT) {
    Fd made(::open(fileName_.c_str(), kLogFlags | O_CREAT | O_EXCL, 0600));
    if (made.get() >= 0) {
      created = true;
      fd.reset(made.release());
    } else if (errno == EEXIST) {
      fd.reset(::open(fileName_.c_str(), kLogFlags));  // another driver just created it
    }
  }
  if (fd.get() < 0) throw LogAccessError(kAccessError);
  // Held for the whole run: a second driver on the same log is refused here.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) throw LogAccessError(kAccessError);
  if (created) SyncDirectoryOf(fileName_);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) keptBack_ = std::make_unique<KeptBackFile>(st.st_dev, st.st_ino);

  // One read, through the locked descriptor.
  std::string bytes;
  if (!ReadAll(fd.get(), bytes)) throw LogAccessError(kAccessError);

  // Repair before anything is appended. The bytes that go are first made durable in a side file,
  // then cut from the log, then the log is synced: a crash at any point leaves them in at least
  // one of the two files, and a later open repeats the repair.
  std::string previous;
  size_t keep = EndOfWholeRecords(bytes, encoded_, previous);
  if (previous.empty()) previous = BuildPreviousLog(std::string_view(bytes).substr(0, keep), encoded_);
  const char* suffix = kTornSuffix;
  if (keep > 0 && !HoldsExamMap(previous)) {
    // Only a definition cut short while it was first written holds no candidate work. Anything
    // else (an -ENC log opened without -ENC, a damaged definition with records after it) is refused and
    // left as it is: starting fresh would put the candidate back at the beginning.
    std::string why = UnreadableLogReason(std::string_view(bytes).substr(0, keep), encoded_);
    if (!why.empty()) throw LogAccessError("The outcome log " + fileName_ + " " + why);
    keep = 0;  // an unfinished ExamMap: no candidate work; set it aside and start fresh
    previous.clear();
    suffix = kAsideSuffix;
  }
  if (keep < bytes.size()) {
    if (!SaveSideCopy(fileName_ + suffix, std::string_view(bytes).substr(keep)) ||
        ::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0 || ::fsync(fd.get()) != 0)
      throw LogAccessError(kAccessError);
  }
  previousLog_ = std::move(previous);
  fd_ = fd.release();
}

std::string WholeRecordsLog(std::string_view bytes, bool encoded) {
  std::string previous;
  const size_t keep = EndOfWholeRecords(bytes, encoded, previous);
  return previous.empty() ? BuildPreviousLog(bytes.substr(0, keep), encoded) : previous;
}

bool TFileLogger::Write(std::string_view record) {
  if (failed_) return false;
  if (fd_ < 0) return fileName_.empty();  // no log kept this run: nothing to store
  if (record.empty()) return true;
  std::string failure;
  {
    ExamGuard hold(lock_ ? *lock_ : ownLock_);
    if (failed_) return false;
    try {
      std::string line = AsciiOnly(record);
      if (encoded_) line = Base64Encode(line);
      line += "\r\n";
      if (holding_) {
        held_.push_back(std::move(line));
        return true;
      }
      Append(line, failure);
    } catch (const std::exception& e) {
      failure = e.what();
      failed_ = true;
    }
  }
  if (failure.empty()) return true;
  Fail(failure);
  return false;
}

bool TFileLogger::Append(const std::string& line, std::string& failure) {
  // One write per record; O_DSYNC puts it on the disk before write() returns. A short write
  // leaves a torn record that no later record may follow: the logger fails for the run.
  ssize_t n;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) return true;
  failure = kFailedText;
  failed_ = true;
  return false;
}

bool TFileLogger::Release() {
  std::string failure;
  {
    ExamGuard hold(lock_ ? *lock_ : ownLock_);
    holding_ = false;
    std::vector<std::string> held = std::move(held_);
    held_.clear();
    if (failed_) return false;
    if (fd_ < 0) return fileName_.empty();
    for (const std::string& line : held)
      if (!Append(line, failure)) break;
  }
  if (failure.empty()) return true;
  Fail(failure);
  return false;
}

void TFileLogger::Fail(const std::string& message) {
  // Called after the exam lock is released: the handler navigates the browser.
  if (onFailure_) onFailure_(message);
}

void TFileLogger::Close() {
  // A failed logger keeps its descriptor, and with it the lock, until the end of the run.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- previous log ----------------------------------------------------------------------------

namespace {

// Every byte below 30 or above 126 becomes a blank, in place. Eight bytes are tested at once: a
// long log is almost all printable.
void BlankUnreadableBytes(char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto blank = [](char& c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 30 || u > 126) c = ' ';
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t below30 = (w - kOnes * 30) & ~w & kHigh;
    const uint64_t above126 = ((w + kOnes * 1) | w) & kHigh;
    if ((below30 | above126) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) blank(p[k]);
  }
  for (; i < n; ++i) blank(p[i]);
}

}  // namespace

std::string BuildPreviousLog(std::string_view bytes, bool encoded) {
  if (bytes.empty() || encoded) return BuildLines(bytes, encoded).text;
  // A plain log in one pass: BuildLines without its line table. Each break (CR, LF or CR LF)
  // becomes CR LF: at most two bytes for each CR or LF.
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n + n / 32 + 32);
  out = "<log>\r\n";
  // Copies bytes [from, to), which hold no line end, as the previous log holds them.
  auto copy = [&](size_t from, size_t to) {
    const size_t at = out.size();
    out.append(bytes.data() + from, to - from);
    BlankUnreadableBytes(out.data() + at, to - from);
  };
  for (size_t at = 0; at < n;) {
    size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) lf = n;
    // A CR inside [at, lf) ends a line of its own, but for the one just before the LF.
    size_t end = lf > at && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    for (size_t cr; (cr = bytes.substr(0, end).find('\r', at)) != std::string_view::npos; at = cr + 1) {
      copy(at, cr);
      out += "\r\n";
    }
    copy(at, end);
    if (end < n) out += "\r\n";
    at = lf + 1;
  }
  if (bytes.back() != '\r' && bytes.back() != '\n') out += "\r\n";
  out += "</log>\r\n";
  return out;
}

bool IsRecordName(std::string_view name) {
  static const std::unordered_set<std::string_view> kRecords = {
      "ExamLaunched", "ExamStartup", "ExamRestart", "DayStart", "AppCrashRecovery", "ExamBlock", "DayEnd",
      "ExamComplete", "DayTimeExpired", "BlockTimeExpired", "IdleTimerExpired", "EnableDayTimer", "ExamUnlocked",
      "LockItem", "HighlightItem", "StrikeoutItem", "AnnotateItem", "ItemAnswer", "QVSItemState",
      "NavigateCommand", "StartExam", "UnauthorizedBreak", "StartBreak", "EndOfSessionDisplay", "StatusCommand",
      "ItemReview", "ERROR", "LabValsSearchRequest", "AppURLNavigate", "NavigationError",
      "SurveyNavigationError", "ProctorShutdown", "AppLaunchAttempt", "AppLaunchSuccess", "AppLaunchFailure",
      "AppTimerStarted", "AppWarningTimer", "GetWebService", "StartSurvey", "ExtraSurveyTime", "ScoreReport"};
  return kRecords.count(name) > 0;
}

bool XmlParses(std::string_view text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

ExamMapRecord FindExamMapRecord(std::string_view log) {
  ExamMapRecord record;
  size_t at = 0;
  for (;; ++at) {
    at = log.find("<ExamMap", at);
    if (at == std::string_view::npos) return record;
    const char next = at + 8 < log.size() ? log[at + 8] : '\0';
    if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\r' || next == '\n') break;
  }
  const size_t end = ElementEnd(log, at);
  if (end == std::string_view::npos) {
    record.status = ExamMapRecord::kIncomplete;
    return record;
  }
  record.status = ExamMapRecord::kWhole;
  record.text = log.substr(at, end - at);
  return record;
}

bool HoldsExamMap(std::string_view log) {
  const ExamMapRecord record = FindExamMapRecord(log);
  return record.status == ExamMapRecord::kWhole && XmlParses(record.text);
}

// ---- time stamps and dates -----------------------------------------------------------------

void SetLogLocale(const char* name) {
  locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
  if (!loc) return;
  std::lock_guard<std::mutex> hold(g_localeMutex);
  if (g_locale) freelocale(g_locale);
  g_locale = loc;
}

std::string ExpandTimeFormat(std::string_view format, std::string_view ampm) {
  std::string out;
  bool marked = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    size_t start = i++;
    if ((format[i] == 'E' || format[i] == 'O') && i + 1 < format.size()) ++i;
    char conv = format[i];
    std::string_view spec = format.substr(start, i - start + 1);
    std::string expanded;
    switch (conv) {
      case 'T': expanded = ExpandTimeFormat("%H:%M:%S", ""); break;
      case 'R': expanded = "%H:%M"; break;
      case 'r': expanded = ExpandTimeFormat(ampm.empty() ? "%I:%M:%S %p" : ampm, ""); break;
      case 'X': expanded = ExpandTimeFormat(nl_langinfo_l(T_FMT, LogLocale()), ampm); break;
      case 'S': expanded = std::string(spec) + ".zzz"; break;
      default: expanded = std::string(spec);
    }
    if (marked) {  // only the first seconds field carries milliseconds
      for (size_t z; (z = expanded.find(".zzz")) != std::string::npos;) expanded.erase(z, 4);
    }
    if (expanded.find(".zzz") != std::string::npos) marked = true;
    out += expanded;
  }
  return out;
}

std::string GetTimeStamp(IClock& clock) {
  locale_t loc = LogLocale();
  std::string format = TimeStampFormat(loc);
  int ms;
  std::tm tm = LocalTime(clock.WallTime(), ms);
  size_t z = format.find(".zzz");
  if (z != std::string::npos) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", ms);
    format.replace(z, 4, digits);
  }
  return Strftime(format, tm, loc);
}

std::string GetDateText(IClock& clock) {
  locale_t loc = LogLocale();
  int ms;
  std::tm tm = LocalTime(clock.WallTime(), ms);
  return Strftime(nl_langinfo_l(D_FMT, loc), tm, loc);
}

bool ParseDateText(const std::string& text, std::chrono::system_clock::time_point& date) {
  std::tm tm{};
  if (!ReadDate(text, tm, LogLocale())) return false;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return LocalTimePoint(tm, date);
}

bool ParseDateTimeText(const std::string& dateText, const std::string& timeStamp,
                       std::chrono::system_clock::time_point& when) {
  locale_t loc = LogLocale();
  std::tm date{};
  if (!ReadDate(dateText, date, loc)) return false;
  // The milliseconds stand where the format's first seconds field ends: read the part before
  // them, take them out, and read the whole stamp without them, so that a trailing AM/PM still
  // decides the hour.
  std::string format = TimeStampFormat(loc);
  std::string text = timeStamp;
  int ms = 0;
  const size_t z = format.find(".zzz");
  if (z != std::string::npos) {
    std::tm head{};
    const char* at = strptime_l(text.c_str(), format.substr(0, z).c_str(), &head, loc);
    if (!at) return false;
    const size_t pos = static_cast<size_t>(at - text.c_str());
    if (text.size() < pos + 4 || text[pos] != '.') return false;
    for (size_t k = pos + 1; k < pos + 4; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      ms = ms * 10 + (text[k] - '0');
    }
    text.erase(pos, 4);
    format.erase(z, 4);
  }
  std::tm time{};
  const char* end = strptime_l(text.c_str(), format.c_str(), &time, loc);
  if (!end || *end != '\0' || text.empty()) return false;
  date.tm_hour = time.tm_hour;
  date.tm_min = time.tm_min;
  date.tm_sec = time.tm_sec;
  std::chrono::system_clock::time_point t;
  if (!LocalTimePoint(date, t)) return false;
  when = t + std::chrono::milliseconds(ms);
  return true;
}

}  // namespace zul
