// SPDX-License-Identifier: Apache-2.0
// Identifiers: a random UUID makes them unique across runs and processes; the counter
// (when asked for) also orders the identifiers made by one process.
#include "QVId.h"

#include <QUuid>
#include <atomic>

std::string QVId::newId(const std::string &prefix, const std::string &second, bool useCounter) {
  static std::atomic<unsigned long long> counter{0};
  std::string id;
  const auto add = [&id](const std::string &part) {
    if (part.empty())
      return;
    if (!id.empty())
      id += '.';
    id += part;
  };
  add(prefix);
  add(second);
  add(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  if (useCounter)
    add(std::to_string(counter.fetch_add(1) + 1));
  return id;
}
