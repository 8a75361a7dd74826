#include "WebPostForm.h"

#include <cstdio>

namespace zul {
namespace {

bool IsFormSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string FormUrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsFormSafe(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string TWebPostForm::Url() const {
  const int port = Port == 0 ? 80 : Port;
  std::string path = Action.empty() || Action[0] != '/' ? "/" + Action : Action;
  return std::string(port == 443 ? "https://" : "http://") + Server + ":" + std::to_string(port) + path;
}

std::string TWebPostForm::Body() const {
  std::string body;
  for (const TWebPostItem& item : Items) {
    if (!body.empty()) body += '&';
    body += FormUrlEncode(item.Name) + "=" + FormUrlEncode(item.Value);
  }
  return body;
}

void TWebPostForm::ReportError(const std::string& text, int code) {
  if (OnError) {
    OnError(*this, text, code);
  } else {
    std::fprintf(stderr, "ZUL: web post to %s failed: %d %s\n", Url().c_str(), code, text.c_str());
  }
}

}  // namespace zul
