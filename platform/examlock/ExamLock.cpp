#include "ExamLock.h"

namespace zul {

void ExamLock::LockWrite() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
}

void ExamLock::UnlockWrite() {
  if (--depth_ == 0) owner_.store(std::thread::id());
  mutex_.unlock();
}

bool ExamLock::HeldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

}  // namespace zul
