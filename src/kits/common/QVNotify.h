// Process-wide notifications by keyword. Posts carry nothing but the keyword: observers read
// the state they need from the session.
#pragma once

#include <functional>
#include <string>

class QVNotify {
public:
  using Callback = std::function<void()>;
  // Runs every callback registered for the keyword, on the posting thread, outside the
  // kit's own lock (a callback may post or observe again).
  static void notify(const std::string &keyword);
  // Registers a callback for the life of the process.
  static void observe(const std::string &keyword, Callback callback);
};
