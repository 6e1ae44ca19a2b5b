// What tavolux-cli prints: one record per crop written (or planned), per failed file and,
// when asked, per image's regions; as JSON lines or as plain text, with a progress display
// on standard error.
#pragma once

#include "session/FCIntake.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using CliJson = nlohmann::ordered_json;

// JSON text of one line; bytes that are not valid UTF-8 become replacement characters.
std::string cli_dumpLine(const CliJson &json);

// The records of one processed file, in order: its regions (when asked), its crops in list
// order, then one error record when the file failed.
std::vector<CliJson> cli_fileRecords(const FCBatchFileReport &report, bool withRegions);

class CliOutput {
public:
  CliOutput(bool json, bool quiet, int total);

  // Prints a record: JSON mode writes it to standard output; otherwise crops go to standard
  // output as "SOURCE -> FILE (W x H)" and failures to standard error. Failures are named on
  // standard error in both modes.
  void record(const CliJson &json);
  // A file is being worked on (shown in the progress bar).
  void fileStarted(const std::string &source);
  // A file is done (ok: processed without failure).
  void fileDone(const std::string &source, bool ok);
  // Clears the progress line before other text is written to the terminal.
  void clearProgress();
  void finish();

  int failures() const { return failures_; }
  void countFailure() { ++failures_; }

private:
  void drawProgress(const std::string &current);

  bool json_;
  bool quiet_;
  bool tty_;
  int total_;
  int done_ = 0;
  int failures_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};
