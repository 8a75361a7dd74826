#pragma once
// The outcome log that a reviewer replays (-r in playback mode): read once, read-only, and split
// into its records, which the playback page asks for one by one ("/playlog") and sends back to
// "/play".
#include <string>
#include <vector>

namespace zul {

class TReplayLog {
 public:
  // Reads the log at path (plain or with Base64-encoded lines). The file is opened read-only and
  // never written. Throws std::runtime_error with the reason when it cannot be read or holds no
  // well-formed records.
  static TReplayLog Load(const std::string& path);
  // The records of a log's text, in order, each one's XML as "/play" takes it.
  static std::vector<std::string> Records(const std::string& text);

  size_t Count() const { return records_.size(); }
  const std::string& Record(size_t i) const { return records_.at(i); }

 private:
  std::vector<std::string> records_;
};

}  // namespace zul
