#include "ReplayLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Logging.h"
#include "VEXAHyperStr.h"
#include "XmlDom.h"

namespace zul {
namespace {

std::string Megabytes(uint64_t bytes) {
  const uint64_t mb = 1ull << 20;
  return bytes % mb == 0 ? std::to_string(bytes / mb) + " MB"
                         : std::to_string(bytes / mb) + "." + std::to_string(bytes % mb * 10 / mb) + " MB";
}

// As the restart reads a log: every byte below 30 or above 126 but the line ends is a blank.
void BlankUnreadable(std::string& text) {
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 30 || u > 126) && u != '\r' && u != '\n') c = ' ';
  }
}

// Why a damaged record was found to be so: the next record's line began while it was open.
std::string FlawText(TReplayLog::Flaw flaw) {
  switch (flaw) {
    case TReplayLog::kOpenQuote:
      return "a quoted attribute value in it is not closed where the next record begins";
    case TReplayLog::kOpenTag:
      return "a tag in it is not closed where the next record begins";
    case TReplayLog::kOpenMarkup:
      return "a comment or CDATA section in it is not closed where the next record begins";
    default:
      return "it does not end where the next record begins";
  }
}

bool IsBase64Line(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' ? i + 2 < s.size() : !alpha) return false;
    if (c != '=' && i > 0 && s[i - 1] == '=') return false;
  }
  return true;
}

// Finds the log's records, the elements at its top, in a stream of characters: start and end
// tags are counted, comments, CDATA sections, processing instructions, declarations and quoted
// attribute values stepped over. It keeps a few characters of state, never the text.
class RecordScanner {
 public:
  enum Event { None, Began, Ended, Whole };  // Whole: a record begun and ended at once ("<a>" is not)

  // The next character; Began at the character that shows a "<" at the top to open a record,
  // Ended at a record's last ">".
  Event Feed(char c) {
    switch (state_) {
      case Text:
        if (c == '<') {
          state_ = Open;
          opened_.assign(1, c);
        }
        return None;
      case Open:
        return Classify(c);
      case StartTag:
        if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '>') {
          state_ = Text;
          if (last_ == '/') return depth_ == 0 ? Ended : None;
          ++depth_;
          return None;
        }
        last_ = c;
        return None;
      case EndTag:
        if (c != '>') return None;
        state_ = Text;
        if (depth_ > 0 && --depth_ == 0) return Ended;
        return None;
      case Comment:
      case Cdata: {
        const char close = state_ == Comment ? '-' : ']';
        if (c == '>' && tail_[0] == close && tail_[1] == close) state_ = Text;
        tail_[0] = tail_[1];
        tail_[1] = c;
        return None;
      }
      case Markup:
        if (c == '>') state_ = Text;
        return None;
    }
    return None;
  }
  void Reset() { *this = RecordScanner(); }
  // Whether something is open: a record, or a comment or declaration between records.
  bool Busy() const { return state_ != Text || depth_ > 0; }
  // What is left open, for a record that another record's line cut short.
  TReplayLog::Flaw Unclosed() const {
    switch (state_) {
      case Open:
      case StartTag:
        return quote_ ? TReplayLog::kOpenQuote : TReplayLog::kOpenTag;
      case EndTag:
        return TReplayLog::kOpenTag;
      case Comment:
      case Cdata:
      case Markup:
        return TReplayLog::kOpenMarkup;
      case Text:
        break;
    }
    return TReplayLog::kOpenElement;
  }

 private:
  enum State { Text, Open, StartTag, EndTag, Comment, Cdata, Markup };

  Event Classify(char c) {
    opened_ += c;
    if (opened_ == "<!--" || opened_ == "<![CDATA[") {
      state_ = opened_[2] == '-' ? Comment : Cdata;
      tail_[0] = tail_[1] = 0;
      return None;
    }
    if (opened_[1] == '!') {
      if (std::string_view("<!--").starts_with(opened_) || std::string_view("<![CDATA[").starts_with(opened_))
        return None;
      state_ = c == '>' ? Text : Markup;
      return None;
    }
    if (opened_[1] == '?') {
      state_ = Markup;
      return None;
    }
    if (opened_[1] == '/') {
      state_ = EndTag;
      return Feed(c);
    }
    state_ = StartTag;
    last_ = 0;
    quote_ = 0;
    const bool top = depth_ == 0;
    const Event e = Feed(c);
    return top ? (e == Ended ? Whole : Began) : e;
  }

  State state_ = Text;
  int depth_ = 0;
  char quote_ = 0;
  char last_ = 0;
  char tail_[2] = {0, 0};
  std::string opened_;
};

// The first record in a text that holds it whole; empty when there is none.
std::string FirstRecord(const std::string& text) {
  RecordScanner scan;
  size_t begin = std::string::npos;
  size_t lt = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') lt = i;
    const RecordScanner::Event e = scan.Feed(text[i]);
    if (e == RecordScanner::Began || e == RecordScanner::Whole) begin = lt;
    if ((e == RecordScanner::Ended || e == RecordScanner::Whole) && begin != std::string::npos)
      return text.substr(begin, i + 1 - begin);
  }
  return {};
}

bool Pread(int fd, char* to, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

// The names a record of the log begins with: those the driver writes, its exam definition and
// the two that only a reviewer's log holds.
bool BeginsRecord(std::string_view name) {
  return IsRecordName(name) || name == "ExamMap" || name == "Shutdown" || name == "ExamGoto";
}
constexpr size_t kLongestRecordName = 24;

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// Reads the log in pieces and notes where each record lies. A plain log's records are found in
// its bytes; an -ENC log's in its lines' decoded text, a record then covering the whole lines it
// lies on.
//
// Every record but the exam definition is one line, and none of the definition's lines begins
// with a record's name. So a line that begins with a record's name while a record is still open
// shows that the open one is damaged (a stray quote or "<" in it, its end cut off): it is noted
// as such, and the scan starts afresh with the new record, so that one damaged record never
// takes the rest of the log with it.
class Indexer {
 public:
  Indexer(bool encoded, uint64_t size) : encoded_(encoded), size_(size) {}

  // Bytes of the file from offset `at`, in order.
  void Feed(const char* p, size_t n, uint64_t at) {
    if (!encoded_) {
      for (size_t i = 0; i < n; ++i) Step(p[i], at + i, at + i + 1);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (c == '\r' || c == '\n') {
        EndLine(at + i);
        lineStart_ = at + i + 1;
      } else if (line_.size() <= kLongLine) {
        line_ += c;
      }
    }
  }
  // The end of the file: a record begun and not ended is torn.
  void Finish() {
    if (encoded_ && lineStart_ < size_) EndLine(size_);
    if (heldCount_ > 0) TakeHead(true);
    if (open_) torn_ = size_ - start_;
  }

  struct Found {
    uint64_t offset, end;
    TReplayLog::Flaw flaw;
  };
  std::vector<Found> found;
  uint64_t torn_ = 0;  // bytes of a torn last record
  bool tooMany = false;

 private:
  static constexpr size_t kLongLine = TReplayLog::kRecordLimit / 3 * 4 + 8;

  struct Held {
    char c;
    uint64_t from, to;
  };

  // One character of the text; the record it begins starts at `from`, the one it ends stops at
  // `to` (in the file's bytes). The first characters of a line that opens a tag are held until
  // its name is known.
  void Step(char c, uint64_t from, uint64_t to) {
    if (heldCount_ > 0) {
      held_[heldCount_++] = {c, from, to};
      if (!IsNameChar(c) || heldCount_ == held_.size()) TakeHead(false);
      return;
    }
    if (atLineStart_ && c == '<') {
      held_[heldCount_++] = {c, from, to};
      return;
    }
    Scan(c, from, to);
  }

  // The held beginning of a line: when it names a record while one is open, the open one ends
  // there, damaged. `ended`: the file ends after it.
  void TakeHead(bool ended) {
    const size_t n = heldCount_;
    heldCount_ = 0;
    const char last = held_[n - 1].c;
    const bool named = ended ? IsNameChar(last) : std::string_view(" \t\r\n/>").find(last) != std::string_view::npos;
    if (named && n > 1 && scan_.Busy()) {
      std::string name;
      for (size_t i = 1; i + (ended ? 0 : 1) < n; ++i) name += held_[i].c;
      const uint64_t at = held_[0].from;
      if (BeginsRecord(name) && (!open_ || at > start_)) {
        if (open_) Add(start_, at, scan_.Unclosed());
        open_ = false;
        scan_.Reset();
      }
    }
    for (size_t i = 0; i < n; ++i) Scan(held_[i].c, held_[i].from, held_[i].to);
  }

  void Scan(char c, uint64_t from, uint64_t to) {
    atLineStart_ = c == '\r' || c == '\n';
    if (c == '<') lt_ = from;
    const RecordScanner::Event e = scan_.Feed(c);
    if (e == RecordScanner::Began || e == RecordScanner::Whole) {
      open_ = true;
      start_ = lt_;
    }
    if (e == RecordScanner::Ended || e == RecordScanner::Whole) {
      if (open_) Add(start_, to, to - start_ > TReplayLog::kRecordLimit ? TReplayLog::kOversized : TReplayLog::kSound);
      open_ = false;
    }
  }

  void EndLine(uint64_t end) {
    const uint64_t next = end < size_ ? end + 1 : end;
    if (line_.size() > kLongLine) {
      // Too long a line for a record to be taken from: one record, past the bound, ends here.
      if (heldCount_ > 0) TakeHead(false);
      Add(open_ ? start_ : lineStart_, next, TReplayLog::kOversized);
      open_ = false;
      scan_.Reset();
      atLineStart_ = true;
    } else {
      BlankUnreadable(line_);
      const std::string text = IsBase64Line(line_) ? Base64Decode(line_) : line_;
      for (char c : text) Step(c, lineStart_, next);
      Step('\r', lineStart_, next);
      Step('\n', lineStart_, next);
    }
    line_.clear();
  }

  void Add(uint64_t offset, uint64_t end, TReplayLog::Flaw flaw) {
    if (found.size() >= TReplayLog::kCountLimit) {
      tooMany = true;
      return;
    }
    found.push_back({offset, end, flaw});
  }

  bool encoded_;
  uint64_t size_;
  RecordScanner scan_;
  bool open_ = false;
  bool atLineStart_ = true;
  std::array<Held, kLongestRecordName + 2> held_;  // the held beginning of a line: "<", a name, one more
  size_t heldCount_ = 0;
  uint64_t start_ = 0, lt_ = 0;
  uint64_t lineStart_ = 0;
  std::string line_;
};

}  // namespace

TReplayLog::~TReplayLog() {
  if (fd_ >= 0) ::close(fd_);
}

TReplayLog::TReplayLog(TReplayLog&& other) noexcept { *this = std::move(other); }

TReplayLog& TReplayLog::operator=(TReplayLog&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    encoded_ = other.encoded_;
    records_ = std::move(other.records_);
    notes_ = std::move(other.notes_);
    examId_ = std::move(other.examId_);
  }
  return *this;
}

TReplayLog TReplayLog::Load(const std::string& path) {
  TReplayLog log;
  // O_RDONLY: the reviewer's log stays as it was recorded. Non-blocking: a FIFO named instead
  // must not hold the start-up waiting for a writer.
  log.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (log.fd_ < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // Only a file: a device such as /dev/zero would be read without end.
  struct stat st{};
  if (::fstat(log.fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error(path + " is no file");
  // A log still being written (by a driver running on it) is read as far as it reached now.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kLogLimit)
    throw std::runtime_error(path + " is " + Megabytes(size) + " long, past the bound of " + Megabytes(kLogLimit) +
                             " for a log to replay");
  if (size == 0) throw std::runtime_error(path + " is no outcome log: it is empty");

  // A log written with -ENC holds one Base64 line per record; a plain one starts with a record.
  std::string piece(1 << 16, '\0');
  uint64_t at = 0;
  bool decided = false;
  Indexer* indexer = nullptr;
  std::optional<Indexer> plain, encoded;
  while (at < size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (!Pread(log.fd_, piece.data(), n, at)) throw std::runtime_error(path + ": " + std::strerror(errno ? errno : EIO));
    if (!decided) {
      const size_t first = std::string_view(piece.data(), n).find_first_not_of(" \t\r\n");
      if (first != std::string::npos || at + n >= size) {
        decided = true;
        log.encoded_ = first != std::string::npos && piece[first] != '<';
        indexer = &(log.encoded_ ? encoded : plain).emplace(log.encoded_, size);
      }
    }
    if (indexer) indexer->Feed(piece.data(), n, at);
    at += n;
  }
  if (!indexer) indexer = &plain.emplace(false, size);
  indexer->Finish();
  if (indexer->tooMany)
    throw std::runtime_error(path + " holds more than " + std::to_string(kCountLimit) +
                             " records, past the bound for a log to replay");
  if (indexer->found.empty())
    throw std::runtime_error(indexer->torn_ ? path + " is no outcome log: it holds no whole record"
                                            : path + " holds no record");
  log.records_.reserve(indexer->found.size());
  // A note for each record skipped, up to a bound: a hostile log may hold a damaged record on
  // every line. Each one left out of the notes is still named where the replay reaches it.
  size_t unnamed = 0;
  for (const Indexer::Found& f : indexer->found) {
    log.records_.push_back({f.offset, static_cast<uint32_t>(f.end - f.offset), f.flaw});
    if (f.flaw == kSound) continue;
    if (log.notes_.size() >= kNoteLimit) {
      ++unnamed;
      continue;
    }
    const std::string which = "record " + std::to_string(log.records_.size());
    if (f.flaw == kOversized)
      log.notes_.push_back(which + " is " + Megabytes(f.end - f.offset) + " long, past the bound of " +
                           Megabytes(kRecordLimit) + " for one record: it is skipped");
    else
      log.notes_.push_back(which + " is damaged (" + FlawText(f.flaw) + "): it is skipped");
  }
  if (unnamed)
    log.notes_.push_back(std::to_string(unnamed) + " more records are skipped, damaged or past the bound for one record");
  // A run that crashed may have torn its last record: the records before it are replayed.
  if (indexer->torn_)
    log.notes_.push_back("its last " + std::to_string(indexer->torn_) + " bytes are a torn record: left out");
  // The exam it was recorded with, to be checked against the exam the replay runs.
  if (log.records_.front().flaw == kSound) {
    std::string why;
    if (std::optional<std::string> first = log.Read(0, why)) {
      try {
        XmlDoc doc = ParseXml(*first, "the record");
        const xmlNode* root = xmlDocGetRootElement(doc.get());
        if (root && std::string_view(reinterpret_cast<const char*>(root->name)) == "ExamMap")
          log.examId_ = Attr(root, "id");
      } catch (const std::exception&) {
      }
    }
  }
  return log;
}

std::optional<std::string> TReplayLog::Read(size_t i, std::string& why) const {
  const std::string which = "record " + std::to_string(i + 1) + " of " + std::to_string(records_.size());
  if (i >= records_.size()) {
    why = which + " is not in the log";
    return std::nullopt;
  }
  const Entry& e = records_[i];
  if (e.flaw == kOversized) {
    why = which + " is " + Megabytes(e.length) + " long, past the bound of " + Megabytes(kRecordLimit) +
          " for one record: skipped";
    return std::nullopt;
  }
  if (e.flaw != kSound) {
    why = which + " is damaged (" + FlawText(e.flaw) + "): skipped";
    return std::nullopt;
  }
  std::string bytes(e.length, '\0');
  if (!Pread(fd_, bytes.data(), bytes.size(), e.offset)) {
    why = which + " cannot be read: the log has changed since the replay began";
    return std::nullopt;
  }
  BlankUnreadable(bytes);
  if (encoded_) {
    std::string text;
    for (size_t at = 0; at < bytes.size();) {
      size_t end = bytes.find_first_of("\r\n", at);
      if (end == std::string::npos) end = bytes.size();
      const std::string_view line(bytes.data() + at, end - at);
      text += IsBase64Line(line) ? Base64Decode(line) : std::string(line);
      text += "\r\n";
      at = end + 1;
    }
    bytes = FirstRecord(text);
  }
  try {
    XmlDoc doc = ParseXml(bytes, "the record");
    return NodeXml(xmlDocGetRootElement(doc.get()));
  } catch (const std::exception& ex) {
    why = which + " is not well-formed XML: skipped (" + ex.what() + ")";
    return std::nullopt;
  }
}

std::string TReplayLog::Record(size_t i) const {
  std::string why;
  std::optional<std::string> record = Read(i, why);
  if (!record) throw std::runtime_error(why);
  return std::move(*record);
}

}  // namespace zul
