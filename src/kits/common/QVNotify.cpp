// Notifications by keyword. Callbacks run on the posting thread outside the lock, so that a
// callback may post or observe again without deadlocking.
#include "QVNotify.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::vector<QVNotify::Callback>> callbacks;
};

Registry &registry() {
  // Never freed: observers live for the whole process, and a post from a thread that outlives
  // static destruction must not find a destroyed map.
  static Registry *r = new Registry;
  return *r;
}

} // namespace

void QVNotify::notify(const std::string &keyword) {
  std::vector<Callback> toCall;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.callbacks.find(keyword);
    if (it == r.callbacks.end())
      return;
    toCall = it->second;
  }
  for (const Callback &cb : toCall)
    if (cb)
      cb();
}

void QVNotify::observe(const std::string &keyword, Callback callback) {
  if (!callback)
    return;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.callbacks[keyword].push_back(std::move(callback));
}
