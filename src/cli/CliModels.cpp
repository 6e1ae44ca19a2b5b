// SPDX-License-Identifier: Apache-2.0
#include "cli/CliModels.h"

#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionModels.h"

#include <unistd.h>

#include <string>

using qvvision::Models;
using qvvision::ModelSpec;
using qvvision::ModelStore;

namespace {

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + 500000) / 1000000) + " MB";
}

// A bar on a terminal; nothing where standard error is a file or a pipe.
ModelStore::Progress progressBar(bool quiet) {
  if (quiet || !::isatty(STDERR_FILENO))
    return {};
  return [last = -1](std::uint64_t done, std::uint64_t total) mutable {
    if (total == 0)
      return;
    const int percent = int(100 * std::min(done, total) / total);
    if (percent == last)
      return;
    last = percent;
    const int width = 30, filled = percent * width / 100;
    std::fprintf(stderr, "\r  [%s%s] %3d %% of %s", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), ' ').c_str(), percent,
                 megabytes(total).c_str());
    if (percent == 100)
      std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

ModelStore::Found fetchSaying(const ModelSpec &spec, bool quiet) {
  std::fprintf(stderr, "tavolux-cli: downloading %s/%s (%s) from %s\n", spec.repo.c_str(),
               spec.file.c_str(), megabytes(spec.size).c_str(), ModelStore::endpoint().c_str());
  return ModelStore::obtain(spec, true, progressBar(quiet));
}

} // namespace

int cli_listModels(std::FILE *out) {
  int missing = 0;
  for (const ModelSpec &spec : ModelStore::known()) {
    const auto found = ModelStore::locate(spec);
    std::string where = found.ok()
                            ? (found.where == "folder" ? "in your folder: " : "in the cache: ") +
                                  found.path.string()
                            : "missing: " + found.problem;
    if (!found.ok())
      ++missing;
    std::fprintf(out, "%s\t%s@%s\t%s, %s\t%s\t%s\n", spec.id.c_str(), spec.repo.c_str(),
                 spec.revision.c_str(), spec.file.c_str(), megabytes(spec.size).c_str(),
                 spec.licence.c_str(), where.c_str());
  }
  return missing > 0 ? 1 : 0;
}

int cli_fetchModels(bool quiet) {
  int failed = 0;
  for (const ModelSpec &spec : ModelStore::known()) {
    auto found = ModelStore::locate(spec);
    if (!found.ok())
      found = fetchSaying(spec, quiet);
    if (found.ok()) {
      if (!quiet)
        std::fprintf(stderr, "tavolux-cli: %s: %s\n", spec.id.c_str(), found.path.c_str());
    } else {
      ++failed;
      std::fprintf(stderr, "tavolux-cli: %s not fetched: %s\n", spec.repo.c_str(),
                   found.problem.c_str());
    }
  }
  return failed > 0 ? 1 : 0;
}

void cli_prepareModels(const CliOptions &options) {
  if (options.offline)
    ModelStore::setOffline(true);
  if (!Models::learnedEnabled())
    return;
  for (const ModelSpec &spec : ModelStore::known()) {
    auto found = ModelStore::locate(spec);
    if (!found.ok() && !ModelStore::offline())
      found = fetchSaying(spec, options.quiet);
    if (!found.ok()) {
      std::fprintf(stderr,
                   "tavolux-cli: %s not available (%s): the classical detectors run alone\n",
                   spec.repo.c_str(), found.problem.c_str());
      Models::setLearnedEnabled(false);
    }
  }
}
