// SPDX-License-Identifier: Apache-2.0
// tavolux-cli: the headless front end over the same engine as the application. It loads the
// list file, the settings and the stored selection of the application, applies this run's
// options on top (never saved), and runs the batch workflow over the files: in this process,
// or in worker processes of this same program (the engine's working state is process-wide).
#include "cli/CliInputs.h"
#include "cli/CliModels.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliWorkers.h"
#include "kits/common/ArgPaths.h"
#include "kits/common/FileUtils.h"
#include "kits/common/JU.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVAllocator.h"
#include "kits/common/QVTrace.h"
#include "kits/common/StrUtils.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVision.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>
#include <variant>

#ifndef TAVOLUX_VERSION
#define TAVOLUX_VERSION "0.0.0"
#endif

namespace {

// Tabs and line breaks inside user-made titles would break the columns.
std::string oneCell(std::string text) {
  for (char &c : text)
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  return text;
}

// The target size list, one size a line: suffix, title, ratio, selected, id; or, with json, one
// record a size.
void printFormats(std::FILE *out, bool json) {
  if (!json)
    std::fputs("suffix\ttitle\tratio\tselected\tid\n", out);
  if (FCSession::targetList().empty())
    FCSession::buildTargets(nullptr);
  const std::vector<FCTargetPtr> selected = FCSession::getSelectedTargets();
  for (const auto &size : QVTargetSizeList::list) {
    const bool isSel = std::any_of(selected.begin(), selected.end(), [&](const FCTargetPtr &t) {
      return t->targetSize->id == size->id;
    });
    std::string line;
    if (json) {
      line = cli_dumpLine(CliJson{{"id", size->id},
                                  {"title", size->title},
                                  {"suffix", size->fileSuffix},
                                  {"ratio", JU::floatToJson(size->ratio)},
                                  {"selected", isSel}}) +
             '\n';
    } else {
      line = oneCell(size->fileSuffix) + '\t' + oneCell(size->title) + '\t' +
             strUt_floatToString(size->ratio) + '\t' + (isSel ? "yes" : "no") + '\t' +
             oneCell(size->id) + '\n';
    }
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

// A stored selection none of whose sizes exists any more exports every size (as the session
// decides); the user is told once, before anything is written.
void warnOfLostSelection() {
  const std::vector<std::string> stored = prefs_getStringList("FCSession.selectedTargetIdList");
  if (stored.empty())
    return;
  for (const std::string &id : stored)
    if (std::any_of(QVTargetSizeList::list.begin(), QVTargetSizeList::list.end(),
                    [&](const QVTargetSizePtr &s) { return s && s->id == id; }))
      return;
  std::string ids;
  for (const std::string &id : stored)
    ids += (ids.empty() ? "" : ", ") + cli_displayName(id);
  std::fprintf(stderr,
               "tavolux-cli: the stored selection names only sizes that no longer exist (%s): "
               "exporting every size\n",
               ids.c_str());
}

int usageError(const std::string &message) {
  std::fprintf(stderr, "tavolux-cli: %s\nTry 'tavolux-cli --help'.\n", message.c_str());
  return 2;
}

std::string whyFolderRefused(int error, const std::string &fallback) {
  switch (error) {
  case ENOSPC:
  case EDQUOT:
    return std::string("no space left on the destination's device: ") + std::strerror(error);
  case ENAMETOOLONG:
    return std::string("name too long: ") + std::strerror(error);
  case EROFS:
  case EACCES:
  case EPERM:
    return std::string("destination not writable: ") + std::strerror(error);
  case 0:
    return "destination not writable: " + fallback;
  default:
    return "destination not writable: " + fallback + ": " + std::strerror(error);
  }
}

// Whether files can be made in folder: an unnamed file is made there and dropped (the kernel's
// own answer, which also holds for the superuser on a read-only file system). Empty when they
// can; the reason otherwise.
std::string probeWritable(const fs::path &folder) {
  const FUTempFile probe = fu_createTempFileBeside(folder / "probe", true, 0600);
  if (probe.fd < 0)
    return whyFolderRefused(errno, "cannot create files in it");
  if (!probe.path.empty())
    ::unlink(probe.path.c_str());
  ::close(probe.fd);
  return {};
}

// A fixed destination folder: created when missing (unless nothing is to be written), and
// refused before any photo is analysed when it takes no files. Empty when it is usable; the
// message otherwise.
std::string checkDestinationFolder(const CliOptions &options, const FCSettings::Export &exp) {
  if (options.outDir && !options.dryRun) {
    std::error_code made;
    fs::create_directories(*options.outDir, made);
    if (made || !fs::is_directory(*options.outDir))
      return cli_displayName(options.outDir->string()) + ": " +
             whyFolderRefused(made ? made.value() : ENOTDIR, "cannot create it");
  }
  if (exp.destination != FCSettings::Export::Destination::destinationFolder || options.dryRun)
    return {};
  if (!exp.destinationFolder || exp.destinationFolder->empty())
    return "no destination folder set: choose one in the settings of the application or pass "
           "--out DIR";
  if (const std::string why = probeWritable(*exp.destinationFolder); !why.empty())
    return cli_displayName(exp.destinationFolder->string()) + ": " + why;
  return {};
}

// Crops that go next to their photos: a folder that refuses files fails its photos before any
// of them is analysed (a subfolder still to be made needs its parent writable).
void refuseUnwritableSourceFolders(const FCSettings::Export &exp, std::vector<fs::path> &files,
                                   std::vector<std::pair<fs::path, std::string>> &bad) {
  if (exp.destination == FCSettings::Export::Destination::destinationFolder)
    return;
  std::map<fs::path, std::string> refused; // folder -> reason; empty when it takes files
  std::vector<fs::path> accepted;
  for (const fs::path &file : files) {
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    if (exp.destination == FCSettings::Export::Destination::sameFolderAsSourceInSubfolder &&
        FCSettings::Export::isSafeSubfolderName(exp.subfolderName) &&
        fs::exists(fs::symlink_status(folder / exp.subfolderName, ec)))
      folder /= exp.subfolderName;
    auto [it, fresh] = refused.try_emplace(folder);
    if (fresh)
      it->second = probeWritable(folder);
    if (it->second.empty())
      accepted.push_back(file);
    else
      bad.emplace_back(file, it->second);
  }
  files = std::move(accepted);
}

} // namespace

using qvvision::ModelStore;

int main(int argc, char **argv) {
  qvAllocator::restartTunedIfNeeded(argv);
  // Every failure is named with its reason below; libvips' own warnings about the same files
  // would only repeat them (workers inherit this too).
  setenv("VIPS_WARNING", "0", 0);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavolux-cli"));
  const ArgPaths args(argc, argv);
  CliCommandLine commandLine(args);
  if (std::string error; !commandLine.parse(&error))
    return usageError(error);
  if (commandLine.helpRequested()) {
    std::fputs(qPrintable(commandLine.helpText()), stdout);
    return 0;
  }
  if (commandLine.versionRequested()) {
    std::printf("tavolux-cli %s\n", TAVOLUX_VERSION);
    return 0;
  }
  if (commandLine.workerRequested()) {
    cli_bindWorkerToParent();
    QVTargetSizeList::load();
    return cli_runWorker();
  }
  // Trace lines only when asked for: on standard output, unless it carries JSON lines.
  qvSetTraceSink(!commandLine.verboseRequested() ? QVTraceSink::none
                 : commandLine.jsonRequested()   ? QVTraceSink::standardError
                                                 : QVTraceSink::standardOutput);

  QVTargetSizeList::load();
  auto parsed = commandLine.options(QVTargetSizeList::list);
  if (const std::string *error = std::get_if<std::string>(&parsed))
    return usageError(*error);
  const CliOptions options = std::get<CliOptions>(std::move(parsed));

  // This run's sizes, selection and settings: the stored ones with the options on top, in
  // copies that are never saved.
  QVTargetSizeList::list = options.runSizes(QVTargetSizeList::list);
  if (options.formats)
    FCSession::setSelectionForThisRun(*options.formats);
  const std::shared_ptr<const FCSettings> settings = options.runSettings(FCSettings::current());

  if (options.listModels || options.fetchModels) {
    if (!options.inputs.empty())
      return usageError("--models and --fetch-models take no files");
    if (options.offline)
      ModelStore::setOffline(true);
    return options.fetchModels ? cli_fetchModels(options.quiet) : cli_listModels(stdout);
  }
  if (options.listFormats) {
    if (!options.inputs.empty())
      return usageError("--list-formats takes no files");
    printFormats(stdout, options.json);
    return 0;
  }
  if (const std::string why = checkDestinationFolder(options, *settings->export_); !why.empty()) {
    std::fprintf(stderr, "tavolux-cli: %s\n", why.c_str());
    // Scripts that read only the records learn why nothing was written: one record for the
    // run, with no source.
    if (options.json) {
      const std::string line = cli_dumpLine(CliJson{{"error", why}}) + '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 1;
  }
  if (options.inputs.empty())
    return usageError("no files given");

  CliInputs inputs = cli_expandInputs(options.inputs, options.recursive);
  std::vector<fs::path> &files = inputs.files;
  std::vector<std::pair<fs::path, std::string>> &bad = inputs.bad;
  if (!options.dryRun)
    refuseUnwritableSourceFolders(*settings->export_, files, bad);
  if (!options.formats)
    warnOfLostSelection();

  CliOutput output(options.json, options.quiet, options.verbose, int(files.size() + bad.size()));
  for (const auto &[path, reason] : inputs.skipped)
    output.record(cli_skippedRecord(path.string(), reason));
  for (const auto &[path, reason] : bad) {
    output.record(cli_errorRecord(path.string(), reason));
    output.fileDone(path.string(), false);
  }
  if (!files.empty()) {
    cli_prepareModels(options);
    const int jobs = options.jobs.value_or(std::max(1, cli_threadBudget()));
    const int workers = std::min<int>(jobs, int(files.size()));
    if (workers > 1) {
      CliWorkerPool(files, options, output).run(workers);
    } else {
      QVVision::warmUp(); // the models load while the first image decodes
      cli_runInProcess(files, settings, options.dryRun, options.regions, output);
    }
  }
  output.finish();
  if (const int sig = cli_stopSignal()) {
    std::fprintf(stderr, "tavolux-cli: interrupted by %s: %d of %d files left undone\n",
                 sig == SIGHUP   ? "SIGHUP"
                 : sig == SIGINT ? "SIGINT"
                                 : "SIGTERM",
                 output.total() - output.done(), output.total());
    // The workers have ended; this process now ends by the signal it was sent.
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return output.failures() > 0 ? 1 : 0;
}
