#pragma once
// The records of a previous outcome log (the element children of "<log>") as the restart reads
// them: each one's name, attributes and whole text. The text is read by libxml2's SAX2 parser with
// the options and checks of ParseXml, so a log is refused exactly when its document would be; no
// document tree is built, so a long log costs no node per value.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class LogRecordList {
 public:
  // Reads the wrapped log text ("<log>", the log's lines, "</log>"). XmlError when it does not
  // parse. A long log is read in parts side by side, each part whole lines of whole records.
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
  // True when the record has a child element of that name.
  bool HasChild(size_t i, std::string_view name) const;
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
    uint32_t firstChild, childCount;
    uint32_t textAt, textSize;
    uint32_t paramsAt, paramsSize;
    bool params;
  };
  struct Names;  // the name dictionary of each parse, which holds the names above
  struct Reader;

  LogRecordList();
  // One parse of a document given in pieces.
  static LogRecordList ReadPieces(std::span<const std::string_view> pieces);
  // The parts read side by side; nullopt when one of them does not parse on its own.
  static std::optional<LogRecordList> ReadParts(const std::vector<std::string_view>& parts);
  void Append(LogRecordList&& next);

  std::vector<std::unique_ptr<Names>> names_;
  std::string values_;  // attribute values and texts, one after another
  std::vector<Attr> attrs_;
  std::vector<std::string_view> children_;  // the names of the records' child elements
  std::vector<Record> records_;
};

}  // namespace zul
