// Clean-up that runs however a scope is left, and "all or nothing" over a
// list of steps.
//
// ScopeExit runs its function when it goes out of scope, unless dismissed.
// Left normally, a failure of the clean-up is the scope's failure (it
// propagates: the clean-up may be real work, such as writing what a lock
// protected). Left by an exception, the clean-up's own failure is swallowed,
// so the first failure is the one reported.
//
// applyAllOrUndo runs step(0) .. step(count - 1); when step(i) throws, it runs
// undo(i - 1) .. undo(0) (their failures swallowed) and rethrows, so either
// every step took effect or none did.
#pragma once

#include <cstddef>
#include <exception>
#include <utility>

namespace tav::os {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)), unwinding_(std::uncaught_exceptions()) {}
  ~ScopeExit() noexcept(false) {
    if (!active_) return;
    if (std::uncaught_exceptions() == unwinding_) {
      f_();
      return;
    }
    try {
      f_();
    } catch (...) {
      // An exception is already on its way out of the scope.
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void dismiss() { active_ = false; }

 private:
  F f_;
  int unwinding_;
  bool active_ = true;
};

template <typename Step, typename Undo>
void applyAllOrUndo(size_t count, Step step, Undo undo) {
  size_t done = 0;
  try {
    for (; done < count; ++done) step(done);
  } catch (...) {
    while (done-- > 0) {
      try {
        undo(done);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    throw;
  }
}

}  // namespace tav::os
