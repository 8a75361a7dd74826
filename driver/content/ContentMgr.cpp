/*
 * Serves content from the content library's pool or, in the local modes, from files below the pool
 * or program folder. The pool path and the file path share one mutex and one in-memory cache keyed
 * by a normalised name. Pool misses are remembered so that each one is reported only once. Read
 * failures go to the host, which is registered through SetHost and read atomically. A failure to
 * read the error page itself ends the process. The lab values page and a fixed list of scripts and
 * stylesheets are put into the cache in advance, and later resource requests are served from it.
 */
#include "ContentMgr.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "SafePath.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// Owns the process-wide manager; replacing it destroys the previous one, which clears its cache.
std::unique_ptr<TContentManager> g_contentManager;

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

bool StartsWithDotSlash(const std::string& s) {
  return s.size() >= 2 && s[0] == '.' && (s[1] == '\\' || s[1] == '/');
}

// A leading XML declaration (after a byte-order mark or blanks) that names UTF-16, in any letter
// case, names UTF-8 instead: the bytes are UTF-8 whatever the declaration says. Nothing else of
// the item changes, so binary items pass through untouched.
std::string DeclareUtf8(std::string text) {
  // Skips a UTF-8 byte-order mark, which is three bytes.
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (text.compare(i, 5, "<?xml") != 0) return text;
  const size_t end = text.find("?>", i);
  if (end == std::string::npos) return text;
  static constexpr std::string_view kFind = "UTF-16";
  // The search runs on an upper-cased copy of the declaration only, so "utf-16" matches too, and
  // the offset found is applied to the original text.
  const size_t at = UpperAscii(std::string_view(text).substr(i, end - i)).find(kFind);
  if (at != std::string::npos) text.replace(i + at, kFind.size(), "UTF-8");
  return text;
}

// A text file read as lines (ended by CR, LF or CR LF) and joined again with CR LF after each.
std::string WithCrLfLines(const std::string& text) {
  std::string out;
  // Reserves room for about one extra byte per 32, enough for the added CRs.
  out.reserve(text.size() + text.size() / 32 + 2);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) j = text.size();
    out.append(text, i, j - i);
    out += "\r\n";
    // A CR LF pair is consumed as one line end. "a\r\nb\nc" becomes "a\r\nb\r\nc\r\n", and "a\n"
    // becomes "a\r\n" with no empty line added. Empty text stays empty.
    if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
    i = j + 1;
  }
  return out;
}

// The cache key of a pool name: "\" and "/" alike, no leading "./".
std::string CacheKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c == '\\') c = '/';
  while (key.size() >= 2 && key[0] == '.' && key[1] == '/') key.erase(0, 2);
  return key;
}

// The content file in a folder; its name was chosen on a system that ignores letter case.
bool ContentFileIn(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (::strcasecmp(e->d_name, "zuldc.dll") == 0) found = true;
  ::closedir(d);
  return found;
}

}  // namespace

TContentManager* ContentManager() { return g_contentManager.get(); }
void SetContentManager(std::unique_ptr<TContentManager> manager) { g_contentManager = std::move(manager); }

std::string RewriteStylesheetUrls(std::string text, const std::string& baseURL) {
  ReplaceAll(text, "http://localhost/", baseURL, false);
  ReplaceAll(text, "http://127.0.0.1/", baseURL, false);
  return text;
}

TContentManager::TContentManager(std::unique_ptr<IContentLibrary> library, const std::string& accessKey,
                                 std::string programDir)
    : library_(std::move(library)), programDir_(std::move(programDir)) {
  // The key is given to the library before any directory or pool is selected.
  library_->SetAccessKey(accessKey);
}

// Clears under the lock, so a reader still holding a stream keeps its bytes through the shared
// pointer.
TContentManager::~TContentManager() { ClearCache(); }

void TContentManager::SetHost(IContentHost* host) { host_ = host; }

std::string TContentManager::PoolDirectory() const {
  // The atomic host is loaded once into a local, so the null check and the call use the same
  // pointer.
  IContentHost* host = host_;
  return host ? host->PoolDirectory() : std::string();
}

void TContentManager::SelectDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> g(lock_);
  library_->SelectDirectory(directory);
  poolDirectory_ = directory;
}

void TContentManager::SelectPoolFile(const std::string& name, const std::string& extension) {
  std::lock_guard<std::mutex> g(lock_);
  library_->SelectPool(name, extension);
  poolFile_ = extension.empty() ? name : name + "." + extension;
}

std::string TContentManager::Location() const {
  // In the local modes the selected pool is irrelevant, so the description uses the host's folder
  // and needs no lock.
  if (localFiles_) return "the content folder " + PoolDirectory();
  std::lock_guard<std::mutex> g(lock_);
  std::string dir = poolDirectory_;
  // Adds a separator only when one is missing, so "c:\\pool" plus "x.dat" reads "c:\\pool/x.dat".
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return "the content pool " + dir + poolFile_;
}

bool TContentManager::HasItem(const std::string& nameAsGiven) {
  if (localFiles_) return ResolveBelow(PoolDirectory(), nameAsGiven).status == ResolvedPath::Ok;
  // The pool library does not take the "./" or ".\" prefix, so it is removed.
  const std::string name = StartsWithDotSlash(nameAsGiven) ? nameAsGiven.substr(2) : nameAsGiven;
  std::lock_guard<std::mutex> g(lock_);
  std::string error;
  // Both kMissing and kUnreadable count as absent, and the library's reason is dropped.
  return library_->HasItem(name, error) == IContentLibrary::Presence::kPresent;
}

std::string TContentManager::ProbePool(const std::string& itemName) {
  std::lock_guard<std::mutex> g(lock_);
  std::string error;
  // Reads the item only for its error text; the bytes are thrown away.
  library_->Read(itemName, poolMode_, error);
  return error;
}

void TContentManager::SetContentDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(lock_);
  contentDir_ = dir;
}

std::string TContentManager::ContentDir() const {
  std::lock_guard<std::mutex> g(lock_);
  return contentDir_;
}

void TContentManager::SetContentVersion(const std::string& version) {
  std::lock_guard<std::mutex> g(lock_);
  contentVersion_ = version;
}

std::string TContentManager::ContentVersion() const {
  std::lock_guard<std::mutex> g(lock_);
  return contentVersion_;
}

size_t TContentManager::CachedCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return cache_.size();
}

void TContentManager::ClearCache() {
  std::lock_guard<std::mutex> g(lock_);
  cache_.clear();
  missed_.clear();
}

std::string TContentManager::GetText(const std::string& name) {
  if (localFiles_) {
    // A missing or non-public local file yields empty text rather than an exception.
    return ReadPublicFileBelow(PoolDirectory(), name).value_or(std::string());
  }
  std::lock_guard<std::mutex> g(lock_);
  std::string error;
  std::string text = library_->Read(name, poolMode_, error);
  if (!error.empty()) throw ContentError(error);
  return text;
}

ContentStream TContentManager::GetXml(const std::string& name) {
  if (localFiles_) {
    ResolvedPath r = ResolveBelow(PoolDirectory(), name);
    // A local file that does not resolve gives an empty stream, not null, and nothing is reported.
    if (r.status != ResolvedPath::Ok) return std::make_shared<const std::string>();
    std::string data = ReadPublicFileBelow(PoolDirectory(), name).value_or(std::string());
    // Only names whose resolved path contains ".xml" are normalised; other files pass through as
    // bytes.
    if (Contains(r.path, ".xml")) data = DeclareUtf8(WithCrLfLines(data));
    return std::make_shared<const std::string>(std::move(data));
  }
  std::string text, error;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The timing covers the library read and the declaration rewrite, and is logged only on
    // success.
    const auto start = std::chrono::steady_clock::now();
    text = library_->Read(name, poolMode_, error);
    if (error.empty()) {
      text = DeclareUtf8(std::move(text));
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (IContentHost* host = host_) host->AddTiming("Pulling content from pool:", took.count());
    }
  }
  if (!error.empty()) {
    // The failure is logged and reported after the lock is released.
    std::fprintf(stderr, "ZUL: content item %s cannot be read: %s\n", LogText(name).c_str(), LogText(error).c_str());
    ReportFailure(name, "An error has occurred accessing content: " + name);
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(text));
}

ContentStream TContentManager::GetResource(const std::string& name) {
  // Held for the whole read, the library switch and the error report included.
  std::lock_guard<std::mutex> g(lock_);
  // With the cache on, resources come from the pool; otherwise they come from files, unless the
  // resource-DLL switch below applies.
  bool poolRead = cacheOn_;
  if (resourceDllMode_) {
    const std::string base = programDir_ + contentDir_;
    // In the resource-DLL mode, a file missing from the content folder is read instead from the
    // zuldc.dll pool in that folder. This reselects the library but leaves poolDirectory_ and
    // poolFile_, and so Location, unchanged.
    if (ResolveBelow(base, name).status == ResolvedPath::Missing && ContentFileIn(base)) {
      library_->SelectDirectory(base);
      library_->SelectPool("zuldc", "dll");
      poolRead = true;
    }
  }
  // The preloaded lab values page is returned from the cache before the pool or file choice, so it
  // is served even in file mode.
  if (Contains(name, "LabValues.html")) {
    auto hit = cache_.find(CacheKey(name));
    if (hit != cache_.end()) return hit->second;
  }
  if (poolRead) return ReadPoolResource(name);
  return ReadFileResource(name);
}

// Lock held.
ContentStream TContentManager::ReadPoolResource(const std::string& nameAsGiven) {
  std::string name = nameAsGiven;
  // Only ".\" is stripped here; CacheKey also removes "./" when building the key.
  if (name.size() >= 2 && name[0] == '.' && name[1] == '\\') name.erase(0, 2);
  const std::string key = CacheKey(name);
  auto hit = cache_.find(key);
  if (hit != cache_.end()) return hit->second;

  // A miss is reported once and then remembered: later reads give nothing without a report. Only
  // an item that is there and empty is cached as empty.
  if (missed_.count(key)) return nullptr;

  std::string error;
  std::string data = library_->Read(name, poolMode_, error);
  // No bytes means failure only when the library gave an error or the item is not confirmed
  // present. A present but empty item falls through and is cached as empty.
  if (data.empty() && (!error.empty() || library_->HasItem(name, error) != IContentLibrary::Presence::kPresent)) {
    missed_.insert(key);
    if (!error.empty())
      std::fprintf(stderr, "ZUL: content item %s cannot be read: %s\n", LogText(name).c_str(), LogText(error).c_str());
    ReportFailure(nameAsGiven, "An error has occurred accessing content: " + name +
                                   ": driver resource not found: " + name);
    return nullptr;
  }
  if (Contains(name, "KelmMedley.xslt")) {
    IContentHost* host = host_;
    data = RewriteStylesheetUrls(std::move(data), host ? host->BaseURL() : std::string());
  }
  // emplace gives the stored pointer, so the caller and the cache share one string.
  return cache_.emplace(key, std::make_shared<const std::string>(std::move(data))).first->second;
}

// Lock held.
ContentStream TContentManager::ReadFileResource(const std::string& name) {
  // Below the content folder in the local-files mode; relative to the current directory for a
  // name that begins with "./" or ".\"; otherwise below the program directory.
  const bool inContentDir = !contentDir_.empty() && localFiles_;
  const bool relative = !inContentDir && StartsWithDotSlash(name);
  // For "./js/x.js" outside the content-folder mode, the root is "." and the relative name is
  // "js/x.js".
  const std::string root = inContentDir ? programDir_ + contentDir_ : relative ? std::string(1, '.') : programDir_;
  const std::string rel = relative ? name.substr(2) : name;
  std::optional<std::string> data = ReadPublicFileBelow(root, rel);
  if (!data) {
    // The path in the message uses "/" throughout, with a separator added when the root lacks one.
    std::string shown = root + (root.empty() || root.back() == '/' ? "" : "/") + rel;
    for (char& c : shown)
      if (c == '\\') c = '/';
    throw ContentError("driver resource not found: " + shown);
  }
  if (Contains(name, "KelmMedley.xslt")) {
    IContentHost* host = host_;
    *data = RewriteStylesheetUrls(std::move(*data), host ? host->BaseURL() : std::string());
  }
  return std::make_shared<const std::string>(std::move(*data));
}

void TContentManager::ReportFailure(const std::string& nameAsGiven, const std::string& text) {
  IContentHost* host = host_;
  // The comparison is exact, so only the spelling ".\\html\\ErrorPage.html" ends the program.
  if (nameAsGiven == kErrorPageName) {
    if (host) host->HaltOnErrorPage(text);
    std::fprintf(stderr, "ZUL: %s\n", LogText(text).c_str());
    // Reached only without a host, because HaltOnErrorPage does not return. _Exit skips
    // destructors and exit handlers.
    std::_Exit(3);
  }
  // Without a host the error is only logged.
  if (host) host->ReportContentError(text);
  else std::fprintf(stderr, "ZUL: %s\n", LogText(text).c_str());
}

void TContentManager::PreloadLabValues() {
  ContentStream stream;
  if (!localFiles_) {
    std::lock_guard<std::mutex> g(lock_);
    std::string error;
    // Reads "LabValues.html" at the pool's top level; it is stored under the key of
    // "html/LabValues.html".
    std::string text = library_->Read("LabValues.html", poolMode_, error);
    // The library gives no bytes for a missing item too: only a page that is there, even an
    // empty one, stands in for "html/LabValues.html".
    if (error.empty() && (!text.empty() || library_->HasItem("LabValues.html", error) ==
                                               IContentLibrary::Presence::kPresent))
      stream = std::make_shared<const std::string>(DeclareUtf8(std::move(text)));
  } else if (resourceDllMode_) {
    // In local mode the page is taken from the pool folder only when the resource-DLL mode is on.
    if (auto data = ReadPublicFileBelow(PoolDirectory(), "LabValues.html"))
      stream = std::make_shared<const std::string>(std::move(*data));
  }
  // Fallback: the regular resource read, whose failures are reported or thrown there and swallowed
  // here. It leaves a cache entry only when it goes through the pool read.
  if (!stream) {
    try {
      GetResource("html/LabValues.html");
    } catch (const std::exception&) {
    }
    return;
  }
  std::lock_guard<std::mutex> g(lock_);
  // emplace keeps an entry already there, for example one left by an earlier GetResource.
  cache_.emplace(CacheKey("html/LabValues.html"), stream);
}

void PreloadContent(TContentManager& content) {
  content.PreloadLabValues();
  static const char* const kNames[] = {
      "style/ZUL.css",     "style/ZUL_ie.css", "js/annotate.js", "js/calculator.js",
      "js/contextmenu.js", "js/exhibit.js",    "js/item.js",     "js/navigate.js",
      "js/KELM.js",        "js/screen.js",     "js/timer.js",    "js/playback.js",
      "xslt/BasicMCQItem.xslt", "xslt/KelmMedley.xslt"};
  for (const char* name : kNames) {
    // The flag is checked before every read, so turning the cache off stops the preloading at the
    // next name.
    if (!content.CacheOn()) break;
    content.GetResource(name);
  }
}

}  // namespace zul
