// SPDX-License-Identifier: Apache-2.0
// Process-wide notifications by keyword. Posts carry nothing but the keyword: observers read
// the state they need from the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QVNotify {
public:
  using Callback = std::function<void()>;
  // Names one observation; 0 names none.
  using Token = std::uint64_t;

  // Runs every callback registered for the keyword, on the posting thread, outside the
  // kit's own lock (a callback may post, observe or stop observing).
  static void notify(const std::string &keyword);
  // Registers a callback until unobserve(token) or reset(); an empty callback is not
  // registered (token 0).
  static Token observe(const std::string &keyword, Callback callback);
  // Ends one observation. On return the callback is not running on any other thread and
  // never runs again, so it may capture what the caller is about to destroy. A callback may
  // end its own observation (the running call finishes). Unknown tokens are ignored.
  static void unobserve(Token token);
  // Ends every observation, as unobserve does for each (tests start every case from none).
  static void reset();

  // An observation that ends with its owner (a test fixture, a view's member).
  class Subscription {
  public:
    Subscription() = default;
    Subscription(const std::string &keyword, Callback callback)
        : token_(observe(keyword, std::move(callback))) {}
    ~Subscription() { unobserve(token_); }
    Subscription(Subscription &&other) noexcept : token_(other.token_) { other.token_ = 0; }
    Subscription &operator=(Subscription &&other) noexcept {
      if (this != &other) {
        unobserve(token_);
        token_ = other.token_;
        other.token_ = 0;
      }
      return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

  private:
    Token token_ = 0;
  };
};
