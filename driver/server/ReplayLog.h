#pragma once
// The outcome log that a reviewer replays (-r in playback mode): opened once, read-only, and
// indexed record by record, so that a long log is never held whole in memory. The playback page
// asks for its records one by one ("/playlog"), and "/play" plays them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zul {

class TReplayLog {
 public:
  // Bounds that no log the driver writes comes near: its records carry at most what one request
  // may carry, and a day's log holds some thousands of them.
  static constexpr uint64_t kLogLimit = 256ull << 20;
  static constexpr uint64_t kRecordLimit = 4ull << 20;
  static constexpr size_t kCountLimit = 1000000;
  // Records skipped that Notes names one by one; the others are counted in one more note.
  static constexpr size_t kNoteLimit = 20;

  // What keeps a record from being played.
  enum Flaw : uint8_t {
    kSound,
    kOversized,    // past kRecordLimit
    kOpenQuote,    // damaged: the next record's line begins inside a quoted attribute value,
    kOpenTag,      // inside a tag,
    kOpenElement,  // before the record's end tag,
    kOpenMarkup,   // inside a comment, CDATA section or declaration
  };

  TReplayLog() = default;
  ~TReplayLog();
  TReplayLog(TReplayLog&& other) noexcept;
  TReplayLog& operator=(TReplayLog&& other) noexcept;
  TReplayLog(const TReplayLog&) = delete;
  TReplayLog& operator=(const TReplayLog&) = delete;

  // Opens the log at path (plain or with Base64-encoded lines) read-only, never to be written,
  // and finds where each record lies, reading it once in pieces. Throws std::runtime_error with
  // the reason when it cannot be read, is past the bounds above, or holds no record.
  static TReplayLog Load(const std::string& path);

  size_t Count() const { return records_.size(); }
  // Record i's XML as "/play" takes it. nullopt for a record that is not played, with why
  // telling the reviewer (its number, and the bound it is past or what is wrong with it).
  std::optional<std::string> Read(size_t i, std::string& why) const;
  // Record i's XML; throws std::runtime_error with the reason where Read gives nullopt.
  std::string Record(size_t i) const;
  // What the reading found worth telling (records past the bound, damaged records, a torn last
  // record), one line each.
  const std::vector<std::string>& Notes() const { return notes_; }
  // The id of the exam the log was recorded with: its first record's, when that is the exam
  // definition (ExamMap) and can be read.
  const std::optional<std::string>& ExamId() const { return examId_; }

 private:
  struct Entry {
    uint64_t offset;
    uint32_t length;
    Flaw flaw;
  };
  int fd_ = -1;
  bool encoded_ = false;
  std::vector<Entry> records_;
  std::vector<std::string> notes_;
  std::optional<std::string> examId_;
};

}  // namespace zul
