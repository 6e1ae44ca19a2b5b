// SPDX-License-Identifier: Apache-2.0
// Trace lines: one whole line per call, safe from any thread.
#include "kits/common/QVTrace.h"

#include "kits/common/QVProcessState.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<QVTraceSink> g_sink{QVTraceSink::standardOutput};
std::mutex g_mutex;
std::function<void(const std::string &)> g_handler; // under g_mutex
[[maybe_unused]] const bool g_resetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::common, [] {
      g_sink.store(QVTraceSink::standardOutput);
      std::lock_guard<std::mutex> lock(g_mutex);
      g_handler = nullptr;
    });
} // namespace

void qvSetTraceSink(QVTraceSink sink) {
  g_sink.store(sink);
}
QVTraceSink qvTraceSink() {
  return g_sink.load();
}

// Waits for a line being written to finish, so once this returns the previous handler is no longer
// running.
void qvSetTraceHandler(std::function<void(const std::string &)> handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler = std::move(handler);
}

void qvTrace(const std::string &line) {
  std::lock_guard<std::mutex> lock(g_mutex); // keeps lines from different threads whole
  // A handler takes precedence over the sink, so it still gets lines when the sink is none. It
  // runs with g_mutex held: calling qvTrace or qvSetTraceHandler from inside it would lock the
  // same non-recursive mutex again and hang.
  if (g_handler) {
    g_handler(line);
    return;
  }
  const QVTraceSink sink = g_sink.load();
  if (sink == QVTraceSink::none)
    return;
  FILE *out = sink == QVTraceSink::standardError ? stderr : stdout;
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  // Flushed per line, since output to a pipe or file is otherwise held in a buffer.
  std::fflush(out);
}
