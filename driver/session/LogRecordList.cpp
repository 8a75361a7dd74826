#include "LogRecordList.h"

#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <thread>

#include "Logging.h"
#include "XmlDom.h"

namespace zul {

struct LogRecordList::Names {
  XmlDict dict;
  std::deque<std::string> qualified;  // prefix:name of a prefix that is not declared
};

// The parse events of one log: the children of "<log>" (depth 2) become records; text at any
// depth below them is theirs.
struct LogRecordList::Reader {
  LogRecordList& list;
  int depth = 0;
  int paramsDepth = 0;  // depth of the Parameters element being read; 0 outside it
  bool failed = false;

  static Reader& Of(void* ctx) { return *static_cast<Reader*>(static_cast<xmlParserCtxt*>(ctx)->_private); }

  // The tree names an element or attribute whose prefix is not declared by prefix:name.
  std::string_view Name(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    if (!prefix || uri) return reinterpret_cast<const char*>(local);
    return list.names_.front()->qualified.emplace_back(std::string(reinterpret_cast<const char*>(prefix)) + ":" +
                                               reinterpret_cast<const char*>(local));
  }

  void Start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int attributeCount,
             const xmlChar** attributes) {
    ++depth;
    if (depth == 2) {
      Record r{Name(local, prefix, uri), static_cast<uint32_t>(list.attrs_.size()),
               static_cast<uint32_t>(attributeCount), static_cast<uint32_t>(list.children_.size()), 0, 0, 0, 0, 0,
               false};
      for (int a = 0; a < attributeCount; ++a) {
        const xmlChar** at = attributes + 5 * a;  // name, prefix, URI, value, end of value
        const size_t size = static_cast<size_t>(at[4] - at[3]);
        list.attrs_.push_back({Name(at[0], at[1], at[2]), static_cast<uint32_t>(list.values_.size()),
                               static_cast<uint32_t>(size)});
        list.values_.append(reinterpret_cast<const char*>(at[3]), size);
      }
      r.textAt = static_cast<uint32_t>(list.values_.size());
      list.records_.push_back(r);
    } else if (depth == 3) {
      Record& r = list.records_.back();
      const std::string_view name = Name(local, prefix, uri);
      list.children_.push_back(name);
      ++r.childCount;
      if (!r.params && name == "Parameters") {
        r.params = true;
        r.paramsAt = static_cast<uint32_t>(list.values_.size());
        paramsDepth = depth;
      }
    }
  }

  void End() {
    if (depth == paramsDepth) {
      Record& r = list.records_.back();
      r.paramsSize = static_cast<uint32_t>(list.values_.size()) - r.paramsAt;
      paramsDepth = 0;
    } else if (depth == 2) {
      Record& r = list.records_.back();
      r.textSize = static_cast<uint32_t>(list.values_.size()) - r.textAt;
    }
    --depth;
  }

  void Text(const xmlChar* text, int size) {
    if (depth >= 2) list.values_.append(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  }

  // No exception may cross the parser: a failure stops it and is raised after.
  template <typename F>
  static void Guarded(void* ctx, F&& f) {
    Reader& r = Of(ctx);
    if (r.failed) return;
    try {
      f(r);
    } catch (...) {
      r.failed = true;
      xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    }
  }
};

namespace {

constexpr std::string_view kOpen = "<log>\r\n", kClose = "</log>\r\n";
// A log is read in parts of at least this size, on at most kMaxParts threads.
constexpr size_t kPartSize = size_t{1} << 20;
constexpr unsigned kMaxParts = 4;

// The start of the first line at or after `from` that begins a record and follows a line that
// ends a tag; npos when there is none. Such a line begins a record in any log the driver wrote; a
// cut that is not between records leaves a part that does not parse, and the log is read whole.
size_t RecordLineFrom(std::string_view records, size_t from) {
  for (size_t at = from; (at = records.find("\r\n<", at)) != std::string_view::npos; at += 2) {
    if (at == 0 || records[at - 1] != '>') continue;
    const size_t name = at + 3;
    const size_t end = records.find_first_of(" \t\r\n/>", name);
    if (end != std::string_view::npos && IsRecordName(records.substr(name, end - name))) return at + 2;
  }
  return std::string_view::npos;
}

// The log's records cut into parts of whole lines; fewer than two for a short log.
std::vector<std::string_view> Parts(std::string_view text) {
  if (text.size() < kOpen.size() + kClose.size() || !text.starts_with(kOpen) || !text.ends_with(kClose)) return {};
  const std::string_view records = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  const size_t count = std::min<size_t>({kMaxParts, std::max(1u, std::thread::hardware_concurrency()),
                                         records.size() / kPartSize});
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t k = 1; k < count; ++k) {
    const size_t cut = RecordLineFrom(records, std::max(from, k * records.size() / count));
    if (cut == std::string_view::npos) break;
    parts.push_back(records.substr(from, cut - from));
    from = cut;
  }
  parts.push_back(records.substr(from));
  return parts;
}

}  // namespace

LogRecordList::LogRecordList() { names_.push_back(std::make_unique<Names>()); }
LogRecordList::LogRecordList(LogRecordList&&) noexcept = default;
LogRecordList& LogRecordList::operator=(LogRecordList&&) noexcept = default;
LogRecordList::~LogRecordList() = default;

LogRecordList LogRecordList::Read(std::string_view text) {
  // The whole log is well-formed when each part is, between the same tags: every part ends with a
  // line end and the next begins with a start tag, so no text, reference or markup runs across a
  // cut. A part that does not parse alone decides nothing: the log is then read whole.
  const std::vector<std::string_view> parts = Parts(text);
  if (parts.size() > 1)
    if (std::optional<LogRecordList> list = ReadParts(parts)) return std::move(*list);
  const std::string_view whole[] = {text};
  return ReadPieces(whole);
}

std::optional<LogRecordList> LogRecordList::ReadParts(const std::vector<std::string_view>& parts) {
  std::vector<std::optional<LogRecordList>> lists(parts.size());
  auto read = [&](size_t k) noexcept {
    try {
      const std::string_view pieces[] = {kOpen, parts[k], kClose};
      lists[k] = ReadPieces(pieces);
    } catch (...) {
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t k = 1; k < parts.size(); ++k) {
      try {
        threads.emplace_back(read, k);
      } catch (const std::system_error&) {
        read(k);  // no thread to be had: this one reads it
      }
    }
    read(0);
  }
  for (const std::optional<LogRecordList>& list : lists)
    if (!list) return std::nullopt;
  LogRecordList& whole = *lists[0];
  size_t values = 0, attrs = 0, records = 0;
  for (const std::optional<LogRecordList>& list : lists) {
    values += list->values_.size();
    attrs += list->attrs_.size();
    records += list->records_.size();
  }
  whole.values_.reserve(values);
  whole.attrs_.reserve(attrs);
  whole.records_.reserve(records);
  for (size_t k = 1; k < lists.size(); ++k) whole.Append(std::move(*lists[k]));
  return std::move(whole);
}

void LogRecordList::Append(LogRecordList&& next) {
  const auto valuesAt = static_cast<uint32_t>(values_.size());
  const auto attrsAt = static_cast<uint32_t>(attrs_.size());
  const auto childrenAt = static_cast<uint32_t>(children_.size());
  children_.insert(children_.end(), next.children_.begin(), next.children_.end());
  values_ += next.values_;
  for (Attr a : next.attrs_) {
    a.at += valuesAt;
    attrs_.push_back(a);
  }
  for (Record r : next.records_) {
    r.firstAttr += attrsAt;
    r.firstChild += childrenAt;
    r.textAt += valuesAt;
    r.paramsAt += valuesAt;
    records_.push_back(r);
  }
  for (std::unique_ptr<Names>& names : next.names_) names_.push_back(std::move(names));
}

LogRecordList LogRecordList::ReadPieces(std::span<const std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  LogRecordList list;
  list.values_.reserve(size / 2);
  list.records_.reserve(size / 256);
  list.attrs_.reserve(size / 32);
  Reader reader{list};
  xmlSAXHandler events{};
  events.initialized = XML_SAX2_MAGIC;
  events.startElementNs = [](void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int,
                             const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
    Reader::Guarded(ctx, [&](Reader& r) { r.Start(local, prefix, uri, attributeCount, attributes); });
  };
  events.endElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Reader::Guarded(ctx, [](Reader& r) { r.End(); });
  };
  events.characters = [](void* ctx, const xmlChar* text, int size) {
    Reader::Guarded(ctx, [&](Reader& r) { r.Text(text, size); });
  };
  events.ignorableWhitespace = events.characters;
  events.cdataBlock = events.characters;
  list.names_.front()->dict = ParseXmlEvents(pieces, events, &reader, "outcome log");
  if (reader.failed) throw std::bad_alloc();
  return list;
}

std::optional<std::string_view> LogRecordList::Attribute(size_t i, std::string_view name) const {
  const Record& r = records_[i];
  for (uint32_t a = r.firstAttr; a < r.firstAttr + r.attrCount; ++a)
    if (attrs_[a].name == name) return std::string_view(values_).substr(attrs_[a].at, attrs_[a].size);
  return std::nullopt;
}

std::string_view LogRecordList::Text(size_t i) const {
  return std::string_view(values_).substr(records_[i].textAt, records_[i].textSize);
}

bool LogRecordList::HasChild(size_t i, std::string_view name) const {
  const Record& r = records_[i];
  for (uint32_t c = r.firstChild; c < r.firstChild + r.childCount; ++c)
    if (children_[c] == name) return true;
  return false;
}

std::optional<std::string_view> LogRecordList::ParametersText(size_t i) const {
  const Record& r = records_[i];
  if (!r.params) return std::nullopt;
  return std::string_view(values_).substr(r.paramsAt, r.paramsSize);
}

}  // namespace zul
