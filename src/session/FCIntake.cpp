// The intake workflow. Main-thread steps hand their work over with XMain; each run has one
// background thread (Queue.execute with fast false), which may block on the loader and, in a
// batch, on the join handle of each file's export.
#include "session/FCIntake.h"

#include "kits/common/Fork.h"
#include "kits/common/QVNotify.h"
#include "kits/common/QVSemaphore.h"
#include "kits/common/Queue.h"
#include "kits/common/XMain.h"
#include "kits/image/QVImageLoader.h"
#include "session/FCImageCheck.h"

#include <algorithm>
#include <cctype>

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
  if (QVImage::open(url, true))
    return {};
  return fcImageCheck_whyNotAnImage(url);
}

FCIntake::FCIntake(FCIntakeHost *host) : host_(host) {}

void FCIntake::openFiles(const std::vector<fs::path> &urls) {
  if (!host_)
    return;
  host_->hideOverlay();
  host_->bringToForeground();
  XMain::executeAfter(kDispatchDelay, [this, alive = guard(), urls] {
    if (alive.expired())
      return;
    if (urls.size() == 1)
      openImage(urls.front());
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
  host_->showProgress(kWindowTitle, "Analyzing Image...", "Loading...",
                      [this, alive = guard(), url] {
                        if (!alive.expired())
                          Queue::execute(false, [this, url] { loadAndAnalyzeImage(url); });
                      });
}

void FCIntake::loadAndAnalyzeImage(const fs::path &url) {
  // The readability test: the plain open first, then the asynchronous loader.
  bool readable = QVImage::open(url, true) != nullptr;
  if (!readable) {
    QVImagePtr loaded;
    QVSemaphore semaphore(true);
    QVImageLoader::load(url, [&](QVImagePtr image) {
      loaded = std::move(image);
      semaphore.release();
    });
    semaphore.wait();
    readable = loaded != nullptr;
  }
  if (!readable) {
    host_->hideProgress(); // nothing changes: the previous image, session and tags stay
    return;
  }
  // The tags follow the session's creation (not precede it): a file whose header reads but
  // whose pixels do not decode is then treated as unreadable and leaves everything as it was.
  FCSessionPtr session = FCSession::create(url, false);
  if (!session) {
    host_->hideProgress();
    return;
  }
  XMain::execute(true, [this, alive = guard(), url] {
    if (!alive.expired())
      host_->updateFileTags(url);
  });
  FCSession::setCurrent(session);
  host_->setProgressStatus("Analyzing Image content...");
  session->analyze([this] { imageAnalyzed(); });
}

void FCIntake::imageAnalyzed() {
  XMain::execute(true, [this, alive = guard()] {
    if (!alive.expired())
      host_->showSourceImage();
  });
  XMain::execute(true, [this, alive = guard()] {
    if (!alive.expired())
      host_->updateSourceImageRect();
  });
  host_->hideProgress();
  if (!firstOpen.load())
    XMain::executeAfter(kReselectDelay, [this, alive = guard()] {
      if (!alive.expired())
        selectFirstTarget();
    });
  firstOpen = false;
}

void FCIntake::selectFirstTarget() {
  if (FCSession::selectedTargetIdList().empty())
    return;
  const std::string first = FCSession::selectedTargetIdList().front();
  FCSession::select(first);
  QVNotify::notify("FCSession.targetListSelected");
}

// --- Batch ---

void FCIntake::processBatch(const std::vector<fs::path> &urls) {
  host_->stopDragAnimation();
  host_->showProgress(kWindowTitle, "Batch Processing...", "Loading...",
                      [this, alive = guard(), urls] {
                        if (!alive.expired())
                          Queue::execute(false, [this, urls] { runBatch(urls); });
                      });
}

void FCIntake::runBatch(const std::vector<fs::path> &urls) {
  const int n = int(urls.size());
  batchProblems_.clear();
  for (int k = 1; k <= n; ++k)
    processBatchFile(k, n, urls[std::size_t(k - 1)]);
  host_->hideProgress();
  XMain::execute(true, [this, alive = guard()] {
    if (!alive.expired())
      batchFinished();
  });
  QVNotify::notify("FCSession.batchCompleted");
}

FCBatchFileReport FCIntake::processBatchFile(int k, int n, const fs::path &url) {
  FCBatchFileReport report;
  report.index = k;
  report.count = n;
  report.url = url;
  auto done = [&]() -> FCBatchFileReport {
    if (onBatchFile)
      onBatchFile(report);
    return report;
  };
  if (onBatchFileStart)
    onBatchFileStart(k, n, url);
  host_->setProgressStatus(loadingText(k, n));
  // A file that does not open is skipped; it still counts in n.
  if (!QVImage::open(url, true)) {
    report.error = fcImageCheck_whyNotAnImage(url);
    return done();
  }
  // The previous file's image is let go before this one is decoded, so a batch holds one
  // photo at a time (the modal sheet keeps everyone from reading them meanwhile).
  FCSession::setCurrent(nullptr);
  FCSession::targetList().clear();
  FCSessionPtr session = FCSession::create(url, true);
  if (!session) {
    report.error = fcImageCheck_whyNotAnImage(url);
    return done();
  }
  XMain::execute(true, [this, alive = guard(), url] {
    if (!alive.expired())
      host_->updateFileTags(url);
  });
  FCSession::setCurrent(session);
  report.session = session;
  host_->setProgressStatus(analyzingText(k, n));
  auto handle = std::make_shared<Fork>();
  handle->start();
  // The completion runs once (the session guarantees it, time-outs included), so the file
  // is exported once and the handle always ends.
  session->analyze([this, k, n, handle, &report] { exportBatchImage(k - 1, n, handle, report); });
  handle->join();
  return done();
}

void FCIntake::exportBatchImage(int index, int n, const std::shared_ptr<Fork> &handle,
                                FCBatchFileReport &report) {
  host_->setProgressStatus(exportingText(index + 1, n));
  if (const FCSessionPtr session = FCSession::current()) {
    report.exported = session->exportAllSizes(nullptr, dryRun);
    if (!report.exported.ok()) {
      report.error = report.exported.firstError();
      if (!report.exported.problem.empty() &&
          std::find(batchProblems_.begin(), batchProblems_.end(), report.exported.problem) ==
              batchProblems_.end())
        batchProblems_.push_back(report.exported.problem);
    }
  }
  handle->end();
}

void FCIntake::batchFinished() {
  host_->startDragAnimation();
  FCSession::setCurrent(nullptr);
  if (!batchProblems_.empty()) {
    std::string message = "Some crops were not written: ";
    for (std::size_t i = 0; i < batchProblems_.size(); ++i)
      message += (i ? "; " : "") + batchProblems_[i];
    message += ".";
    host_->showMessage(message);
    batchProblems_.clear();
  }
}
