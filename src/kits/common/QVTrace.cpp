// Trace lines: one whole line per call, safe from any thread.
#include "kits/common/QVTrace.h"

#include "kits/common/QVProcessState.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<QVTraceSink> g_sink{QVTraceSink::standardOutput};
std::mutex g_mutex;
[[maybe_unused]] const bool g_resetRegistered = qvProcessState::registerReset(
    qvProcessState::Layer::common, [] { g_sink.store(QVTraceSink::standardOutput); });
} // namespace

void qvSetTraceSink(QVTraceSink sink) {
  g_sink.store(sink);
}
QVTraceSink qvTraceSink() {
  return g_sink.load();
}

void qvTrace(const std::string &line) {
  const QVTraceSink sink = g_sink.load();
  if (sink == QVTraceSink::none)
    return;
  FILE *out = sink == QVTraceSink::standardError ? stderr : stdout;
  std::lock_guard<std::mutex> lock(g_mutex); // keeps lines from different threads whole
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}
