// Ref<T>: a reference to an entity or component that turns absent once it is destroyed.
#pragma once
#include <memory>

namespace plat {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(std::weak_ptr<T> w) : w_(std::move(w)), p_(w_.lock().get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : w_(o.w_), p_(o.p_) {}

  // The object, or nullptr once it has been destroyed (at the end of the frame it was destroyed in).
  // Refs are read many times a step: the pointer is kept beside the weak one, which is only asked
  // whether the object still lives (no lock, so no reference count traffic). Single-threaded use.
  T* get() const { return w_.expired() ? nullptr : p_; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return !w_.expired(); }
  bool alive() const { return !w_.expired(); }
  void reset() {
    w_.reset();
    p_ = nullptr;
  }

  const std::weak_ptr<T>& weak() const { return w_; }
  // Same object (both absent counts as equal).
  template <class U>
  bool operator==(const Ref<U>& o) const {
    return get() == o.get();
  }
  bool operator==(const T* p) const { return get() == p; }

 private:
  template <class>
  friend class Ref;
  std::weak_ptr<T> w_;
  T* p_ = nullptr;
};

}  // namespace plat
