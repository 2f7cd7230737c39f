// Timed routines: C++20 coroutines that wait for seconds or for the next frame.
//
//   plat::Routine Blink() { for (;;) { show(); co_await plat::WaitSeconds{0.5f}; hide(); co_await plat::NextFrame{}; } }
//   StartRoutine(Blink());
//
// A routine runs at once until its first wait, like a function call; the world resumes it after the
// per-frame updates. It ends with its behaviour.
#pragma once
#include <coroutine>
#include <exception>
#include <utility>

namespace plat {

class Routine {
 public:
  struct promise_type {
    float wait = 0;  // seconds asked for by the last WaitSeconds (0: next frame)
    bool waiting = false;
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { destroy(); }

  bool done() const { return !h_ || h_.done(); }
  // Seconds the routine asked to wait at its last suspension.
  float wait() const { return h_ ? h_.promise().wait : 0; }
  void resume() {
    if (h_ && !h_.done()) h_.resume();
  }

 private:
  void destroy() {
    if (h_) {
      h_.destroy();
      h_ = {};
    }
  }
  Handle h_{};
};

// co_await WaitSeconds{s}: resume once s seconds of frame time have passed.
struct WaitSeconds {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept { h.promise().wait = seconds; }
  void await_resume() const noexcept {}
};

// co_await NextFrame{}: resume on the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept { h.promise().wait = 0; }
  void await_resume() const noexcept {}
};

}  // namespace plat
