// SPDX-License-Identifier: Apache-2.0
// The session and the process-wide working state. Runs of the intake create sessions and
// analyse them on background threads; the selection is changed from the main thread.
#include "session/FCSession.h"

#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/common/QVProcessState.h"
#include "kits/common/QVTrace.h"
#include "kits/common/TimeOut.h"
#include "kits/common/XMain.h"
#include "kits/vision/QVVision.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "session/FCResourceImages.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char *kSelectionKey = "FCSession.selectedTargetIdList";

// The process-wide state: made on first use, never freed (threads may outlive main()).
struct State {
  std::mutex currentMutex; // guards only the pointer itself; a shared_ptr is not atomic
  FCSessionPtr current;
  std::vector<FCTargetPtr> targetList;
  std::vector<std::string> selectedTargetIdList;
  std::optional<std::string> currentTargetId;
  std::optional<std::vector<std::string>> selectionForThisRun;
  FCSession::AnalysisFunction analysis = &QVVision::getSemanticRects;
  std::mutex claimMutex;
  std::vector<std::thread::id> claimOwners; // one per run that works
  double analysisTimeOut = 3.0;
};

State &state() {
  static State *s = new State;
  return *s;
}

#define FC_ASSERT_THREAD_RULE()                                                                    \
  assert(FCSession::mayWriteSharedState() &&                                                       \
         "the session's process-wide state is written by the run that works on it, or by the "     \
         "main thread when no run works")

std::vector<std::string> readStoredSelection() {
  if (state().selectionForThisRun)
    return *state().selectionForThisRun;
  return prefs_getStringList(kSelectionKey);
}

void storeSelection() {
  if (state().selectionForThisRun) // a run's own selection is never stored
    return;
  prefs_setStringList(kSelectionKey, state().selectedTargetIdList);
}

// A crop that was made but not written: the folder refused it. Tells the causes a user can
// act on apart (the writer reports only failure, so the folder is asked).
std::string whyNotWritten(const fs::path &folder, const std::string &name, const FCTarget &target,
                          const QSize &outputSize) {
  // The name the writer used: name, "_", suffix and a three-letter extension.
  const std::string suffix =
      target.targetSize ? FCTarget::safeFileSuffix(target.targetSize->fileSuffix) : "";
  const std::size_t nameBytes = name.size() + 1 + suffix.size() + std::string(".jpg").size();
  errno = 0;
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && nameBytes > std::size_t(nameMax))
    return "file name too long: \"" + name + "_" + suffix + "\" (more than " +
           std::to_string(nameMax) + " bytes) in " + folder.string();
  struct statvfs fsInfo {};
  if (::statvfs(folder.c_str(), &fsInfo) == 0) {
    if (fsInfo.f_flag & ST_RDONLY)
      return "destination not writable: read-only file system: " + folder.string();
    // An uncompressed copy of the crop bounds what the writer needed.
    const unsigned long long free =
        static_cast<unsigned long long>(fsInfo.f_bavail) * fsInfo.f_frsize;
    const unsigned long long needed =
        static_cast<unsigned long long>(outputSize.width()) * outputSize.height() * 4 + 65536;
    // Pseudo file systems (/proc, sysfs) have no blocks at all: they refuse files, not for space.
    if (fsInfo.f_blocks > 0 && free < needed)
      return "no space left on the destination's device (" + std::to_string(free) +
             " bytes free): " + folder.string();
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "destination not writable: " + folder.string() + ": " + std::strerror(errno);
  return "destination not writable: " + folder.string();
}

} // namespace

const char *const FCSession::kNothingSelected = "nothing selected: no target size to export";

// One request for the analysis: its completion runs at most once, however many times the
// request is asked again after time-outs.
struct FCSession::Request {
  explicit Request(Completion c) : completion(std::move(c)) {}
  Completion completion;
  std::atomic<bool> fired{false};
  // The completion is let go as soon as it has run: what it owns (a run, a join handle's
  // ender) ends then, not when the last time-out watcher lets go of the request.
  void fire() {
    if (fired.exchange(true))
      return;
    Completion c = std::move(completion);
    completion = nullptr;
    if (c)
      c();
  }
};

bool FCExportReport::ok() const {
  if (problemCode != FCExportProblem::none || !problem.empty())
    return false;
  return std::all_of(items.begin(), items.end(),
                     [](const FCExportItem &item) { return item.error.empty(); });
}

std::string FCExportReport::firstError() const {
  if (!problem.empty())
    return problem;
  for (const FCExportItem &item : items)
    if (!item.error.empty())
      return item.error;
  return {};
}

FCSession::FCSession(const fs::path &url) : sourceImageURL(url) {}

FCOpenedFile::Needs FCSession::openingNeeds(Use use) {
  FCOpenedFile::Needs needs;
  needs.analysisCopy = true;
  needs.wholeImage = use == Use::window;
  return needs;
}

FCSessionPtr FCSession::create(const fs::path &url, Use use, bool scoreEveryFace) {
  return create(FCOpenedFile::open(url, openingNeeds(use)), use, scoreEveryFace);
}

FCSessionPtr FCSession::create(const FCOpenedFilePtr &file, Use use, bool scoreEveryFace) {
  if (!file)
    return nullptr;
  auto session = std::make_shared<FCSession>(file->url());
  session->file_ = file;
  session->scoresEveryFace_ = use == Use::window || scoreEveryFace;
  session->sourceImage = file->header();
  // A file whose header reads but whose pixels do not decode (truncated, corrupt) would give
  // targets that can never crop: treat it as no image.
  if (!session->sourceImage)
    return nullptr;
  const bool decodes = use == Use::window ? file->wholeImage() : file->analysisCopy();
  if (!decodes)
    return nullptr;
  // A batch file's crops need the whole image; the analysis reads only the reduced copy. The
  // whole image is decoded when the crops first ask for it, after the analysis: beside it, the
  // decoded photo and the analysis' networks were held at once (a 24-megapixel photo's whole
  // job peaked 70 to 110 MB higher, for no time saved).
  buildTargets(session->sourceImage);
  selectedTargetIdList() = readStoredSelection();
  return session;
}

std::optional<std::vector<QVSemanticRect>> FCSession::semanticRectList() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return semanticRectList_;
}

void FCSession::analyze(Completion completion) {
  request(std::make_shared<Request>(std::move(completion)));
}

void FCSession::request(const std::shared_ptr<Request> &req) {
  qvTrace("FCSession.analyze");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (semanticRectList_)
      return; // already analysed: no notification, no completion
    if (analysisRunning_) {
      // Asked again (a time-out, or a second caller) while the analysis works: wait for that
      // run instead of starting another one.
      if (std::find(waiting_.begin(), waiting_.end(), req) == waiting_.end())
        waiting_.push_back(req);
      return;
    }
    analysisRunning_ = true;
    waiting_ = {req};
  }
  auto self = shared_from_this();
  // The watch covers the whole work below, the completion included (a batch exports from
  // it): an analysis that stored its regions in time is not asked for again because what
  // follows it is slow.
  TimeOut::execute(
      "", analysisTimeOut(),
      [self, req] {
        if (!self->semanticRectList())
          self->request(req);
      },
      [self] {
        auto finish = [self] {
          std::vector<std::shared_ptr<Request>> toCall;
          {
            std::lock_guard<std::mutex> lock(self->mutex_);
            toCall.swap(self->waiting_);
            self->analysisRunning_ = false;
          }
          for (const auto &r : toCall)
            r->fire();
        };
        try {
          self->runAnalysis(FCSettings::current(), finish);
        } catch (const std::exception &e) {
          std::fprintf(stderr, "FCSession.analyze: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "FCSession.analyze: the analysis failed\n");
        }
        // Whatever happened above, nobody may be left waiting for this run (a batch loop
        // joins on it): a failed analysis counts as one that found nothing.
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          if (!self->analysisRunning_)
            return;
          if (!self->semanticRectList_)
            self->semanticRectList_ = std::vector<QVSemanticRect>{};
        }
        finish();
      });
}

void FCSession::runAnalysis(const FCSettings &settings, const Completion &completion) {
  std::lock_guard<std::mutex> once(analysisMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (semanticRectList_)
      return;
  }
  std::vector<QVSemanticRect> regions;
  const auto &choices = *settings.analysis;
  std::optional<std::vector<QVSemanticRect>> early;
  if (file_)
    early = file_->regionsFoundAhead(choices.includePets, choices.includeEyes, choices.includeLips);
  if (early)
    regions = std::move(*early);
  else if (sourceImage) {
    const auto &targets = targetList();
    const bool score =
        scoresEveryFace_ || std::any_of(targets.begin(), targets.end(), [](const FCTargetPtr &t) {
          return t->analysisPreset && t->analysisPreset->weightFacesWithScore;
        });
    regions =
        analysisFunction()(*sourceImage, settings.analysis->includePets,
                           settings.analysis->includeEyes, settings.analysis->includeLips, score);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    semanticRectList_ = regions;
  }
  for (const FCTargetPtr &target : targetList()) {
    target->semanticRectList = regions;
    target->performAutoCloseUp();
  }
  QVNotify::notify(FCNotification::kImageAnalyzed);
  if (completion)
    completion();
}

FCExportReport FCSession::exportAllSizes(QVProgress *progress, bool dryRun,
                                         const FCSettings &settings) {
  qvTrace("FCSession.exportAllSizes");
  FCExportReport report;
  const std::vector<FCTargetPtr> targets = getSelectedTargets();
  const std::size_t n = targets.size();
  if (n == 0) {
    // Said, not silent: the window and the command line report it like any other failure.
    report.problemCode = FCExportProblem::nothingSelected;
    report.problem = kNothingSelected;
    return report;
  }
  const std::string name =
      fu_getFileNameWithoutExtension(fu_getFileNameFromURL(sourceImageURL, false));
  for (std::size_t i = 0; i < n; ++i) {
    const FCTargetPtr &target = targets[i];
    if (progress)
      progress->progress(target->targetSize->title, double(i) / double(n));
    std::string problem;
    FCExportProblem code = FCExportProblem::none;
    // A dry run writes nothing, not even a folder.
    const std::optional<fs::path> folder = dryRun ? std::optional<fs::path>(fs::path())
                                                  : getDestinationFolder(&problem, &code, settings);
    if (!folder) {
      // Nothing can be written anywhere: say so once instead of once per size.
      report.problemCode = code;
      report.problem = problem;
      report.items.clear();
      return report;
    }
    FCExportItem item;
    item.target = target;
    item.sizeId = target->targetSize->id;
    item.title = target->targetSize->title;
    item.notice = target->smallerThanRequestedText();
    if (dryRun) {
      item.rect = target->getFinalCropRect();
      const QSize size = target->getCroppedSize();
      if (!size.isEmpty()) {
        item.width = size.width();
        item.height = size.height();
      } else {
        item.error = "the crop is empty";
      }
    } else {
      const FCTarget::ExportResult saved = target->cropAndSaveImage(settings, *folder, name);
      item.rect = saved.cropRect;
      item.width = saved.outputSize.width();
      item.height = saved.outputSize.height();
      item.file = saved.path;
      item.takenName = saved.takenName;
      item.replaced = saved.replaced;
      // The pixels decoded at creation, so a crop that was made but not written means the
      // folder refused it.
      if (!saved.path)
        item.error = saved.outputSize.isEmpty()
                         ? saved.error
                         : whyNotWritten(*folder, name, *target, saved.outputSize);
    }
    report.items.push_back(std::move(item));
  }
  return report;
}

std::optional<fs::path> FCSession::getDestinationFolder(std::string *problem, FCExportProblem *code,
                                                        const FCSettings &settings) const {
  const FCSettings::Export &exp = *settings.export_;
  auto fail = [&](FCExportProblem why, const std::string &text) -> std::optional<fs::path> {
    if (problem)
      *problem = text;
    if (code)
      *code = why;
    return std::nullopt;
  };
  const fs::path sourceFolder = sourceImageURL.parent_path();
  fs::path folder;
  switch (exp.destination) {
  case FCSettings::Export::Destination::sameFolderAsSource:
    folder = sourceFolder;
    break;
  case FCSettings::Export::Destination::sameFolderAsSourceInSubfolder:
    // A subfolder name may be nested but never leads out of the source's folder.
    if (!FCSettings::Export::isSafeSubfolderName(exp.subfolderName))
      return fail(FCExportProblem::subfolderRefused,
                  "subfolder name refused: \"" + exp.subfolderName + "\"");
    folder = fu_append(sourceFolder, {exp.subfolderName}, true);
    break;
  case FCSettings::Export::Destination::destinationFolder:
    if (!exp.destinationFolder || exp.destinationFolder->empty())
      return fail(FCExportProblem::noDestinationFolder, "no destination folder set");
    folder = *exp.destinationFolder;
    break;
  }
  if (folder.empty())
    folder = ".";
  // The system's reason, since "cannot create" alone leaves the user guessing.
  std::error_code why;
  if (!fu_createFolder(folder, &why))
    return fail(FCExportProblem::destinationNotCreated, "destination not writable: cannot create " +
                                                            folder.string() + ": " + why.message());
  return folder;
}

// --- Process-wide state ---

FCSessionPtr FCSession::current() {
  std::lock_guard<std::mutex> lock(state().currentMutex);
  return state().current;
}

FCSession::RunClaim::RunClaim() : owner_(std::this_thread::get_id()) {
  std::lock_guard<std::mutex> lock(state().claimMutex);
  state().claimOwners.push_back(owner_);
}

FCSession::RunClaim::~RunClaim() {
  std::lock_guard<std::mutex> lock(state().claimMutex);
  auto &owners = state().claimOwners;
  const auto it = std::find(owners.begin(), owners.end(), owner_);
  if (it != owners.end())
    owners.erase(it);
}

bool FCSession::mayWriteSharedState() {
  std::lock_guard<std::mutex> lock(state().claimMutex);
  const auto &owners = state().claimOwners;
  if (owners.empty() || !XMain::isMainThread())
    return true;
  // The main thread during a run: only when the run is its own (the command line runs its
  // batch there).
  return std::find(owners.begin(), owners.end(), std::this_thread::get_id()) != owners.end();
}

void FCSession::setCurrent(FCSessionPtr session, Announce announce) {
  FC_ASSERT_THREAD_RULE();
  const bool announced = announce == Announce::newImage && session;
  FCSessionPtr old;
  {
    std::lock_guard<std::mutex> lock(state().currentMutex);
    old = std::exchange(state().current, std::move(session));
  }
  old.reset(); // the previous image is released outside the lock, before observers run
  if (announced)
    QVNotify::notify(FCNotification::kNewImage);
}

std::vector<FCTargetPtr> &FCSession::targetList() {
  return state().targetList;
}
std::vector<std::string> &FCSession::selectedTargetIdList() {
  return state().selectedTargetIdList;
}
std::optional<std::string> &FCSession::currentTargetId() {
  return state().currentTargetId;
}

FCTargetPtr FCSession::targetById(const std::string &id) {
  for (const FCTargetPtr &target : targetList())
    if (target && target->targetSize && target->targetSize->id == id)
      return target;
  return nullptr;
}

FCTargetPtr FCSession::currentTarget() {
  const auto &id = currentTargetId();
  return id ? targetById(*id) : nullptr;
}

void FCSession::buildTargets(const QVImagePtr &image) {
  FC_ASSERT_THREAD_RULE();
  targetList().clear();
  QVImagePtr forTargets = image ? image : FCResourceImages::getImage("FC_DragHereImage_00000");
  if (!forTargets) {
    // The placeholder is compiled in; without it there is no image to stand targets on.
    std::fprintf(stderr, "FCSession.buildTargets: the placeholder image is missing\n");
    return;
  }
  const QVImageAnalysisPresetPtr weights = FCSettings::current().analysis->weights;
  std::vector<FCTargetPtr> targets;
  for (const QVTargetSizePtr &size : QVTargetSizeList::list)
    targets.push_back(
        std::make_shared<FCTarget>(forTargets, size, weights, std::vector<QVSemanticRect>{}));
  targetList() = std::move(targets);
}

void FCSession::targetsFollowList() {
  auto &targets = targetList();
  if (targets.empty())
    return;
  const FCSessionPtr session = current();
  // The image the existing targets stand on: the open image, or the placeholder before one.
  const QVImagePtr image =
      session && session->sourceImage ? session->sourceImage : targets.front()->image;
  std::vector<QVSemanticRect> regions = targets.front()->semanticRectList;
  if (session)
    if (auto found = session->semanticRectList())
      regions = std::move(*found);
  const QVImageAnalysisPresetPtr weights = FCSettings::current().analysis->weights;
  std::vector<FCTargetPtr> next;
  next.reserve(QVTargetSizeList::list.size());
  for (const QVTargetSizePtr &size : QVTargetSizeList::list) {
    if (!size)
      continue;
    const auto old = std::find_if(targets.begin(), targets.end(), [&](const FCTargetPtr &t) {
      return t && t->targetSize && t->targetSize->id == size->id;
    });
    if (old != targets.end()) {
      (*old)->targetSize = size; // an edit may have replaced the record
      next.push_back(*old);
    } else {
      // The constructor performs the size's close-up on the regions it is given.
      next.push_back(std::make_shared<FCTarget>(image, size, weights, regions));
    }
  }
  targets = std::move(next);
}

std::vector<FCTargetPtr> FCSession::getSelectedTargets() {
  if (selectedTargetIdList().empty()) {
    selectedTargetIdList() = readStoredSelection();
    if (selectedTargetIdList().empty())
      return targetList();
  }
  if (targetList().empty())
    buildTargets(nullptr);
  std::vector<FCTargetPtr> result;
  const auto &ids = selectedTargetIdList();
  for (const FCTargetPtr &target : targetList())
    if (std::find(ids.begin(), ids.end(), target->targetSize->id) != ids.end())
      result.push_back(target);
  // A selection none of whose sizes exists (sizes lost with a list file that did not decode,
  // a stored value that is no list of identifiers) is no selection: every size, as when
  // nothing is stored, rather than an export that silently writes nothing.
  if (result.empty())
    return targetList();
  return result;
}

bool FCSession::isSelected(const std::string &id) {
  const auto &ids = selectedTargetIdList();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void FCSession::select(const std::string &id) {
  FC_ASSERT_THREAD_RULE();
  if (!isSelected(id))
    selectedTargetIdList().push_back(id);
  currentTargetId() = id;
  QVNotify::notify(FCNotification::kTargetListChanged);
  storeSelection();
}

void FCSession::deselect(const std::string &id) {
  FC_ASSERT_THREAD_RULE();
  currentTargetId().reset();
  auto &ids = selectedTargetIdList();
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  QVNotify::notify(FCNotification::kTargetListChanged);
  storeSelection();
}

void FCSession::selectNext(bool forward) {
  const auto &ids = selectedTargetIdList();
  if (ids.empty())
    return;
  const FCTargetPtr current = currentTarget();
  if (!current) {
    select(forward ? ids.front() : ids.back());
    return;
  }
  const std::string &id = current->targetSize->id;
  long i = 0;
  for (long k = long(ids.size()) - 1; k >= 0; --k)
    if (ids[std::size_t(k)] == id) {
      i = k;
      break;
    }
  long j = forward ? i + 1 : i - 1;
  const long last = long(ids.size()) - 1;
  if (j < 0)
    j = last;
  if (j > last)
    j = 0;
  const std::string next = ids[std::size_t(j)]; // a copy: select may change the list
  select(next);
}

void FCSession::setSelectionForThisRun(std::optional<std::vector<std::string>> ids) {
  FC_ASSERT_THREAD_RULE();
  state().selectionForThisRun = std::move(ids);
  if (state().selectionForThisRun)
    selectedTargetIdList() = *state().selectionForThisRun;
}

FCSession::AnalysisFunction &FCSession::analysisFunction() {
  return state().analysis;
}
double &FCSession::analysisTimeOut() {
  return state().analysisTimeOut;
}

void FCSession::resetForTesting() {
  setCurrent(nullptr);
  targetList().clear();
  selectedTargetIdList().clear();
  currentTargetId().reset();
  state().selectionForThisRun.reset();
  state().analysis = &QVVision::getSemanticRects;
  state().analysisTimeOut = 3.0;
}

namespace {
// Tests start every case without a session, targets or selection.
[[maybe_unused]] const bool g_resetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::session, &FCSession::resetForTesting);
} // namespace
