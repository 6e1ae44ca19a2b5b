// Runs a closure when the scope ends, by return or by exception: the one place that makes
// "the sheet is hidden" or "the join handle is ended" true on every path.
#pragma once

#include <utility>

template <class F> class ScopeExit {
public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_)
      f_();
  }
  ScopeExit(const ScopeExit &) = delete;
  ScopeExit &operator=(const ScopeExit &) = delete;
  // Done by hand already: nothing left to do at the end.
  void release() { armed_ = false; }

private:
  F f_;
  bool armed_ = true;
};
