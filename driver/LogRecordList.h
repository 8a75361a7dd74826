#pragma once
// The records of a previous outcome log (the element children of "<log>") as the restart reads
// them: each one's name, attributes and whole text. The text is read in one pass by libxml2's
// SAX2 parser with the options and checks of ParseXml, so a log is refused exactly when its
// document would be; no document tree is built, so a long log costs no node per value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class LogRecordList {
 public:
  // Reads the wrapped log text. XmlError when it does not parse.
  static LogRecordList Read(std::string_view text);

  LogRecordList(LogRecordList&&) noexcept;
  LogRecordList& operator=(LogRecordList&&) noexcept;
  ~LogRecordList();

  size_t size() const { return records_.size(); }
  // The element name as the document tree names it (prefix:name when the prefix is not declared).
  std::string_view Name(size_t i) const { return records_[i].name; }
  // The attribute's value, entities and character references substituted; nullopt when absent.
  std::optional<std::string_view> Attribute(size_t i, std::string_view name) const;
  // Every text and CDATA section of the record, in document order.
  std::string_view Text(size_t i) const;
  // The same of the record's first child element named "Parameters"; nullopt when it has none.
  std::optional<std::string_view> ParametersText(size_t i) const;

 private:
  struct Attr {
    std::string_view name;
    uint32_t at, size;
  };
  struct Record {
    std::string_view name;
    uint32_t firstAttr, attrCount;
    uint32_t textAt, textSize;
    uint32_t paramsAt, paramsSize;
    bool params;
  };
  struct Names;  // the parser's dictionary, which holds every name above
  struct Reader;

  LogRecordList();

  std::unique_ptr<Names> names_;
  std::string values_;  // attribute values and texts, one after another
  std::vector<Attr> attrs_;
  std::vector<Record> records_;
};

}  // namespace zul
