// Running the batch: in this process, or spread over worker processes of this same program
// (the engine's working state is process-wide, so each parallel job is a process). The
// parent hands out one file at a time on the workers' standard input and collects their JSON
// lines; each file's crops are written by one worker, in list order.
#pragma once

#include "cli/CliOutput.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// This run's options as the workers must see them.
struct CliWorkerOptions {
  std::optional<std::vector<std::string>> formats;
  std::optional<std::filesystem::path> outDir;
  std::string type;
  int quality = 0;
  bool overwrite = false;
  bool dryRun = false;
  bool regions = false;
  bool quiet = false;
};

// File names in any encoding travel to workers as hexadecimal text.
std::string cli_toHex(const std::string &bytes);
std::string cli_fromHex(const std::string &hex);

void cli_runInProcess(const std::vector<std::filesystem::path> &files, bool dryRun, bool regions,
                      CliOutput &output);
// The worker's side: tasks "k<TAB>n<TAB>path<NUL>" on standard input until its end; JSON lines
// on standard output, each file closed by {"done": k, "ok": true|false}.
int cli_runWorker(bool dryRun, bool regions);
// A worker's first step: it is killed when its parent ends, and ends at once when the parent
// is already gone.
void cli_bindWorkerToParent();
// The stop signal (SIGINT or SIGTERM) that ended a run with workers; 0 when none came.
int cli_stopSignal();
void cli_runWithWorkers(const std::vector<std::filesystem::path> &files, int workers,
                        const CliWorkerOptions &options, CliOutput &output);
