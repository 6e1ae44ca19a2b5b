// SPDX-License-Identifier: Apache-2.0
// Notifications by keyword. Callbacks run on the posting thread outside the registry's lock, so
// that a callback may post, observe or stop observing without deadlocking. Each observation
// counts the threads inside its callback, so that ending it can wait for calls running
// elsewhere: what the callback captured may be destroyed as soon as unobserve returns.
#include "QVNotify.h"

#include "QVProcessState.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Observation {
  Observation(QVNotify::Token t, std::string k, QVNotify::Callback c)
      : token(t), keyword(std::move(k)), callback(std::move(c)) {}
  const QVNotify::Token token;
  const std::string keyword;
  const QVNotify::Callback callback;

  std::mutex mutex;
  std::condition_variable idle;
  bool ended = false;
  std::vector<std::thread::id> inside; // threads running the callback now

  void call() {
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended)
        return;
      inside.push_back(self);
    }
    // Leaves on every way out, an exception included (it reaches the poster, as before).
    struct Leave {
      Observation &o;
      std::thread::id self;
      ~Leave() {
        std::lock_guard<std::mutex> lock(o.mutex);
        o.inside.erase(std::find(o.inside.begin(), o.inside.end(), self));
        o.idle.notify_all();
      }
    } leave{*this, self};
    callback();
  }

  // Stops further calls and waits for the calls of other threads to finish; the calling
  // thread's own call (a callback ending its observation) is not waited for.
  void end() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex);
    ended = true;
    idle.wait(lock, [&] {
      return std::all_of(inside.begin(), inside.end(),
                         [&](const std::thread::id &id) { return id == self; });
    });
  }
};

using ObservationPtr = std::shared_ptr<Observation>;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::vector<ObservationPtr>> byKeyword; // in order of registration
  std::map<QVNotify::Token, ObservationPtr> byToken;
  std::atomic<QVNotify::Token> lastToken{0};
};

Registry &registry() {
  // Never freed: a post from a thread that outlives static destruction must not find a
  // destroyed map.
  static Registry *r = new Registry;
  return *r;
}

[[maybe_unused]] const bool g_resetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::common, &QVNotify::reset);

} // namespace

void QVNotify::notify(const std::string &keyword) {
  std::vector<ObservationPtr> toCall;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.byKeyword.find(keyword);
    if (it == r.byKeyword.end())
      return;
    toCall = it->second;
  }
  for (const ObservationPtr &o : toCall)
    o->call();
}

QVNotify::Token QVNotify::observe(const std::string &keyword, Callback callback) {
  if (!callback)
    return 0;
  Registry &r = registry();
  const Token token = ++r.lastToken;
  auto o = std::make_shared<Observation>(token, keyword, std::move(callback));
  std::lock_guard<std::mutex> lock(r.mutex);
  r.byKeyword[keyword].push_back(o);
  r.byToken.emplace(token, std::move(o));
  return token;
}

void QVNotify::unobserve(Token token) {
  if (token == 0)
    return;
  ObservationPtr o;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.byToken.find(token);
    if (it == r.byToken.end())
      return;
    o = std::move(it->second);
    r.byToken.erase(it);
    auto &list = r.byKeyword[o->keyword];
    list.erase(std::find(list.begin(), list.end(), o));
    if (list.empty())
      r.byKeyword.erase(o->keyword);
  }
  // Outside the registry's lock: a running callback may still post or observe.
  o->end();
}

void QVNotify::reset() {
  std::map<Token, ObservationPtr> all;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    all.swap(r.byToken);
    r.byKeyword.clear();
  }
  for (auto &[token, o] : all)
    o->end();
}
