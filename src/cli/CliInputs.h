// SPDX-License-Identifier: Apache-2.0
// The files of a run: the files given, and the accepted images inside the folders given (below
// them too with --recursive). What a walk passes over for a reason a user would want to know
// (a symbolic link to a folder, a link that loops or leads nowhere, a folder that cannot be
// read) is named, never dropped silently.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct CliInputs {
  std::vector<std::filesystem::path> files; // to process, folders' files sorted by their bytes
  // Inputs that fail as a whole (missing, unreadable), with the reason.
  std::vector<std::pair<std::filesystem::path, std::string>> bad;
  // Entries of the folders passed over, with the reason; they do not fail the run.
  std::vector<std::pair<std::filesystem::path, std::string>> skipped;
};

CliInputs cli_expandInputs(const std::vector<std::string> &inputs, bool recursive);
