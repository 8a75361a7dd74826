#pragma once
// The one gateway to content: pool items through the content library, or files on disk in the
// local modes. Every library call is serialised by one lock; resources are cached in memory.
// The files of the local modes are read as the command server's local files are (names come
// from requests): only what every user may read, nothing hidden, never the settings file or the
// outcome log (ReadPublicFileBelow).
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zul {

// Item bytes handed to a caller. Shared and immutable: cached items are never changed by callers.
using ContentStream = std::shared_ptr<const std::string>;

// A read that failed; the message is the one the driver shows.
class ContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The content library as the content manager uses it.
class IContentLibrary {
 public:
  virtual ~IContentLibrary() = default;
  virtual void SetAccessKey(const std::string& key) = 0;
  virtual void SelectDirectory(const std::string& directory) = 0;
  virtual void SelectPool(const std::string& name, const std::string& extension) = 0;
  // The item's bytes; empty for a missing or empty item. error receives the library's reason when
  // the item could not be read (and stays empty for a plainly missing one).
  virtual std::string Read(const std::string& name, uint8_t mode, std::string& error) = 0;
  // Tells a missing item from an empty one after Read gave no bytes.
  enum class Presence { kPresent, kMissing, kUnreadable };
  virtual Presence HasItem(const std::string& name, std::string& error) = 0;
};

// What the content manager needs of the program around it (the data module).
class IContentHost {
 public:
  virtual ~IContentHost() = default;
  virtual std::string BaseURL() const = 0;
  virtual std::string PoolDirectory() const = 0;
  // Stores the pending error text and, when an exam exists, sends the browser to the error page.
  virtual void ReportContentError(const std::string& text) = 0;
  // The error page itself cannot be read: the program ends here.
  [[noreturn]] virtual void HaltOnErrorPage(const std::string& reason) = 0;
  // A timing line for the debug window.
  virtual void AddTiming(const std::string& label, double milliseconds) = 0;
};

class TContentManager {
 public:
  // Hands the access key to the library at once. programDir ends with "/".
  TContentManager(std::unique_ptr<IContentLibrary> library, const std::string& accessKey,
                  std::string programDir);
  ~TContentManager();

  void SetHost(IContentHost* host);

  // Pool selection (start-up).
  void SelectDirectory(const std::string& directory);
  void SelectPoolFile(const std::string& name, const std::string& extension);
  // The library's reason when the selected pool cannot be read; empty when it can.
  std::string ProbePool(const std::string& itemName);
  // Where content comes from, for messages: "the content pool <folder><name>.<ext>", or the
  // folder of the local files.
  std::string Location() const;
  // Whether the item is there, without reading it, caching it or reporting anything: a look-up
  // in the pool, or for a file of the local modes on disk. An unreadable pool has no items.
  bool HasItem(const std::string& name);

  // The item as text; empty when a local file is missing. Throws ContentError when the library
  // cannot read it.
  std::string GetText(const std::string& name);
  // The item, its leading XML declaration naming UTF-8 where it named UTF-16; not cached. Null
  // after a reported failure.
  ContentStream GetXml(const std::string& name);
  // A cached pool item, or a file in the file mode. Null after a reported failure; throws
  // ContentError when a file of the file mode is missing.
  ContentStream GetResource(const std::string& name);
  // Puts the lab values page into the cache; ignores every failure.
  void PreloadLabValues();
  void ClearCache();

  void SetPoolMode(uint8_t mode) { poolMode_ = mode; }
  void SetCacheOn(bool on) { cacheOn_ = on; }
  void SetLocalFiles(bool on) { localFiles_ = on; }
  void SetContentDir(const std::string& dir);
  void SetResourceDllMode(bool on) { resourceDllMode_ = on; }
  void SetContentVersion(const std::string& version);

  uint8_t PoolMode() const { return poolMode_; }
  bool CacheOn() const { return cacheOn_; }
  bool LocalFiles() const { return localFiles_; }
  bool ResourceDllMode() const { return resourceDllMode_; }
  std::string ContentDir() const;
  std::string ContentVersion() const;
  size_t CachedCount() const;

 private:
  std::string PoolDirectory() const;
  ContentStream ReadPoolResource(const std::string& name);
  ContentStream ReadFileResource(const std::string& name);
  void ReportFailure(const std::string& nameAsGiven, const std::string& text);

  std::atomic<uint8_t> poolMode_{0};
  std::atomic<bool> cacheOn_{true};
  mutable std::mutex lock_;  // every library call and every use of cache_
  std::map<std::string, ContentStream> cache_;
  std::set<std::string> missed_;  // pool resources found missing: reported once, then null
  std::atomic<bool> localFiles_{false};
  std::string contentDir_;
  std::atomic<bool> resourceDllMode_{false};
  std::string contentVersion_;
  std::string poolDirectory_, poolFile_;  // as selected, for Location

  std::unique_ptr<IContentLibrary> library_;
  std::string programDir_;
  std::atomic<IContentHost*> host_{nullptr};
};

// Every "http://localhost/" and then every "http://127.0.0.1/" replaced by the base URL.
std::string RewriteStylesheetUrls(std::string text, const std::string& baseURL);

// The name under which the error page is read; a failure to read it ends the program.
inline constexpr const char* kErrorPageName = ".\\html\\ErrorPage.html";

// Fills the cache with the lab values page and, while the cache is on, the pages' scripts, style
// sheets and stylesheets (the exam build's preloading).
void PreloadContent(TContentManager& content);

// The process-wide content manager: null until the program block creates it.
TContentManager* ContentManager();
void SetContentManager(std::unique_ptr<TContentManager> manager);

}  // namespace zul
