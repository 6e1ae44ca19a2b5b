// The engine's trace lines ("FCSession.analyze", "FCTarget.saveImage", ...). They go to
// standard output by default; a front end may send them to standard error (so that standard
// output carries only machine-readable lines) or silence them.
#pragma once

#include <string>

enum class QVTraceSink { standardOutput, standardError, none };

void qvTrace(const std::string &line);
void qvSetTraceSink(QVTraceSink sink);
QVTraceSink qvTraceSink();
