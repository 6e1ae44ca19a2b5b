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
  bool quiet = false;
  bool recursive = false;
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

// The option parser of tavolux-cli (QCommandLineParser over the exact bytes of ArgPaths).
class CliCommandLine {
public:
  explicit CliCommandLine(const ArgPaths &args);

  // Parses the arguments; false with the reason in *error on a usage error.
  bool parse(std::string *error);
  bool helpRequested() const;
  bool workerRequested() const;
  bool quietRequested() const;
  bool jsonRequested() const;
  QString helpText() const { return parser_.helpText(); }
  // The options, checked against the target sizes of sizes (ids or suffixes of --formats);
  // the usage error text otherwise.
  std::variant<CliOptions, std::string> options(const std::vector<QVTargetSizePtr> &sizes) const;

private:
  const ArgPaths &args_;
  QCommandLineParser parser_;
  QCommandLineOption help_;
  QCommandLineOption listFormats_, formats_, out_, type_, quality_, overwrite_, jobs_, dryRun_,
      json_, regions_, quiet_, recursive_, worker_;
};
