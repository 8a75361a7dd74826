#pragma once
// The outcome-log records the command server writes.
#include <string>

namespace zul {

std::string ErrorRecord(const std::string& positionAttributes, const std::string& message);
std::string LabValsSearchRecord(const std::string& searchString, const std::string& startChar,
                                const std::string& positionAttributes);

}  // namespace zul
