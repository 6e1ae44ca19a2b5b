// SPDX-License-Identifier: Apache-2.0
// The engine's trace lines ("FCSession.analyze", "FCTarget.saveImage", ...). They go to
// standard output by default; a front end may send them to standard error (so that standard
// output carries only machine-readable lines) or silence them.
#pragma once

#include <functional>
#include <string>

enum class QVTraceSink { standardOutput, standardError, none };

void qvTrace(const std::string &line);
void qvSetTraceSink(QVTraceSink sink);
QVTraceSink qvTraceSink();
// Hands every trace line to handler instead of the sink (a worker process forwards them to
// its parent as records of their own); an empty handler gives the lines back to the sink.
// The handler may be called from any thread.
void qvSetTraceHandler(std::function<void(const std::string &)> handler);
