// SPDX-License-Identifier: Apache-2.0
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

// JSON text of one line; bytes that are not valid UTF-8 become replacement characters (the
// records then carry the exact bytes in a "..._bytes" field, see cli_escapeBytes).
std::string cli_dumpLine(const CliJson &json);
// A name's exact bytes as ASCII: printable ASCII stays, every other byte and "%" become
// "%XX" (two upper-case hexadecimal digits).
std::string cli_escapeBytes(const std::string &bytes);
// A name for one line of text: control characters (a newline in a file name) are shown as
// escapes instead of breaking the line.
std::string cli_displayName(const std::string &name);
// The start of every record about a file: "source", and "source_bytes" when its name is not
// UTF-8.
CliJson cli_sourceRecord(const std::string &source);
// A record of what a folder's walk passed over, and why.
inline CliJson cli_skippedRecord(const std::string &source, const std::string &why) {
  CliJson json = cli_sourceRecord(source);
  json["skipped"] = why;
  return json;
}
// A record of a file that failed as a whole.
inline CliJson cli_errorRecord(const std::string &source, const std::string &error) {
  CliJson json = cli_sourceRecord(source);
  json["error"] = error;
  return json;
}

// The records of one processed file, in order: its regions (when asked), its crops in list
// order (each with its size's id and suffix, and a note when the writer converted its
// colours), then one error record when the file failed.
std::vector<CliJson> cli_fileRecords(const FCBatchFileReport &report, bool withRegions);

class CliOutput {
public:
  // By default a progress bar on a terminal and nothing else on standard error but failures
  // and skips; quiet: no progress; verbose: a line per file where no bar is drawn.
  CliOutput(bool json, bool quiet, bool verbose, int total);

  // Prints a record: JSON mode writes it to standard output; otherwise crops go to standard
  // output as "SOURCE -> FILE (W x H)" and failures to standard error. Failures and skipped
  // entries are named on standard error in both modes, sizes by title and suffix.
  void record(const CliJson &json);
  // A file is being worked on (shown in the progress bar).
  void fileStarted(const std::string &source);
  // A file is done (ok: processed without failure).
  void fileDone(const std::string &source, bool ok);
  // Clears the progress line before other text is written to the terminal.
  void clearProgress();
  void finish();

  int failures() const { return failures_; }
  // Files reported done so far, of total.
  int done() const { return done_; }
  int total() const { return total_; }
  void countFailure() { ++failures_; }

private:
  void drawProgress(const std::string &current);

  bool json_;
  bool quiet_;
  bool verbose_;
  bool tty_;
  int total_;
  int done_ = 0;
  int failures_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};
