// SPDX-License-Identifier: Apache-2.0
#include "cli/CliModels.h"

#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionModels.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using qvvision::DownloadPace;
using qvvision::Models;
using qvvision::ModelSpec;
using qvvision::ModelStore;

namespace {

// Lists, downloads and, ahead of a run, settles which learned models can be used, leaving the
// search and the transfer to ModelStore. The three entry points walk ModelStore::known() alike:
// folder problems first, then locate() for a spec, and where downloading is allowed, fetchSaying()
// for what was not found. Run preparation also changes process-wide state (the offline switch, the
// withheld models, the learned flag, the environment), so it must finish before workers that
// inherit the environment start.
std::string megabytes(std::uint64_t bytes) {
  // Rounds to the nearest million: 1499999 bytes give "1 MB", 1500000 give "2 MB".
  return std::to_string((bytes + 500000) / 1000000) + " MB";
}

// A bar with the rate and the time left, on a terminal; nothing where standard error is a file
// or a pipe.
ModelStore::Progress progressBar(bool quiet) {
  if (quiet || !::isatty(STDERR_FILENO))
    return {};
  // The state lives in the closure, hence mutable. Starting last at -1 makes the first call draw
  // even at 0 %.
  return [last = -1, lastPace = std::string(), pace = DownloadPace()](std::uint64_t done,
                                                                      std::uint64_t total) mutable {
    if (total == 0)
      return;
    pace.add(done);
    // Clamping done keeps percent within 100, so width - filled below cannot go negative before
    // its cast to size_t. With 45 of 200, percent is 22, filled 6, and 24 blanks follow.
    const int percent = int(100 * std::min(done, total) / total);
    const std::string paceText = pace.text(total);
    if (percent == last && paceText == lastPace)
      return;
    last = percent;
    lastPace = paceText;
    const int width = 30, filled = percent * width / 100;
    // The carriage return redraws over the previous bar; the closing escape sequence erases what a
    // longer earlier text left behind.
    std::fprintf(stderr, "\r  [%s%s] %3d %% of %s%s%s\033[K",
                 std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), ' ').c_str(), percent,
                 megabytes(total).c_str(), paceText.empty() ? "" : ", ", paceText.c_str());
    if (percent == 100)
      std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

ModelStore::Found fetchSaying(const ModelSpec &spec, bool quiet) {
  // Printed even when quiet, which here silences just the bar.
  std::fprintf(stderr, "tavolux-cli: downloading %s/%s (%s, %s) from %s into %s\n",
               spec.repo.c_str(), spec.file.c_str(), megabytes(spec.size).c_str(),
               spec.licence.c_str(), ModelStore::source(spec).c_str(),
               ModelStore::keptIn(spec).c_str());
  return ModelStore::obtain(spec, true, progressBar(quiet), [](const std::string &text) {
    std::fprintf(stderr, "tavolux-cli: %s\n", text.c_str());
  });
}

// A model folder the user named that cannot serve: one line each.
void sayFolderProblems() {
  for (const std::string &problem : ModelStore::folderProblems())
    std::fprintf(stderr, "tavolux-cli: %s\n", problem.c_str());
}

} // namespace

int cli_listModels(std::FILE *out) {
  sayFolderProblems();
  int missing = 0;
  for (const ModelSpec &spec : ModelStore::known()) {
    const auto found = ModelStore::locate(spec);
    std::string where = found.ok()
                            ? (found.where == "folder" ? "in your folder: " : "in the cache: ") +
                                  found.path.string()
                            : "missing: " + found.problem + "; from " + ModelStore::source(spec);
    // Nothing is downloaded here; one missing model is enough for status 1.
    if (!found.ok())
      ++missing;
    std::fprintf(out, "%s\t%s@%s\t%s, %s\t%s\t%s\n", spec.id.c_str(), spec.repo.c_str(),
                 spec.revision.c_str(), spec.file.c_str(), megabytes(spec.size).c_str(),
                 spec.licence.c_str(), where.c_str());
  }
  return missing > 0 ? 1 : 0;
}

int cli_fetchModels(bool quiet) {
  sayFolderProblems();
  int failed = 0;
  for (const ModelSpec &spec : ModelStore::known()) {
    auto found = ModelStore::locate(spec);
    // Models already in place are not downloaded again, and a failure does not stop the loop from
    // trying the rest.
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
  // Must come before the loop below, which asks ModelStore::offline() whether it may download.
  if (options.offline)
    ModelStore::setOffline(true);
  if (!Models::learnedEnabled())
    return;
  sayFolderProblems();
  // Holds pointers into what known() returns and uses them after the collecting loop, so those
  // specs must outlive it.
  std::vector<std::pair<const ModelSpec *, std::string>> missing;
  for (const ModelSpec &spec : ModelStore::known()) {
    auto found = ModelStore::locate(spec);
    if (!found.ok() && !ModelStore::offline())
      found = fetchSaying(spec, options.quiet);
    if (!found.ok())
      missing.emplace_back(&spec, found.problem);
  }
  // Said here, once for the run; the workers inherit what this process goes without (through
  // its environment) and do not look or say it again.
  for (const auto &[spec, problem] : missing)
    ModelStore::withhold(spec->id);
  // The empty check matters when known() has no entries: 0 == 0 would otherwise count as
  // everything missing.
  if (!missing.empty() && missing.size() == ModelStore::known().size()) {
    std::string what;
    for (const auto &[spec, problem] : missing)
      what += (what.empty() ? "" : "; ") + spec->repo + " not available (" + problem + ")";
    std::fprintf(stderr, "tavolux-cli: %s: the classical detectors run alone\n", what.c_str());
    // The flag serves this process, the variable its children; the 1 replaces a value already set.
    Models::setLearnedEnabled(false);
    ::setenv("TAVOLUX_LEARNED", "0", 1);
    return;
  }
  // Reached with learned detection still on: just the withheld models are replaced.
  for (const auto &[spec, problem] : missing)
    std::fprintf(stderr, "tavolux-cli: %s not available (%s): the classical detectors find %s\n",
                 spec->repo.c_str(), problem.c_str(), spec->purpose.c_str());
}
