// zulpool: builds, lists, extracts from and verifies content pools; makes the proctor code hash.
// The access key comes from the settings file (never from the command line).
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CheckExam.h"
#include "ContentPool.h"
#include "Settings.h"

namespace fs = std::filesystem;

namespace {

// Usage text, printed on a malformed command line and appended to the build argument error; the
// settings search order it gives is carried out by zul::Settings::Load, not here.
const char* kUsage =
    "usage:\n"
    "  zulpool build [--plain] [--settings FILE] FOLDER POOL   every file below FOLDER becomes an item\n"
    "  zulpool list [--settings FILE] POOL                     item sizes and names\n"
    "  zulpool extract [--settings FILE] POOL ITEM [FILE]      one item to FILE or standard output\n"
    "  zulpool verify [--settings FILE] POOL                   reads and checks every item\n"
    "  zulpool check-exam [--settings FILE] DEFINITION POOL   builds every medley the exam names, as the\n"
    "                                                          driver does at start-up\n"
    "  zulpool hash-code                                       reads a proctor code from standard input,\n"
    "                                                          prints its ProctorCodeHash= line\n"
    "The access key is the PoolAccessKey of the settings file (FILE, else $ZUL_SETTINGS, else zul.conf\n"
    "beside zulpool, else /etc/zul/zul.conf); --plain builds a pool without one.\n";

// Writes one prefixed line to standard error and returns exit status 1, so every command can end
// with `return Fail(...)`; usage mistakes in main use status 2 instead.
int Fail(const std::string& message) {
  std::cerr << "zulpool: " << message << "\n";
  return 1;
}

// Options and positional arguments gathered after the command word; `args` keeps them in their
// given order, and each command checks its own count.
struct Options {
  bool plain = false;
  std::string settings;
  std::vector<std::string> args;
};

// Starts at argv[2] because argv[1] is the command. A lone "-" is kept as a positional argument. A
// trailing "--settings" with no value falls through to the unknown-option branch, so the whole
// command line is rejected.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plain") {
      o.plain = true;
    } else if (a == "--settings" && i + 1 < argc) {
      o.settings = argv[++i];
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return std::nullopt;
    } else {
      o.args.push_back(a);
    }
  }
  return o;
}

// The access key of the settings file; an error when there is none.
bool AccessKey(const Options& o, std::string* key, std::string* error) {
  // An empty `settings` means no --settings was given, so the default search runs; otherwise only
  // the named file is read.
  std::optional<zul::Settings> s =
      o.settings.empty() ? zul::Settings::Load(error) : zul::Settings::LoadFile(o.settings, error);
  if (!s) return false;
  *key = s->PoolAccessKey();
  if (key->empty()) {
    // An empty Path means no settings file was found, so the message names the first place
    // searched, with " (not found)" added.
    std::string where = s->Path().empty() ? zul::Settings::Locate() + " (not found)" : s->Path();
    *error = "no PoolAccessKey in the settings file " + where;
    return false;
  }
  return true;
}

std::unique_ptr<zul::PoolReader> OpenPool(const Options& o, const std::string& path, std::string* error) {
  std::string key;
  std::string keyError;
  // A plain pool opens without a key, so a missing key is reported only when the pool needs one.
  if (!AccessKey(o, &key, &keyError)) key.clear();
  auto pool = zul::PoolReader::Open(path, key, error);
  // The key problem is appended only when the reader itself asks for a key; other open failures
  // keep their message unchanged.
  if (!pool && key.empty() && error->find("needs an access key") != std::string::npos) *error += ": " + keyError;
  // Wipes the key bytes before the string is freed; the same step follows each use of a key in
  // this file.
  OPENSSL_cleanse(key.data(), key.size());
  return pool;
}

bool IsXmlName(const std::string& name) {
  std::string lower = name;
  // Compares case-insensitively, e.g. "Exam.XSLT" becomes "exam.xslt": ".xml" and ".xsl" do not
  // match its last characters, but ".xslt" does.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* ext : {".xml", ".xsl", ".xslt"}) {
    size_t n = std::strlen(ext);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// Error callback with an empty body, so libxml2 writes nothing to the terminal; the last error is
// read back instead.
void IgnoreXmlError(void*, const char*, ...) {}

// Parses as the driver does: no network, no entity substitution, no DTD loading.
std::string XmlProblem(const std::string& bytes) {
  // Installs the silent handler for the whole process, not just this call.
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
  // Clears any earlier error so that a failure here reports only this document's error.
  xmlResetLastError();
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "item", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string problem;
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    // Falls back to a generic text when libxml2 recorded no message.
    problem = e && e->message ? e->message : "not well-formed";
    while (!problem.empty() && problem.back() == '\n') problem.pop_back();
    if (e) problem = "line " + std::to_string(e->line) + ": " + problem;
  }
  // Runs on success too; on failure `doc` is null.
  xmlFreeDoc(doc);
  return problem;
}

int Build(const Options& o) {
  if (o.args.size() != 2) return Fail("build needs FOLDER and POOL\n" + std::string(kUsage));
  const fs::path folder = o.args[0];
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Fail("not a folder: " + folder.string());
  std::string key, error;
  // A plain build needs no settings file at all.
  if (!o.plain && !AccessKey(o, &key, &error)) return Fail(error + " (or build with --plain)");

  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return Fail("cannot read " + folder.string() + ": " + ec.message());
  // Sorting makes the item order in the pool independent of the order the directory is walked.
  std::sort(files.begin(), files.end());

  auto writer = zul::PoolWriter::Create(o.args[1], key, &error);
  OPENSSL_cleanse(key.data(), key.size());
  if (!writer) return Fail(error);
  int problems = 0;
  for (const auto& file : files) {
    // Item names are relative to FOLDER with forward slashes, e.g. FOLDER/q/a.xml becomes
    // "q/a.xml".
    std::string name = file.lexically_relative(folder).generic_string();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file is the normal way the read stops; a stream that failed without reaching
    // the end counts as a read error.
    if (!in.good() && !in.eof()) {
      std::cerr << "zulpool: cannot read " << file.string() << "\n";
      ++problems;
      continue;
    }
    if (IsXmlName(name)) {
      if (std::string why = XmlProblem(bytes); !why.empty()) {
        std::cerr << "zulpool: " << file.string() << " is not well-formed XML: " << why << "\n";
        ++problems;
        continue;
      }
    }
    auto mtime = fs::last_write_time(file, ec);
    // A file whose time cannot be read is stored with time 0 rather than being refused.
    int64_t seconds = ec ? 0
                         : std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                               .count();
    if (!writer->Add(name, bytes, seconds, &error)) {
      std::cerr << "zulpool: " << file.string() << ": " << error << "\n";
      ++problems;
    }
  }
  // Finish is only called when no file was refused.
  if (problems) return Fail(std::to_string(problems) + " file(s) refused; " + o.args[1] + " not written");
  if (!writer->Finish(&error)) return Fail(error);
  std::cout << o.args[1] << ": " << files.size() << " items" << (o.plain ? " (plain)" : "") << "\n";
  return 0;
}

int List(const Options& o) {
  if (o.args.size() != 1) return Fail("list needs POOL");
  std::string error;
  auto pool = OpenPool(o, o.args[0], &error);
  if (!pool) return Fail(error);
  auto items = pool->List(&error);
  // Items are printed even when List also sets an error, and the command then fails.
  for (const auto& [name, size] : items) std::cout << size << "\t" << name << "\n";
  return error.empty() ? 0 : Fail(error);
}

int Extract(const Options& o) {
  if (o.args.size() != 2 && o.args.size() != 3) return Fail("extract needs POOL and ITEM");
  std::string error;
  auto pool = OpenPool(o, o.args[0], &error);
  if (!pool) return Fail(error);
  std::vector<uint8_t> bytes;
  // Every Status value is handled; only kOk falls through to writing.
  switch (pool->Read(o.args[1], &bytes, &error)) {
    case zul::PoolReader::Status::kMissing: return Fail("no item \"" + o.args[1] + "\" in " + o.args[0]);
    case zul::PoolReader::Status::kError: return Fail(error);
    case zul::PoolReader::Status::kOk: break;
  }
  if (o.args.size() == 3) {
    // An existing FILE is truncated before the item is written.
    std::ofstream out(o.args[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return Fail("cannot write " + o.args[2]);
  } else {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!std::cout.flush()) return Fail("cannot write to standard output");
  }
  return 0;
}

int Verify(const Options& o) {
  if (o.args.size() != 1) return Fail("verify needs POOL");
  std::string error;
  auto pool = OpenPool(o, o.args[0], &error);
  if (!pool) return Fail(error);
  int problems = 0;
  // Structural problems are counted but do not stop the per-item checks.
  if (std::string s = pool->CheckStructure(); !s.empty()) {
    std::cerr << "zulpool: " << o.args[0] << " structure: " << s;
    ++problems;
  }
  auto items = pool->List(&error);
  if (!error.empty()) {
    std::cerr << "zulpool: " << error << "\n";
    ++problems;
  }
  std::vector<uint8_t> bytes;
  for (const auto& [name, size] : items) {
    // A name that NormaliseItemName would change is not read at all.
    if (zul::NormaliseItemName(name, &error) != name) {
      std::cerr << "zulpool: item name \"" << name << "\" is not in its normal form\n";
      ++problems;
      continue;
    }
    // `bytes` is reused across items to avoid a new buffer for each one.
    if (pool->Read(name, &bytes, &error) != zul::PoolReader::Status::kOk) {
      std::cerr << "zulpool: " << error << "\n";
      ++problems;
      continue;
    }
    if (IsXmlName(name)) {
      if (std::string why = XmlProblem(std::string(bytes.begin(), bytes.end())); !why.empty()) {
        std::cerr << "zulpool: " << name << " is not well-formed XML: " << why << "\n";
        ++problems;
      }
    }
  }
  if (problems) return Fail(o.args[0] + ": " + std::to_string(problems) + " problem(s)");
  // Reached only when no check failed; the "(plain)" tag comes from the opened pool, not from
  // --plain.
  std::cout << o.args[0] << ": " << items.size() << " items, all readable" << (pool->Keyed() ? "" : " (plain)") << "\n";
  return 0;
}

int CheckExamCommand(const Options& o) {
  if (o.args.size() != 2) return Fail("check-exam needs DEFINITION and POOL");
  std::string error;
  auto pool = OpenPool(o, o.args[1], &error);
  if (!pool) return Fail(error);
  // The DEFINITION comes first and the POOL second; the exit status is whatever CheckExam returns.
  return CheckExam(o.args[0], *pool, o.args[1]);
}

int HashCode() {
  // Prompting and turning off echo happen only on a terminal, so piped input is read silently.
  bool tty = ::isatty(0);
  termios saved{};
  if (tty) {
    std::cerr << "proctor code: " << std::flush;
    tcgetattr(0, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echo is off while the code is typed, so it does not appear on screen.
    tcsetattr(0, TCSANOW, &quiet);
  }
  std::string code;
  std::getline(std::cin, code);
  if (tty) {
    // The saved settings are put back before any further output or early return.
    tcsetattr(0, TCSANOW, &saved);
    std::cerr << "\n";
  }
  while (!code.empty() && (code.back() == '\r' || code.back() == ' ')) code.pop_back();
  if (code.empty()) return Fail("no code given on standard input");
  std::string hash = zul::MakeProctorCodeHash(code);
  // The plain code is wiped as soon as the hash exists, before any result is checked.
  OPENSSL_cleanse(code.data(), code.size());
  if (hash.empty()) return Fail("cannot make the hash");
  // Prints a ready-made settings line using the shared setting name.
  std::cout << zul::setting::kProctorCodeHash << "=" << hash << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = argv[1];
  // Options are parsed before the command is known, so a bad option is reported even for an
  // unknown command.
  auto o = ParseOptions(argc, argv);
  if (!o) {
    std::cerr << "zulpool: unknown option\n" << kUsage;
    return 2;
  }
  if (command == "build") return Build(*o);
  if (command == "list") return List(*o);
  if (command == "extract") return Extract(*o);
  if (command == "verify") return Verify(*o);
  if (command == "check-exam") return CheckExamCommand(*o);
  // hash-code takes no options or arguments; any given are parsed and then ignored.
  if (command == "hash-code") return HashCode();
  std::cerr << "zulpool: unknown command \"" << command << "\"\n" << kUsage;
  return 2;
}
