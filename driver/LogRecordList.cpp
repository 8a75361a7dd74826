#include "LogRecordList.h"

#include <cstring>
#include <deque>
#include <new>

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
    return list.names_->qualified.emplace_back(std::string(reinterpret_cast<const char*>(prefix)) + ":" +
                                               reinterpret_cast<const char*>(local));
  }

  void Start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int attributeCount,
             const xmlChar** attributes) {
    ++depth;
    if (depth == 2) {
      Record r{Name(local, prefix, uri), static_cast<uint32_t>(list.attrs_.size()),
               static_cast<uint32_t>(attributeCount), 0, 0, 0, 0, false};
      for (int a = 0; a < attributeCount; ++a) {
        const xmlChar** at = attributes + 5 * a;  // name, prefix, URI, value, end of value
        const size_t size = static_cast<size_t>(at[4] - at[3]);
        list.attrs_.push_back({Name(at[0], at[1], at[2]), static_cast<uint32_t>(list.values_.size()),
                               static_cast<uint32_t>(size)});
        list.values_.append(reinterpret_cast<const char*>(at[3]), size);
      }
      r.textAt = static_cast<uint32_t>(list.values_.size());
      list.records_.push_back(r);
    } else if (depth == 3 && !list.records_.back().params && Name(local, prefix, uri) == "Parameters") {
      Record& r = list.records_.back();
      r.params = true;
      r.paramsAt = static_cast<uint32_t>(list.values_.size());
      paramsDepth = depth;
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

LogRecordList::LogRecordList() : names_(std::make_unique<Names>()) {}
LogRecordList::LogRecordList(LogRecordList&&) noexcept = default;
LogRecordList& LogRecordList::operator=(LogRecordList&&) noexcept = default;
LogRecordList::~LogRecordList() = default;

LogRecordList LogRecordList::Read(std::string_view text) {
  LogRecordList list;
  list.values_.reserve(text.size() / 2);
  list.records_.reserve(text.size() / 256);
  list.attrs_.reserve(text.size() / 32);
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
  list.names_->dict = ParseXmlEvents(text, events, &reader, "outcome log");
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

std::optional<std::string_view> LogRecordList::ParametersText(size_t i) const {
  const Record& r = records_[i];
  if (!r.params) return std::nullopt;
  return std::string_view(values_).substr(r.paramsAt, r.paramsSize);
}

}  // namespace zul
