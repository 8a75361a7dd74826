#include "HTTPCmdHandler.h"

namespace zul {

// No command is handled yet: the command tables come with the exam session.
bool THTTPCommandHandler::HandleNavigate(const HttpRequest&, HttpAnswer&) { return false; }

bool THTTPCommandHandler::HandleStatus(const HttpRequest&, HttpAnswer&) { return false; }

}  // namespace zul
