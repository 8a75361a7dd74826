#pragma once
// The owning lists of the exam model (page blocks, items, blocks, days): objects in the order they
// were added, addressed by a 0-based index that is always checked.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zul {

template <typename T>
class OwnedList {
 public:
  // Appends and returns the new index.
  int Add(std::unique_ptr<T> object) {
    list_.push_back(std::move(object));
    return Count() - 1;
  }
  int Count() const { return static_cast<int>(list_.size()); }
  // std::out_of_range for an index outside 0 to Count - 1.
  T& Items(int i) const {
    if (i < 0 || i >= Count())
      throw std::out_of_range(std::string(what_) + " index out of range (" + std::to_string(i) + ")");
    return *list_[static_cast<size_t>(i)];
  }

 protected:
  // what: the object's name in the error text ("Item" gives "Item index out of range (7)").
  explicit OwnedList(const char* what) : what_(what) {}

  const char* what_;
  std::vector<std::unique_ptr<T>> list_;
};

}  // namespace zul
