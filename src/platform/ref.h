// Ref<T>: a reference to an entity or component that turns absent once it is destroyed.
#pragma once
#include <memory>

namespace plat {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(std::weak_ptr<T> w) : w_(std::move(w)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : w_(o.weak()) {}

  // The object, or nullptr once it has been destroyed (at the end of the frame it was destroyed in).
  T* get() const { return w_.lock().get(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return !w_.expired(); }
  bool alive() const { return !w_.expired(); }
  void reset() { w_.reset(); }

  const std::weak_ptr<T>& weak() const { return w_; }
  // Same object (both absent counts as equal).
  template <class U>
  bool operator==(const Ref<U>& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }

 private:
  std::weak_ptr<T> w_;
};

}  // namespace plat
