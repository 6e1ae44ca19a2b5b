// SPDX-License-Identifier: Apache-2.0
// The intake workflow. Main-thread steps hand their work over with XMain; each run has one
// background thread (Queue.execute with fast false), which may block on its opened file (see
// FCOpenedFile.h) and, in a batch, on the join handle of each file's export.
//
// Every file is an opened file from the moment it arrives: the window's single file is made
// during the dispatch delay and kept in hand until the next file arrives, which stops it; a
// batch makes its next file while the current one is worked on. The run takes it (the one
// check that the work done ahead still holds) and builds its session from it.
//
// Each run is an object (Run) that owns what it works with: the link to the host, which the
// intake empties when it goes, and the session. Its end is a destructor, so the sheet is
// hidden and the intake told on every path, exception or not; a join handle is ended by the
// holder that the analysis's completion owns, so even a completion that is lost releases the
// loop.
#include "session/FCIntake.h"

#include "kits/common/Fork.h"
#include "kits/common/QVNotify.h"
#include "kits/common/Queue.h"
#include "kits/common/XMain.h"
#include "kits/vision/QVThreadBudget.h"
#include "model/FCNotifications.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

namespace {

constexpr const char *kWindowTitle = "Progress";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

} // namespace

const std::vector<std::string> &FCIntake::acceptedExtensions() {
  static const std::vector<std::string> *list = new std::vector<std::string>{
      "jpg", "jpeg", "tif", "tiff", "png", "heic", "heif", "jfif", "psd", "webm", "webp", "avif"};
  return *list;
}

bool FCIntake::isAcceptedFile(const fs::path &path) {
  const std::string ext = lower(fu_getExtension(path));
  const auto &list = acceptedExtensions();
  return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

std::string FCIntake::loadingText(int k, int n) {
  return "Loading Image " + std::to_string(k) + " of " + std::to_string(n) + "...";
}
std::string FCIntake::analyzingText(int k, int n) {
  return "Analyzing Image " + std::to_string(k) + " of " + std::to_string(n) + " Content...";
}
std::string FCIntake::exportingText(int k, int n) {
  return "Exporting Image " + std::to_string(k) + " of " + std::to_string(n) + " Crops...";
}

std::string FCIntake::whyNotAnImage(const fs::path &url) {
  if (auto known = FCOpenedFile::knownProblem(url))
    return *known;
  FCOpenedFile::Needs headerOnly;
  headerOnly.analysisCopy = false;
  const FCOpenedFilePtr file = FCOpenedFile::open(url, headerOnly);
  return file->header() ? std::string() : file->problem();
}

// --- What runs share with the intake ---

struct FCIntake::Core {
  explicit Core(FCIntakeHost *h) : host(h) {}

  // Calls the host when it is still there. The lock keeps the intake's destructor from
  // letting go of the host in the middle of a call; recursive because a host may call back
  // (an appeared callback run at once).
  template <class F> void withHost(F &&f) {
    std::lock_guard<std::recursive_mutex> lock(hostMutex);
    if (host)
      f(*host);
  }
  // The same on a path that must not throw (a scope's end): a failure is reported and dropped.
  template <class F> void withHostQuietly(const char *what, F &&f) noexcept {
    try {
      withHost(std::forward<F>(f));
    } catch (const std::exception &e) {
      std::fprintf(stderr, "FCIntake: %s failed: %s\n", what, e.what());
    } catch (...) {
      std::fprintf(stderr, "FCIntake: %s failed\n", what);
    }
  }
  bool closing() const {
    std::lock_guard<std::mutex> lock(runsMutex);
    return closing_;
  }

  std::recursive_mutex hostMutex;
  FCIntakeHost *host;
  std::atomic<bool> firstOpen{true};
  std::atomic<bool> stopRequested{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "stop() is called from signal handlers");

  mutable std::mutex runsMutex;
  mutable std::condition_variable runsCv;
  bool closing_ = false;
  int active = 0;
  std::function<void()> onRunEnded; // copied from the intake when a run starts

  // The file of the window's single-image run, from its arrival until the next file's: a file
  // that arrives after it stops its work. Not owned here: the run and its session hold it.
  std::mutex inHandMutex;
  std::weak_ptr<FCOpenedFile> inHand;
  FCOpenedFilePtr fileInHand() {
    std::lock_guard<std::mutex> lock(inHandMutex);
    return inHand.lock();
  }
  void replaceInHand(const FCOpenedFilePtr &file) {
    FCOpenedFilePtr old;
    {
      std::lock_guard<std::mutex> lock(inHandMutex);
      old = inHand.lock();
      inHand = file;
    }
    if (old && old != file)
      old->cancel();
  }
  // Puts file in hand in place of ahead (none: whatever is in hand); false when another file
  // came meanwhile.
  bool takeInHand(const FCOpenedFilePtr &ahead, const FCOpenedFilePtr &file) {
    FCOpenedFilePtr old;
    {
      std::lock_guard<std::mutex> lock(inHandMutex);
      old = inHand.lock();
      if (ahead && old != ahead)
        return false;
      inHand = file;
    }
    if (old && old != file)
      old->cancel();
    return true;
  }
};

// One run: counted as active from its start to its destruction. The destructor hides the
// sheet (unless the run already did), which is the end of a run on every path.
class FCIntake::Run {
public:
  // None when the intake is closing: a run never starts after that.
  static std::shared_ptr<Run> start(const std::shared_ptr<Core> &core,
                                    std::function<void()> onEnded) {
    std::lock_guard<std::mutex> lock(core->runsMutex);
    if (core->closing_)
      return nullptr;
    ++core->active;
    return std::shared_ptr<Run>(new Run(core, std::move(onEnded)));
  }
  ~Run() {
    hideSheet();
    {
      std::lock_guard<std::mutex> lock(core->runsMutex);
      --core->active;
    }
    core->runsCv.notify_all();
    if (onEnded) {
      try {
        onEnded();
      } catch (...) {
        std::fprintf(stderr, "FCIntake: a run's end observer failed\n");
      }
    }
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  void hideSheet() noexcept {
    if (!sheetHidden.exchange(true))
      core->withHostQuietly("hiding the progress sheet", [](FCIntakeHost &h) { h.hideProgress(); });
  }

  const std::shared_ptr<Core> core;
  FCSessionPtr session;
  std::atomic<bool> sheetHidden{false};
  std::vector<std::string> problems; // of a batch: what kept crops from being written

private:
  // The process-wide session state is this run's while it works (taken on the thread that
  // runs its body).
  FCSession::RunClaim claim;
  Run(std::shared_ptr<Core> c, std::function<void()> ended)
      : core(std::move(c)), onEnded(std::move(ended)) {}
  std::function<void()> onEnded;
};

namespace {

// Reports an exception that ends a step; the step's own guards then finish the run.
void reportFailure(const char *step, const fs::path &url) {
  try {
    throw;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "FCIntake.%s %s: %s\n", step, url.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "FCIntake.%s %s: failed\n", step, url.c_str());
  }
}

// Ends a join handle when dropped: the analysis's completion owns one, so a completion that
// is destroyed without ever being called still releases the loop waiting on the handle.
struct HandleEnder {
  explicit HandleEnder(std::shared_ptr<Fork> h) : handle(std::move(h)) {}
  ~HandleEnder() { handle->end(); }
  std::shared_ptr<Fork> handle;
};

// The file tags of a session just made current, on the main thread (the host reads the image's
// size from the session).
void showFileTags(const std::shared_ptr<FCIntake::Core> &core, const fs::path &url) {
  XMain::execute(true, [core, url] {
    core->withHostQuietly("updating the file tags",
                          [&](FCIntakeHost &h) { h.updateFileTags(url); });
  });
}

// The steps of the runs. They take the run (or the core) rather than the intake, which may be
// gone while they work.
void selectFirstTargetStep() {
  if (FCSession::selectedTargetIdList().empty())
    return;
  const std::string first = FCSession::selectedTargetIdList().front();
  FCSession::select(first);
  QVNotify::notify(FCNotification::kTargetListSelected);
}

void imageAnalyzed(const std::shared_ptr<FCIntake::Run> &run, const FCOpenedFilePtr &file);

void loadAndAnalyzeImage(const std::shared_ptr<FCIntake::Run> &run, const fs::path &url,
                         const FCOpenedFilePtr &ahead) {
  // Another file arrived since this one did: its run has nothing to do.
  if ((ahead && ahead->cancelled()) || run->core->closing())
    return;
  const FCOpenedFilePtr file =
      FCOpenedFile::take(ahead, url, FCSession::openingNeeds(FCSession::Use::window));
  if (!run->core->takeInHand(ahead, file))
    return;
  // Unreadable: the run ends (its end hides the sheet); the previous image, session and tags
  // stay. The tags follow the session's creation (not precede it): a file whose header reads
  // but whose pixels do not decode is then treated as unreadable and leaves everything as it
  // was.
  FCSessionPtr session = FCSession::create(file);
  if (!session || file->cancelled() || run->core->closing())
    return;
  // Current before the tags and the announcement: both read the new session.
  FCSession::setCurrent(session, FCSession::Announce::newImage);
  showFileTags(run->core, url);
  run->session = session;
  run->core->withHost([](FCIntakeHost &h) { h.setProgressStatus("Analyzing Image content..."); });
  // The completion owns the run: the run ends when the analysis has been shown, or when the
  // completion is dropped without a call.
  session->analyze([run, file] { imageAnalyzed(run, file); });
}

void imageAnalyzed(const std::shared_ptr<FCIntake::Run> &run, const FCOpenedFilePtr &file) {
  const std::shared_ptr<FCIntake::Core> core = run->core;
  // Another file arrived while this one was analysed: it is shown instead.
  if (file->cancelled())
    return;
  XMain::execute(true, [core] {
    core->withHostQuietly("showing the image", [](FCIntakeHost &h) { h.showSourceImage(); });
  });
  XMain::execute(true, [core] {
    core->withHostQuietly("placing the overlay",
                          [](FCIntakeHost &h) { h.updateSourceImageRect(); });
  });
  run->hideSheet();
  if (!core->firstOpen.load())
    XMain::executeAfter(FCIntake::kReselectDelay, [core] {
      if (!core->closing())
        selectFirstTargetStep();
    });
  core->firstOpen = false;
}

void batchFinished(const std::shared_ptr<FCIntake::Core> &core,
                   const std::vector<std::string> &problems, const FCBatchReport &report,
                   const std::function<void(const FCBatchReport &)> &onBatchReport) {
  core->withHostQuietly("restarting the drop area",
                        [](FCIntakeHost &h) { h.startDragAnimation(); });
  FCSession::setCurrent(nullptr);
  if (onBatchReport) {
    if (!core->closing())
      onBatchReport(report);
    return;
  }
  if (!problems.empty()) {
    std::string message = "Some crops were not written: ";
    for (std::size_t i = 0; i < problems.size(); ++i)
      message += (i ? "; " : "") + problems[i];
    message += ".";
    core->withHostQuietly("showing a message", [&](FCIntakeHost &h) { h.showMessage(message); });
  }
}

// The crops the user adjusted in a review, over the automatic ones the analysis just placed.
void applyAdjustments(const std::map<std::string, FCCropAdjustment> &adjusted) {
  for (const FCTargetPtr &target : FCSession::targetList()) {
    if (!target || !target->targetSize)
      continue;
    if (const auto it = adjusted.find(target->targetSize->id); it != adjusted.end()) {
      target->zoom = it->second.zoom;
      target->customCenter = it->second.customCenter;
    }
  }
}

// The export step of one batch file, on the thread on which the analysis ran. Whatever
// happens, the handle ends (the holder the completion owns) and the file gets its outcome.
void exportBatchImage(const std::shared_ptr<FCIntake::Core> &core, int index, int n, bool dryRun,
                      const std::shared_ptr<const FCSettings> &settings, FCBatchFileReport &report,
                      std::vector<std::string> *problems) {
  try {
    core->withHost(
        [&](FCIntakeHost &h) { h.setProgressStatus(FCIntake::exportingText(index + 1, n)); });
    if (const FCSessionPtr session = FCSession::current()) {
      report.exported =
          session->exportAllSizes(nullptr, dryRun, settings ? *settings : FCSettings::current());
      if (!report.exported.ok()) {
        report.error = report.exported.firstError();
        if (problems && !report.exported.problem.empty() &&
            std::find(problems->begin(), problems->end(), report.exported.problem) ==
                problems->end())
          problems->push_back(report.exported.problem);
      }
    }
  } catch (...) {
    reportFailure("exportBatchImage", report.url);
    report.error = "export failed";
  }
}

} // namespace

std::size_t FCBatchReport::writtenCount() const {
  std::size_t n = 0;
  for (const FCBatchFileReport &f : files)
    for (const FCExportItem &item : f.exported.items)
      if (item.file && item.error.empty())
        ++n;
  return n;
}

std::size_t FCBatchReport::skippedCount() const {
  return std::size_t(std::count_if(files.begin(), files.end(), [](const FCBatchFileReport &f) {
    return f.exported.items.empty() && !f.error.empty();
  }));
}

// --- The intake ---

FCIntake::FCIntake(FCIntakeHost *host)
    : core_(std::make_shared<Core>(host)), firstOpen(core_->firstOpen) {}

FCIntake::~FCIntake() {
  {
    std::lock_guard<std::mutex> lock(core_->runsMutex);
    core_->closing_ = true;
  }
  core_->replaceInHand(nullptr);
  {
    // Waits for a host call in progress; none is made after this.
    std::lock_guard<std::recursive_mutex> lock(core_->hostMutex);
    core_->host = nullptr;
  }
  // A closing batch stops after its current file, so this wait is one file's work at most;
  // nothing a run waits for needs this (main) thread.
  std::unique_lock<std::mutex> lock(core_->runsMutex);
  core_->runsCv.wait(lock, [this] { return core_->active == 0; });
}

void FCIntake::stop() {
  core_->stopRequested = true;
}

bool FCIntake::runActive() const {
  std::lock_guard<std::mutex> lock(core_->runsMutex);
  return core_->active > 0;
}

bool FCIntake::waitUntilIdle(double seconds) const {
  std::unique_lock<std::mutex> lock(core_->runsMutex);
  return core_->runsCv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                                [this] { return core_->active == 0; });
}

void FCIntake::openFiles(const std::vector<fs::path> &urls) {
  bool hasHost = false;
  core_->withHost([&](FCIntakeHost &h) {
    hasHost = true;
    h.hideOverlay();
    h.bringToForeground();
  });
  if (!hasHost)
    return;
  // The run starts after the delay; the file is opened, decoded and analysed meanwhile.
  FCOpenedFilePtr file;
  if (urls.size() == 1) {
    const auto &choices = *FCSettings::current().analysis;
    FCOpenedFile::Needs needs = FCSession::openingNeeds(FCSession::Use::window);
    needs.analysis = FCOpenedFile::Analysis{FCSession::analysisFunction(), choices.includePets,
                                            choices.includeEyes, choices.includeLips};
    // The same file again, unchanged, is the one in hand: what was read and found is kept.
    file = FCOpenedFile::take(core_->fileInHand(), urls.front(), std::move(needs));
  }
  core_->replaceInHand(file);
  XMain::executeAfter(kDispatchDelay, [this, weak = std::weak_ptr<Core>(core_), urls, file] {
    const auto core = weak.lock();
    if (!core || core->closing())
      return; // the intake is gone
    if (file && file->cancelled())
      return; // another file came during the delay: it is the one opened
    if (urls.size() == 1)
      openImageFile(urls.front(), file);
    else
      processBatch(urls);
  });
}

void FCIntake::filesDropped(const std::vector<std::string> &paths) {
  std::vector<fs::path> urls;
  urls.reserve(paths.size());
  for (const std::string &p : paths)
    urls.emplace_back(p);
  openFiles(urls);
}

// --- One image ---

void FCIntake::openImage(const fs::path &url) {
  openImageFile(url, nullptr);
}

void FCIntake::openImageFile(const fs::path &url, const FCOpenedFilePtr &ahead) {
  const std::weak_ptr<Core> weak = core_;
  const std::function<void()> ended = onRunEnded;
  core_->withHost([&](FCIntakeHost &h) {
    h.showProgress(kWindowTitle, "Analyzing Image...", "Loading...", [weak, ended, url, ahead] {
      const auto core = weak.lock();
      if (!core)
        return;
      Queue::execute(false, [core, ended, url, ahead] {
        auto run = Run::start(core, ended);
        if (!run)
          return;
        try {
          loadAndAnalyzeImage(run, url, ahead);
        } catch (...) {
          reportFailure("loadAndAnalyzeImage", url);
        }
        run.reset(); // the analysis's completion holds it from here, when there is one
      });
    });
  });
}

void FCIntake::selectFirstTarget() {
  selectFirstTargetStep();
}

// --- Batch ---

void FCIntake::processBatch(const std::vector<fs::path> &urls) {
  if (reviewBatch && reviewBatch(urls))
    return;
  processReviewedBatch(urls, {});
}

void FCIntake::processReviewedBatch(const std::vector<fs::path> &urls,
                                    FCBatchAdjustments adjustments) {
  const std::weak_ptr<Core> weak = core_;
  BatchSetup setup{
      dryRun,           settings,
      onBatchFileStart, onBatchFile,
      onRunEnded,       scoreEveryFace,
      onBatchReport,    std::make_shared<const FCBatchAdjustments>(std::move(adjustments))};
  core_->withHost([&](FCIntakeHost &h) {
    h.stopDragAnimation();
    h.showProgress(kWindowTitle, "Batch Processing...", "Loading...", [weak, setup, urls] {
      if (const auto core = weak.lock())
        Queue::execute(false, [core, setup, urls] { runBatchOn(core, setup, urls); });
    });
  });
}

void FCIntake::runBatch(const std::vector<fs::path> &urls) {
  runBatchOn(core_,
             BatchSetup{dryRun,
                        settings,
                        onBatchFileStart,
                        onBatchFile,
                        onRunEnded,
                        scoreEveryFace,
                        onBatchReport,
                        {}},
             urls);
}

void FCIntake::runBatchOn(const std::shared_ptr<Core> &core, const BatchSetup &setup,
                          const std::vector<fs::path> &urls) {
  auto run = Run::start(core, setup.onRunEnded);
  if (!run)
    return;
  const int n = int(urls.size());
  core->stopRequested = false;
  // Offered once the flag is fresh, so a cancel made at once is not forgotten.
  XMain::execute(true, [weak = std::weak_ptr<Core>(core)] {
    if (const auto c = weak.lock())
      c->withHostQuietly("offering to cancel", [&weak](FCIntakeHost &h) {
        h.offerCancel([weak] {
          if (const auto stopping = weak.lock())
            stopping->stopRequested = true;
        });
      });
  });
  FCBatchReport batch;
  batch.count = n;
  core->replaceInHand(nullptr); // a single image still on its way stops
  // The look-ahead: the next file is opened, and its analysis copy decoded, while this one is
  // analysed: a decode keeps one core busy, and the cores would otherwise wait for each in
  // turn. Only a copy that decodes straight from the file, so that no second whole image is
  // held meanwhile. Not when this process has one core's share (a worker among others), whose
  // decode would only take from its siblings.
  const bool ahead = qvvision::threadBudget() > 1;
  FCOpenedFile::Needs lookAhead;
  lookAhead.analysisCopyOnlyWhenReducedOnLoad = true;
  FCOpenedFilePtr next;
  for (int k = 1; k <= n && !core->closing() && !core->stopRequested; ++k) {
    const FCOpenedFilePtr opened = std::move(next);
    next = nullptr;
    if (ahead && k < n)
      next = FCOpenedFile::open(urls[std::size_t(k)], lookAhead);
    FCBatchFileReport file =
        processBatchFileOn(*run, setup, k, n, urls[std::size_t(k - 1)], opened);
    // Only what the report says is kept: not the session, nor the targets with their image.
    file.session = nullptr;
    for (FCExportItem &item : file.exported.items)
      item.target = nullptr;
    batch.files.push_back(std::move(file));
  }
  if (next)
    next->cancel(); // the batch stopped before it
  batch.cancelled = int(batch.files.size()) < n && core->stopRequested;
  run->hideSheet();
  XMain::execute(true, [core, problems = run->problems, batch, report = setup.onBatchReport] {
    batchFinished(core, problems, batch, report);
  });
  QVNotify::notify(FCNotification::kBatchCompleted);
}

FCBatchFileReport FCIntake::processBatchFile(int k, int n, const fs::path &url) {
  auto run = Run::start(core_, onRunEnded);
  if (!run) {
    FCBatchFileReport report;
    report.index = k;
    report.count = n;
    report.url = url;
    report.error = "the run was closed";
    return report;
  }
  // One file alone is no batch: its sheet (if any) is the caller's.
  run->sheetHidden = true;
  return processBatchFileOn(
      *run, BatchSetup{dryRun, settings, onBatchFileStart, onBatchFile, {}, scoreEveryFace, {}, {}},
      k, n, url);
}

FCBatchFileReport FCIntake::processBatchFileOn(Run &run, const BatchSetup &setup, int k, int n,
                                               const fs::path &url, const FCOpenedFilePtr &ahead) {
  const std::shared_ptr<Core> core = run.core;
  auto report = std::make_shared<FCBatchFileReport>();
  report->index = k;
  report->count = n;
  report->url = url;
  FCOpenedFilePtr file;
  // Whatever happens to this file, it ends with its outcome reported and the batch goes on.
  try {
    if (setup.onBatchFileStart)
      setup.onBatchFileStart(k, n, url);
    core->withHost([&](FCIntakeHost &h) { h.setProgressStatus(loadingText(k, n)); });
    // The previous file's image is let go before this one is decoded, so a batch holds one
    // photo at a time (the modal sheet keeps everyone from reading them meanwhile).
    FCSession::setCurrent(nullptr);
    FCSession::targetList().clear();
    run.session = nullptr;
    const FCSession::Use use = setup.dryRun ? FCSession::Use::dryRun : FCSession::Use::batch;
    file = FCOpenedFile::take(ahead, url, FCSession::openingNeeds(use));
    // A file that does not open is skipped; it still counts in n.
    if (!file->header()) {
      report->error = file->problem();
    } else {
      FCSessionPtr session = FCSession::create(file, use, setup.scoreEveryFace);
      if (!session) {
        report->error = file->problem();
      } else {
        FCSession::setCurrent(session);
        showFileTags(core, url);
        run.session = session;
        report->session = session;
        core->withHost([&](FCIntakeHost &h) { h.setProgressStatus(analyzingText(k, n)); });
        auto handle = std::make_shared<Fork>();
        handle->start();
        {
          // The completion runs once (the session guarantees it, time-outs included), so the
          // file is exported once; the ender it owns ends the handle however it goes.
          auto ender = std::make_shared<HandleEnder>(handle);
          std::vector<std::string> *problems = &run.problems;
          const std::map<std::string, FCCropAdjustment> *adjusted = nullptr;
          if (setup.adjustments)
            if (const auto it = setup.adjustments->find(url); it != setup.adjustments->end())
              adjusted = &it->second;
          session->analyze([core, k, n, dry = setup.dryRun, settings = setup.settings, report,
                            problems, ender, adjusted, keep = setup.adjustments] {
            if (adjusted)
              applyAdjustments(*adjusted);
            exportBatchImage(core, k - 1, n, dry, settings, *report, problems);
          });
        }
        handle->join();
      }
    }
  } catch (...) {
    reportFailure("processBatchFile", url);
    if (report->error.empty())
      report->error = "processing failed";
  }
  // The file's whole decode has ended before the next file is read (one photo at a time),
  // even when its export never asked for it.
  if (file) {
    file->cancel();
    file->waitUntilIdle();
  }
  if (setup.onBatchFile) {
    try {
      setup.onBatchFile(*report);
    } catch (...) {
      reportFailure("onBatchFile", url);
    }
  }
  return *report;
}
