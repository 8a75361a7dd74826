#pragma once
// The exception the exam model raises for a state it cannot work with (a question without its
// answer, a missing block page). Index errors of the owning lists are std::out_of_range. The
// request dispatchers turn either into their error answer.
#include <stdexcept>

namespace zul {

class ExamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that stops start-up; its message is shown to the user.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zul
