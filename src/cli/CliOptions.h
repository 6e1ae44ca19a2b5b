// SPDX-License-Identifier: Apache-2.0
// tavolux-cli's options: read from the command line into a plain struct (reading them changes
// nothing outside it), then applied to copies for one run: a copy of the settings that the
// export is given, and copies of the target sizes. A worker process receives them from its
// parent as one JSON record.
#pragma once

#include "cli/CliOutput.h"
#include "kits/common/ArgPaths.h"
#include "model/FCFileType.h"
#include "model/FCSettings.h"
#include "model/QVTargetSize.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct CliOptions {
  bool listFormats = false;
  std::optional<std::vector<std::string>> formats; // target size ids, in the order given
  std::optional<std::filesystem::path> outDir;
  std::optional<FCFileType> type;
  std::optional<int> quality; // 1...100
  bool overwrite = false;
  std::optional<int> jobs;
  bool dryRun = false;
  bool json = false;
  bool regions = false;
  bool quiet = false;   // neither progress nor trace lines
  bool verbose = false; // trace lines, and a line per file where no progress bar is drawn
  bool recursive = false;
  bool offline = false;            // never download a model
  bool listModels = false;         // say where each model is, and stop
  bool fetchModels = false;        // fetch every model now, and stop
  std::vector<std::string> inputs; // files and folders, exact bytes

  // This run's settings: a copy of stored with the options on top (the stored object is left
  // as it is).
  std::shared_ptr<FCSettings> runSettings(const FCSettings &stored) const;
  // This run's target sizes: copies of sizes, with one type (--type) and quality (--quality)
  // for every crop.
  std::vector<QVTargetSizePtr> runSizes(const std::vector<QVTargetSizePtr> &sizes) const;

  // What a worker needs to work on files as this process would (paths and ids as base64 of
  // their bytes); fromWorkerJson gives none when json is not such a record.
  CliJson toWorkerJson() const;
  static std::optional<CliOptions> fromWorkerJson(const CliJson &json);
};

// The target size that name stands for in --formats: its id, else its file suffix, else its
// title (letter case aside where nothing matches exactly). The sizes it could mean when more
// than one; none when nothing matches.
std::vector<QVTargetSizePtr> cli_sizesNamed(const std::string &name,
                                            const std::vector<QVTargetSizePtr> &sizes);
// A size as a person names it: "Title [suffix]"; the id when the size is unknown.
std::string cli_sizeLabel(const std::string &id, const std::vector<QVTargetSizePtr> &sizes);

// The option parser of tavolux-cli (QCommandLineParser over the exact bytes of ArgPaths).
class CliCommandLine {
public:
  explicit CliCommandLine(const ArgPaths &args);

  // Parses the arguments; false with the reason in *error on a usage error.
  bool parse(std::string *error);
  bool helpRequested() const;
  bool workerRequested() const;
  bool quietRequested() const;
  bool verboseRequested() const;
  bool jsonRequested() const;
  bool versionRequested() const;
  QString helpText() const { return parser_.helpText(); }
  // The options, checked against the target sizes of sizes (--formats names them by id,
  // suffix or title); the usage error text otherwise.
  std::variant<CliOptions, std::string> options(const std::vector<QVTargetSizePtr> &sizes) const;

private:
  const ArgPaths &args_;
  QCommandLineParser parser_;
  QCommandLineOption help_, version_;
  QCommandLineOption listFormats_, formats_, out_, type_, quality_, overwrite_, jobs_, dryRun_,
      json_, regions_, quiet_, verbose_, recursive_, worker_;
  QCommandLineOption models_, fetchModels_, offline_;
};
