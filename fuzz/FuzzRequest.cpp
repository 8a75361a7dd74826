// The command server's request handling: each line of the input is one request URL (path and
// query), handed to the server's handler on the built sample exam, started and unlocked.
#include <cstddef>
#include <cstdint>

#include "DriverHost.h"
#include "LabValues.h"
#include "ParamCheck.h"
#include "SafePath.h"

using namespace zul;

namespace {

fuzz::DriverHost& Host() {
  static fuzz::DriverHost* host = new fuzz::DriverHost();
  return *host;
}

const std::string& Sample() {
  static const std::string text = fuzz::FileText(fuzz::BuildDir() + "/content/SampleExam.xml");
  return text;
}

const std::string& LabValues() {
  static const std::string text = [] {
    auto page = Host().Content().GetResource("html/LabValues.html");
    return page ? *page : std::string();
  }();
  return text;
}

// The lab-values search as the data module answers "/search".
void Search(const HttpRequest& request) {
  std::string search;
  for (char c : request.Param("string"))
    if (c != '"' && c != '<' && c != '>') search += c;
  const std::string startChar = request.Param("startChar");
  try {
    int64_t start = startChar.empty() ? 0 : ParseIntegerValue(startChar, "startChar");
    MarkLabValueHits(LabValues(), search, start);
  } catch (const std::exception&) {
  }
}

// The paths the data module answers from the pool or from files, as it turns them into names:
// "/resource/..." and "/driver_resource/..." through the content manager, any other below the
// program's folder (here the build's content folder).
void PathRoute(fuzz::DriverHost& host, const std::string& path) {
  try {
    if (path.compare(0, 9, "/resource") == 0) {
      if (auto name = NormaliseRelativeName(path.size() > 10 ? path.substr(10) : std::string()))
        host.Content().GetXml(*name);
    } else if (size_t at = path.find("/driver_resource"); at != std::string::npos) {
      if (auto name = NormaliseRelativeName(path.size() > 17 ? path.substr(17) : std::string()))
        host.Content().GetResource(*name);
    } else {
      const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : "." + path;
      if (ResolveBelow(fuzz::BuildDir() + "/content/", name).status != ResolvedPath::Refused)
        ReadPublicFileBelow(fuzz::BuildDir() + "/content/", name);
    }
  } catch (const std::exception&) {
  }
}

// The requests of one input, each line one request, on the exam as it stands.
void RunRequests(fuzz::DriverHost& host, const std::string& text) {
  size_t from = 0;
  for (int lines = 0; from <= text.size() && lines < 32; ++lines) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    HttpRequest request = fuzz::ParseRequestLine(line);
    if (request.path == "/search") Search(request);
    else if (request.path == "/navigate" || request.path == "/status") host.Get(line);
    else PathRoute(host, request.path);
  }
  // The outcome log of the run, kept when asked (seeds of the restart target).
  if (const char* keep = std::getenv("ZUL_FUZZ_SAVE_LOG"))
    std::filesystem::copy_file(host.LogPath(), keep, std::filesystem::copy_options::overwrite_existing);
}

// The state every input starts from: the sample exam built, started and unlocked, taken as the
// host's snapshot. False when the build refused.
bool Prepare(fuzz::DriverHost& host) {
  if (!host.Build(Sample())) return false;
  host.Get("/navigate?command=startexam&day=");
  host.Get("/navigate?command=authenticate&CIN=4321");
  host.Snapshot();
  return true;
}

}  // namespace

// The exam is built and started once per process; after each input it is put back to that start
// (the exam's snapshot and its log's length), which costs a fraction of building it again. Put
// back within the input rather than before the next, so that what the input's requests allocated
// is freed within it, as the fuzzer's leak check counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DriverHost& host = Host();
  if (!host.Built() && !Prepare(host)) {
    host.Discard();
    return 0;
  }
  RunRequests(host, std::string(reinterpret_cast<const char*>(data), size));
  if (!host.Restore()) host.Discard();  // the next input builds and starts it again
  return 0;
}
