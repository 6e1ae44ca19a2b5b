// SPDX-License-Identifier: Apache-2.0
// Receiver of progress reports: an optional status text and a fraction 0...1.
#pragma once

#include <optional>
#include <string>

class QVProgress {
public:
  virtual ~QVProgress() = default;
  virtual void progress(const std::optional<std::string> &status, double fraction) = 0;
};

// The name prefix of the progress animation images that every progress sheet uses.
namespace QVProgressCommon {
std::string commonProgressImagePrefix();
void setCommonProgressImagePrefix(const std::string &prefix);
} // namespace QVProgressCommon
