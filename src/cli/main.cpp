// tavolux-cli: the headless front end over the same engine as the application. It loads the
// list file, the settings and the stored selection of the application, applies this run's
// options on top (never saved), and runs the batch workflow over the files: in this process,
// or in worker processes of this same program (the engine's working state is process-wide).
#include "cli/CliOutput.h"
#include "cli/CliWorkers.h"
#include "kits/common/ArgPaths.h"
#include "kits/common/QVTrace.h"
#include "kits/common/StrUtils.h"
#include "kits/vision/QVVision.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>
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

// "ID,ID,..." (ids or file suffixes) or "all"; an unknown entry is a usage error.
bool parseFormats(const std::string &text, std::vector<std::string> &ids, std::string &bad) {
  ids.clear();
  if (text == "all") {
    for (const auto &size : QVTargetSizeList::list)
      ids.push_back(size->id);
    return true;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.empty())
      continue;
    const auto it = std::find_if(QVTargetSizeList::list.begin(), QVTargetSizeList::list.end(),
                                 [&](const QVTargetSizePtr &s) { return s->id == item; });
    const auto bySuffix =
        std::find_if(QVTargetSizeList::list.begin(), QVTargetSizeList::list.end(),
                     [&](const QVTargetSizePtr &s) { return s->fileSuffix == item; });
    const auto found = it != QVTargetSizeList::list.end() ? it : bySuffix;
    if (found == QVTargetSizeList::list.end()) {
      bad = item;
      return false;
    }
    if (std::find(ids.begin(), ids.end(), (*found)->id) == ids.end())
      ids.push_back((*found)->id);
  }
  if (ids.empty()) {
    bad = text;
    return false;
  }
  return true;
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
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files here: a named one, removed at once.
    std::string path = (folder / ".tavolux-probe-XXXXXX").string();
    fd = ::mkstemp(path.data());
    if (fd >= 0)
      ::unlink(path.c_str());
  }
  if (fd < 0)
    return whyFolderRefused(errno, "cannot create files in it");
  ::close(fd);
  return {};
}

} // namespace

int main(int argc, char **argv) {
  // Every failure is named with its reason below; libvips' own warnings about the same files
  // would only repeat them (workers inherit this too).
  setenv("VIPS_WARNING", "0", 0);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavolux-cli"));
  const ArgPaths args(argc, argv);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Crops photographs into predefined formats placed on the content that "
                     "matters (faces, eyes, lips, pets, salient objects).\n"
                     "Each image is analysed and the selected target sizes are exported, with "
                     "the application's list file\n"
                     "$XDG_DATA_HOME/Quarvel Tavolux/QVTargetSizeList/list.json, settings and "
                     "stored selection; the options below\n"
                     "override them for this run only. Exit status: 0 when every file was "
                     "processed, 1 when any failed or nothing was to be written, 2 for bad "
                     "usage."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption listFormats(
      QStringLiteral("list-formats"),
      QStringLiteral("Print the target sizes (id, title, ratio, suffix, selected), "
                     "tab-separated."));
  const QCommandLineOption formats(
      QStringLiteral("formats"),
      QStringLiteral("Target sizes to export: ids or file suffixes, comma-separated, or 'all'."),
      QStringLiteral("ID,..."));
  const QCommandLineOption out(QStringLiteral("out"),
                               QStringLiteral("Destination folder (created when missing)."),
                               QStringLiteral("DIR"));
  const QCommandLineOption type(QStringLiteral("type"),
                                QStringLiteral("File type of every crop: jpeg, png or tiff."),
                                QStringLiteral("TYPE"));
  const QCommandLineOption quality(QStringLiteral("quality"),
                                   QStringLiteral("JPEG quality of every crop, 1-100."),
                                   QStringLiteral("Q"));
  const QCommandLineOption overwrite(
      QStringLiteral("overwrite"),
      QStringLiteral("Replace existing files instead of choosing numbered names."));
  const QCommandLineOption jobs(
      QStringLiteral("jobs"),
      QStringLiteral("Files processed in parallel (default: the number of cores)."),
      QStringLiteral("N"));
  const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                  QStringLiteral("Analyse and report the crops; write nothing."));
  const QCommandLineOption json(
      QStringLiteral("json"),
      QStringLiteral("One JSON object per line on standard output for every crop, every "
                     "failed size and every failed file; trace lines go to standard error. A "
                     "file name that is not valid UTF-8 shows replacement characters in "
                     "\"source\" and \"file\"; its exact bytes are then in \"source_bytes\" "
                     "and \"file_bytes\": printable ASCII as is, every other byte and '%' as "
                     "%XX (hexadecimal)."));
  const QCommandLineOption regions(QStringLiteral("regions"),
                                   QStringLiteral("Also report the regions found in each image."));
  const QCommandLineOption quiet(QStringLiteral("quiet"),
                                 QStringLiteral("No trace lines and no progress display."));
  const QCommandLineOption recursive(QStringLiteral("recursive"),
                                     QStringLiteral("Look for images in sub-folders too."));
  QCommandLineOption worker(QStringLiteral("worker"), QStringLiteral("internal"));
  worker.setFlags(QCommandLineOption::HiddenFromHelp);
  QCommandLineOption workerOut(QStringLiteral("worker-out-hex"), QStringLiteral("internal"),
                               QStringLiteral("HEX"));
  workerOut.setFlags(QCommandLineOption::HiddenFromHelp);
  for (const QCommandLineOption &o : {listFormats, formats, out, type, quality, overwrite, jobs,
                                      dryRun, json, regions, quiet, recursive, worker, workerOut})
    parser.addOption(o);
  parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                               QStringLiteral("Images, or folders of images; '--' ends the "
                                              "options."),
                               QStringLiteral("[--] FILE|FOLDER..."));

  if (!parser.parse(args.forParser()))
    return usageError(parser.errorText().toStdString());
  if (parser.isSet(helpOption)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }

  const bool isWorker = parser.isSet(worker);
  if (isWorker)
    cli_bindWorkerToParent();
  const bool jsonMode = parser.isSet(json) || isWorker;
  const bool quietMode = parser.isSet(quiet);
  // Trace lines on standard output, unless standard output carries JSON lines.
  qvSetTraceSink(quietMode  ? QVTraceSink::none
                 : jsonMode ? QVTraceSink::standardError
                            : QVTraceSink::standardOutput);

  // This run's settings: the stored ones with the options on top, never saved.
  QVTargetSizeList::load();
  FCSettings &settings = FCSettings::current();
  CliWorkerOptions forward;
  if (parser.isSet(formats)) {
    std::vector<std::string> ids;
    std::string bad;
    if (!parseFormats(args.raw(parser.value(formats)), ids, bad))
      return usageError("unknown target size '" + bad + "' (see --list-formats)");
    FCSession::setSelectionForThisRun(ids);
    forward.formats = ids;
  }
  std::optional<fs::path> outDir;
  if (parser.isSet(out))
    outDir = fs::path(args.raw(parser.value(out)));
  if (parser.isSet(workerOut))
    outDir = fs::path(cli_fromHex(parser.value(workerOut).toStdString()));
  if (outDir && outDir->empty())
    return usageError("--out needs a folder");
  if (parser.isSet(type)) {
    const auto t = fcFileType_fromString(parser.value(type).toStdString());
    if (!t)
      return usageError("--type must be jpeg, png or tiff");
    settings.export_->fileType = *t;
    // One type for every crop of this run: the sizes' own overrides give way.
    for (const auto &size : QVTargetSizeList::list)
      size->export_.overrideGlobal = false;
    forward.type = parser.value(type).toStdString();
  }
  if (parser.isSet(quality)) {
    bool ok = false;
    const int q = parser.value(quality).toInt(&ok);
    if (!ok || q < 1 || q > 100)
      return usageError("--quality must be a whole number from 1 to 100");
    settings.export_->jpegQuality = float(q) / 100.0f;
    for (const auto &size : QVTargetSizeList::list)
      size->export_.jpegQuality = settings.export_->jpegQuality;
    forward.quality = q;
  }
  if (parser.isSet(overwrite)) {
    settings.export_->overWrite = true;
    forward.overwrite = true;
  }
  int jobCount = std::max(1, QThread::idealThreadCount());
  if (parser.isSet(jobs)) {
    bool ok = false;
    jobCount = parser.value(jobs).toInt(&ok);
    if (!ok || jobCount < 1 || jobCount > 256)
      return usageError("--jobs must be a whole number from 1 to 256");
  }
  forward.dryRun = parser.isSet(dryRun);
  forward.regions = parser.isSet(regions);
  forward.quiet = quietMode;

  if (parser.isSet(listFormats)) {
    if (!parser.positionalArguments().isEmpty())
      return usageError("--list-formats takes no files");
    printFormats(stdout);
    return 0;
  }

  if (outDir) {
    std::error_code made;
    if (!forward.dryRun &&
        (fs::create_directories(*outDir, made), made || !fs::is_directory(*outDir))) {
      const int error = made ? made.value() : ENOTDIR;
      std::fprintf(stderr, "tavolux-cli: %s: %s\n", cli_displayName(outDir->string()).c_str(),
                   whyFolderRefused(error, "cannot create it").c_str());
      return 1;
    }
    settings.export_->destination = FCSettings::Export::Destination::destinationFolder;
    settings.export_->destinationFolder = *outDir;
    forward.outDir = *outDir;
  }
  if (settings.export_->destination == FCSettings::Export::Destination::destinationFolder &&
      (!settings.export_->destinationFolder || settings.export_->destinationFolder->empty()) &&
      !forward.dryRun) {
    std::fputs("tavolux-cli: no destination folder set: choose one in the settings of the "
               "application or pass --out DIR\n",
               stderr);
    return 1;
  }

  // A fixed destination that refuses files is found before any photo is analysed.
  if (!forward.dryRun && !isWorker &&
      settings.export_->destination == FCSettings::Export::Destination::destinationFolder &&
      settings.export_->destinationFolder && !settings.export_->destinationFolder->empty()) {
    const fs::path &folder = *settings.export_->destinationFolder;
    if (const std::string why = probeWritable(folder); !why.empty()) {
      std::fprintf(stderr, "tavolux-cli: %s: %s\n", cli_displayName(folder.string()).c_str(),
                   why.c_str());
      return 1;
    }
  }

  if (isWorker) {
    QVVision::warmUp(); // the models load while the first image decodes
    return cli_runWorker(forward.dryRun, forward.regions);
  }

  std::vector<std::string> inputs;
  for (const QString &p : parser.positionalArguments())
    inputs.push_back(args.raw(p));
  if (inputs.empty())
    return usageError("no files given");

  std::vector<fs::path> files;
  std::vector<std::pair<fs::path, std::string>> bad;
  expandInputs(inputs, parser.isSet(recursive), files, bad);

  // Crops that go next to their photos: a folder that refuses files fails its photos before
  // any of them is analysed (a subfolder still to be made needs its parent writable).
  const auto destination = settings.export_->destination;
  if (!forward.dryRun && destination != FCSettings::Export::Destination::destinationFolder) {
    std::map<fs::path, std::string> refused; // folder -> reason; empty when it takes files
    std::vector<fs::path> accepted;
    for (const fs::path &file : files) {
      fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
      std::error_code ec;
      if (destination == FCSettings::Export::Destination::sameFolderAsSourceInSubfolder &&
          FCSettings::Export::isSafeSubfolderName(settings.export_->subfolderName) &&
          fs::exists(fs::symlink_status(folder / settings.export_->subfolderName, ec)))
        folder /= settings.export_->subfolderName;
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

  CliOutput output(parser.isSet(json), quietMode, int(files.size() + bad.size()));
  for (const auto &[path, reason] : bad) {
    output.record(cli_errorRecord(path.string(), reason));
    output.fileDone(path.string(), false);
  }
  if (!files.empty()) {
    const int workers = std::min<int>(jobCount, int(files.size()));
    if (workers > 1) {
      cli_runWithWorkers(files, workers, forward, output);
    } else {
      QVVision::warmUp(); // the models load while the first image decodes
      cli_runInProcess(files, forward.dryRun, forward.regions, output);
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
