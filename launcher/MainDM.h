#pragma once
// The launcher's link to the exam driver: the HTTP callback server that answers the driver, the
// driver's command line, and the driver's run as a child process.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zul {

class LoopbackServer;

// The first port of both port searches.
inline constexpr int kFirstPort = 10000;

// What the driver is started with, apart from the program itself.
struct DriverRun {
  std::string mapName;    // -m
  std::string examDir;    // -e, with its trailing separator
  int callbackPort = 0;   // P1, the callback server, handed over in -u
  int driverPort = 0;     // P2, where the driver's command server listens (-i is P2 - 80)
  bool timed = true;      // off: -NOTIMERS
  bool allowAnswers = false;  // on: -ALLOWANS
};

// The driver's parameters (without the program name), in the order the driver expects them. Each
// valued switch carries its value joined to it, as one parameter, so that no value, whatever it
// begins with, is ever read as a switch of its own.
std::vector<std::string> DriverArguments(const DriverRun& run);

// The `CandidateInfo` element the callback server answers "/candidate_info" with; the exam name
// is escaped, so that any name reads back unchanged.
std::string CandidateInfoElement(const std::string& examName);

// True when nothing holds the TCP port on 127.0.0.1 (a bind succeeds).
bool IsPortFree(int port);

// How a run of the driver ended.
struct DriverOutcome {
  bool started = false;
  std::string error;   // why it could not be started, when it was not
  int exitStatus = 0;  // the driver's exit code, or 128 + signal
};

class TMainDataModule {
 public:
  // Starts the callback server on the first free port from kFirstPort up and finds the driver's
  // port above kFirstPort. Throws std::runtime_error when no port up to 65535 is free.
  TMainDataModule();
  ~TMainDataModule();
  TMainDataModule(const TMainDataModule&) = delete;
  TMainDataModule& operator=(const TMainDataModule&) = delete;

  void SetAllowAnswers(bool on) { allowAnswers_ = on; }
  void SetTimed(bool on) { timed_ = on; }
  void SetExamDir(std::string dir) { examDir_ = std::move(dir); }
  void SetMapName(std::string name) { mapName_ = std::move(name); }
  // Written on the main thread, read by the server's connection threads.
  void SetExamName(std::string name);
  std::string ExamName() const;

  int CallbackPort() const { return callbackPort_; }
  int PortCounter() const { return portCounter_; }

  // The settings file the launcher read its access key from; the driver is pointed at the same
  // file when its environment names none.
  void SetSettingsFile(std::string path) { settingsFile_ = std::move(path); }

  // Starts the driver (the program "ZUL" in the launcher's own directory) and returns at once;
  // ended runs on the main loop once the driver has exited, or at once when it could not be
  // started. The GLib main loop must be running for the end to be seen.
  void StartExam(std::function<void(const DriverOutcome&)> ended);
  bool Running() const { return running_; }

  // The answer to one callback request: the body, always "text/xml".
  std::string Answer(const std::string& path) const;

 private:
  DriverRun CurrentRun() const;
  bool RunAndWait(const std::string& program, const std::vector<std::string>& args,
                  std::function<void(const DriverOutcome&)> ended);

  std::unique_ptr<LoopbackServer> server_;
  int callbackPort_ = 0;
  int portCounter_ = 0;
  bool allowAnswers_ = false;
  bool timed_ = true;
  std::string examDir_;
  std::string mapName_;
  std::string settingsFile_;
  mutable std::mutex examNameLock_;
  std::string examName_;
  bool running_ = false;
};

}  // namespace zul
