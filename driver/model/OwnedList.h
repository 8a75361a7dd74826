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
  OwnedList(OwnedList&&) noexcept = default;
  OwnedList& operator=(OwnedList&&) noexcept = default;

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
  // A copy holds copies of the objects (each as its Clone gives it), never the same ones. Only
  // for the list classes, which let their owners copy them: a list is never copied by accident.
  OwnedList(const OwnedList& other) : what_(other.what_) { CopyObjects(other); }
  // All or nothing: a Clone that throws leaves the list as it was.
  OwnedList& operator=(const OwnedList& other) {
    if (this != &other) {
      OwnedList copy(other);
      list_.swap(copy.list_);
    }
    return *this;
  }

  const char* what_;
  std::vector<std::unique_ptr<T>> list_;

 private:
  void CopyObjects(const OwnedList& other) {
    list_.reserve(other.list_.size());
    for (const auto& object : other.list_) list_.push_back(object->Clone());
  }
};

// An owning pointer whose copy holds a copy of the object (as its Clone gives it).
template <typename T>
class ClonedPtr : public std::unique_ptr<T> {
 public:
  using std::unique_ptr<T>::unique_ptr;
  ClonedPtr(std::unique_ptr<T>&& p) noexcept : std::unique_ptr<T>(std::move(p)) {}
  ClonedPtr(const ClonedPtr& other) : std::unique_ptr<T>(other ? other->Clone() : nullptr) {}
  ClonedPtr(ClonedPtr&&) noexcept = default;
  ClonedPtr& operator=(const ClonedPtr& other) {
    if (this != &other) std::unique_ptr<T>::reset(other ? other->Clone().release() : nullptr);
    return *this;
  }
  ClonedPtr& operator=(ClonedPtr&&) noexcept = default;
  ClonedPtr& operator=(std::unique_ptr<T>&& p) noexcept {
    std::unique_ptr<T>::operator=(std::move(p));
    return *this;
  }
};

}  // namespace zul
