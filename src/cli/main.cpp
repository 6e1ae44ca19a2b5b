// tavolux-cli: the headless front end over the same engine as the application. It loads the
// list file, the settings and the stored selection of the application, applies this run's
// options on top (never saved), and runs the batch workflow over the files: in this process,
// or in worker processes of this same program (the engine's working state is process-wide).
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliWorkers.h"
#include "kits/common/ArgPaths.h"
#include "kits/common/FileUtils.h"
#include "kits/common/QVAllocator.h"
#include "kits/common/QVTrace.h"
#include "kits/common/StrUtils.h"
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

namespace {

// Tabs and line breaks inside user-made titles would break the columns.
std::string oneCell(std::string text) {
  for (char &c : text)
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  return text;
}

// The target size list, one size per line: id, title, ratio, suffix, selected.
void printFormats(std::FILE *out) {
  std::fputs("id\ttitle\tratio\tsuffix\tselected\n", out);
  if (FCSession::targetList().empty())
    FCSession::buildTargets(nullptr);
  const std::vector<FCTargetPtr> selected = FCSession::getSelectedTargets();
  for (const auto &size : QVTargetSizeList::list) {
    const bool isSel = std::any_of(selected.begin(), selected.end(), [&](const FCTargetPtr &t) {
      return t->targetSize->id == size->id;
    });
    const std::string line = oneCell(size->id) + '\t' + oneCell(size->title) + '\t' +
                             strUt_floatToString(size->ratio) + '\t' + oneCell(size->fileSuffix) +
                             '\t' + (isSel ? "yes" : "no") + '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

int usageError(const std::string &message) {
  std::fprintf(stderr, "tavolux-cli: %s\nTry 'tavolux-cli --help'.\n", message.c_str());
  return 2;
}

// Files and folders to the list of files; folders give their accepted image files, sorted.
void expandInputs(const std::vector<std::string> &inputs, bool recursive,
                  std::vector<fs::path> &files,
                  std::vector<std::pair<fs::path, std::string>> &bad) {
  for (const std::string &input : inputs) {
    const fs::path path(input);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
      bad.emplace_back(path, "unreadable: " + (ec ? ec.message() : std::string("no such file")));
      continue;
    }
    if (!fs::is_directory(st)) {
      files.push_back(path);
      continue;
    }
    std::string error;
    const std::vector<fs::path> found = ArgPaths::filesInFolder(
        path, [](const fs::path &p) { return FCIntake::isAcceptedFile(p); }, recursive, &error);
    if (!error.empty()) {
      bad.emplace_back(path, "unreadable: " + error);
      continue;
    }
    files.insert(files.end(), found.begin(), found.end());
  }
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
  if (commandLine.workerRequested()) {
    cli_bindWorkerToParent();
    QVTargetSizeList::load();
    return cli_runWorker();
  }
  // Trace lines on standard output, unless standard output carries JSON lines.
  qvSetTraceSink(commandLine.quietRequested()  ? QVTraceSink::none
                 : commandLine.jsonRequested() ? QVTraceSink::standardError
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

  if (options.listFormats) {
    if (!options.inputs.empty())
      return usageError("--list-formats takes no files");
    printFormats(stdout);
    return 0;
  }
  if (const std::string why = checkDestinationFolder(options, *settings->export_); !why.empty()) {
    std::fprintf(stderr, "tavolux-cli: %s\n", why.c_str());
    return 1;
  }
  if (options.inputs.empty())
    return usageError("no files given");

  std::vector<fs::path> files;
  std::vector<std::pair<fs::path, std::string>> bad;
  expandInputs(options.inputs, options.recursive, files, bad);
  if (!options.dryRun)
    refuseUnwritableSourceFolders(*settings->export_, files, bad);

  CliOutput output(options.json, options.quiet, int(files.size() + bad.size()));
  for (const auto &[path, reason] : bad) {
    output.record(cli_errorRecord(path.string(), reason));
    output.fileDone(path.string(), false);
  }
  if (!files.empty()) {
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
    // The workers have ended; this process now ends by the signal it was sent.
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return output.failures() > 0 ? 1 : 0;
}
