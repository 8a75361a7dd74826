#include "ExamLock.h"

#include <stdexcept>
#include <string>

namespace zul {

void ExamLock::Lock() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
}

void ExamLock::Unlock() {
  if (--depth_ == 0) owner_.store(std::thread::id());
  mutex_.unlock();
}

bool ExamLock::HeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

void ExamLock::RequireNotHeld(const char* what) const {
  if (HeldByCurrentThread()) throw std::logic_error(std::string(what) + " while holding the exam lock");
}

}  // namespace zul
