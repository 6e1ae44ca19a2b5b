// SPDX-License-Identifier: Apache-2.0
// The intake workflow: files arriving from the open dialog, the file manager or the drop area
// go to the single-image run (open, analyse, show) or, several at once, to the batch run
// (each analysed and all its selected crops exported without questions). The source image
// panel and the command line drive this same code; what a window supplies is behind
// FCIntakeHost, so the workflow runs headless.
#pragma once

#include "kits/common/FileUtils.h"
#include "session/FCSession.h"

#include <QPointF>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the window supplies. Calls marked "main thread" are made there; the progress sheet's
// setStatus and hide may be called from any thread, hide also when it is already hidden.
class FCIntakeHost {
public:
  virtual ~FCIntakeHost() = default;
  // Main thread. appeared is to be called once the sheet is shown.
  virtual void showProgress(const std::string &windowTitle, const std::string &title,
                            const std::string &status, std::function<void()> appeared) = 0;
  virtual void setProgressStatus(const std::string &status) = 0;
  virtual void hideProgress() = 0;
  // Main thread: the three file tags (none empties them). Called once the file's session is
  // current, so the host learns the image's size from FCSession::current(), not from the file.
  virtual void updateFileTags(const std::optional<fs::path> &url) = 0;
  virtual void hideOverlay() = 0;        // main thread
  virtual void bringToForeground() = 0;  // main thread
  virtual void startDragAnimation() = 0; // main thread
  virtual void stopDragAnimation() = 0;  // main thread
  // Main thread: hide the sheet, show the current session's image, stop the drop area's
  // animation.
  virtual void showSourceImage() = 0;
  virtual void updateSourceImageRect() = 0; // main thread: place the overlay on the image
  // Main thread, after the sheet has closed: a problem the user must hear about (the crops
  // of a batch had nowhere to go).
  virtual void showMessage(const std::string &message) = 0;
  // Main thread, once the batch's sheet is shown: cancel stops the batch after the file in
  // hand (the sheet offers it as a Cancel button and Escape). Hosts without a sheet ignore it.
  virtual void offerCancel(std::function<void()> cancel) { (void)cancel; }
};

// A host without a window (the command line, benchmarks): its sheet "appears" at once and
// nothing is shown.
class FCHeadlessHost : public FCIntakeHost {
public:
  void showProgress(const std::string &, const std::string &, const std::string &,
                    std::function<void()> appeared) override {
    if (appeared)
      appeared();
  }
  void setProgressStatus(const std::string &) override {}
  void hideProgress() override {}
  void updateFileTags(const std::optional<fs::path> &) override {}
  void hideOverlay() override {}
  void bringToForeground() override {}
  void startDragAnimation() override {}
  void stopDragAnimation() override {}
  void showSourceImage() override {}
  void updateSourceImageRect() override {}
  void showMessage(const std::string &) override {}
};

// What became of one file of a batch.
struct FCBatchFileReport {
  int index = 0; // 1-based
  int count = 0;
  fs::path url;
  std::string error; // empty when the file was analysed and its crops exported
  FCSessionPtr session;
  FCExportReport exported;
};

// What a whole batch did, for the report at its end: every file in order (those a cancel kept
// from starting are not listed). The reports hold no session or image: a batch of forty
// photos must not keep forty photos in memory for its report.
struct FCBatchReport {
  int count = 0;          // files given
  bool cancelled = false; // the user stopped it before the last file
  std::vector<FCBatchFileReport> files;
  // Crops written, over all files.
  std::size_t writtenCount() const;
  // Files that were not images or could not be processed.
  std::size_t skippedCount() const;
};

// The crops a user adjusted while reviewing a batch: for each file, by size id, the zoom and
// the centre that the export uses instead of the automatic ones.
struct FCCropAdjustment {
  float zoom = 1.0f;
  std::optional<QPointF> customCenter;
};
using FCBatchAdjustments = std::map<fs::path, std::map<std::string, FCCropAdjustment>>;

class FCIntake {
public:
  // Accepted file extensions, in this order; compared without regard to case.
  static const std::vector<std::string> &acceptedExtensions();
  static bool isAcceptedFile(const fs::path &path);

  explicit FCIntake(FCIntakeHost *host);
  // Stops a batch after the file it works on, lets go of the host (no run calls it from here
  // on) and waits for the runs that have started to end; a run whose sheet has not appeared
  // yet never starts.
  ~FCIntake();
  FCIntake(const FCIntake &) = delete;
  FCIntake &operator=(const FCIntake &) = delete;

  // The dispatch: hides the overlay, brings the application to the front and, 0.5 s later,
  // opens one file or processes several as a batch. Without a host it does nothing.
  void openFiles(const std::vector<fs::path> &urls);
  void filesDropped(const std::vector<std::string> &paths);

  // The single-image run (main thread).
  void openImage(const fs::path &url);
  void selectFirstTarget();

  // The batch run (main thread); runBatch is its background part, and blocks until the batch
  // is done (the command line calls it directly).
  void processBatch(const std::vector<fs::path> &urls);
  // The batch run after a review: as processBatch, without asking reviewBatch again, and each
  // file's targets take the adjusted crops before they are written.
  void processReviewedBatch(const std::vector<fs::path> &urls, FCBatchAdjustments adjustments);
  // Asked by processBatch first (main thread): true when it takes the files for a review,
  // which ends with processReviewedBatch (or nothing, when the user gives up).
  std::function<bool(const std::vector<fs::path> &urls)> reviewBatch;
  void runBatch(const std::vector<fs::path> &urls);
  // One file of a batch: load, analyse, export (k 1-based of n). Blocks until the file's
  // export is done. Returns what happened; the command line's worker processes call it
  // directly.
  FCBatchFileReport processBatchFile(int k, int n, const fs::path &url);

  // Asks a batch to end after the file it works on (the rest is not started). Only stores a
  // flag, so a signal handler may call it.
  void stop();

  // Whether a run (single image or batch) has started and not yet ended. A run ends once its
  // sheet is hidden and its last step has run.
  bool runActive() const;
  // Blocks until no run is active, at most the given seconds; true when none is.
  bool waitUntilIdle(double seconds) const;
  // Called on the run's own thread each time a run ends.
  std::function<void()> onRunEnded;

  // Called for every file of a batch as it starts and once it is done (on the batch's thread).
  std::function<void(int k, int n, const fs::path &url)> onBatchFileStart;
  std::function<void(const FCBatchFileReport &)> onBatchFile;
  // Called on the main thread when a batch run has ended, with what it did; without it a
  // batch only tells the crops that could be written nowhere (showMessage).
  std::function<void(const FCBatchReport &)> onBatchReport;
  // Batch options for the command line: plan the crops without writing them; export with
  // these settings instead of the current ones.
  bool dryRun = false;
  std::shared_ptr<const FCSettings> settings;
  // Every face of a batch file gets its quality score, even when no crop weighs faces by it
  // (the command line reports the scores with the regions).
  bool scoreEveryFace = false;

  // Delay between a file's arrival and its run, and between an analysis and the reselection.
  static constexpr double kDispatchDelay = 0.5;
  static constexpr double kReselectDelay = 0.5;

  static std::string loadingText(int k, int n);
  static std::string analyzingText(int k, int n);
  static std::string exportingText(int k, int n);

  // Why a file cannot be read as an image: "unreadable: ...", "not an image...", "too large
  // ..."; empty when it opens. For a file that a run refused, what its opening found (the file
  // is not read again while it is unchanged).
  static std::string whyNotAnImage(const fs::path &url);

  struct Core;
  class Run;

private:
  // What a batch takes along from the intake when it starts.
  struct BatchSetup {
    bool dryRun = false;
    std::shared_ptr<const FCSettings> settings;
    std::function<void(int k, int n, const fs::path &url)> onBatchFileStart;
    std::function<void(const FCBatchFileReport &)> onBatchFile;
    std::function<void()> onRunEnded;
    bool scoreEveryFace = false;
    std::function<void(const FCBatchReport &)> onBatchReport;
    std::shared_ptr<const FCBatchAdjustments> adjustments;
  };
  static void runBatchOn(const std::shared_ptr<Core> &core, const BatchSetup &setup,
                         const std::vector<fs::path> &urls);
  static FCBatchFileReport processBatchFileOn(Run &run, const BatchSetup &setup, int k, int n,
                                              const fs::path &url,
                                              const FCOpenedFilePtr &ahead = nullptr);
  // The single-image run of url, taking the file opened for it ahead when there is one.
  void openImageFile(const fs::path &url, const FCOpenedFilePtr &ahead);

  // What runs share with the intake; it outlives the intake for as long as a run holds it,
  // and its host is gone (null) once the intake is.
  std::shared_ptr<Core> core_;

public:
  // True at creation; false once a single image has been analysed.
  std::atomic<bool> &firstOpen;
};
