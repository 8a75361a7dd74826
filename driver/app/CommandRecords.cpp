#include "CommandRecords.h"

#include "XmlText.h"

namespace zul {
namespace {

// Record text from outside: control characters that XML cannot hold become blanks, and non-ASCII
// characters become character references, so every record stays well-formed ASCII.
std::string RecordText(const std::string& s) {
  std::string clean = s;
  for (char& c : clean) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') c = ' ';
  }
  return AsciiOnly(clean);
}

}  // namespace

std::string ErrorRecord(const std::string& positionAttributes, const std::string& message) {
  return "<ERROR" + positionAttributes + ">" + Cdata(RecordText(message)) + "</ERROR>";
}

std::string LabValsSearchRecord(const std::string& searchString, const std::string& startChar,
                                const std::string& positionAttributes) {
  return "<LabValsSearchRequest searchString=\"" + RecordText(XmlAttr(searchString)) + "\" startChar=\"" +
         RecordText(XmlAttr(startChar)) + "\" " + positionAttributes + "/>";
}

}  // namespace zul
