// SPDX-License-Identifier: Apache-2.0
// Identifiers unique across runs.
#pragma once

#include <string>

class QVId {
public:
  static std::string newId(const std::string &prefix, const std::string &second, bool useCounter);
};
