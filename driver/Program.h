#pragma once
// The program block: the global managers, the forms in their order, the message loop, and what
// follows it.
#include <memory>
#include <string>

#include "DriverInterfaces.h"

namespace zul {

// Runs the driver to its end; does not return.
[[noreturn]] void RunProgram(int argc, char** argv, std::unique_ptr<IExamFactory> factory);

// Ends the message loop (the exam's exit timer, the proctor shutdown). Any thread.
void TerminateApplication();

// A message to the user: on stderr, then in a modal message box. Main thread.
void ShowMessage(const std::string& text);

}  // namespace zul
