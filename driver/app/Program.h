#pragma once
// The program block: the global managers, the forms in their order, the message loop, and what
// follows it.
#include <functional>
#include <memory>
#include <string>

#include "DriverFactory.h"

namespace zul {

// Makes the exam factory once the global managers exist; its exams run on the timer manager given.
using ExamFactoryMaker = std::function<std::unique_ptr<IExamFactory>(TTimerManager&)>;

// Runs the driver to its end; does not return.
[[noreturn]] void RunProgram(int argc, char** argv, const ExamFactoryMaker& makeFactory);

// Ends the message loop (the exam's exit timer, the proctor shutdown). Any thread.
void TerminateApplication();

// A message to the user: on stderr, then in a modal message box. Main thread.
void ShowMessage(const std::string& text);

}  // namespace zul
