// SPDX-License-Identifier: Apache-2.0
// The session: one opened source image, its analysis and the export of its crops, plus the
// process-wide working state that every window reads (the current session, one target per
// target size, the selected target size ids and the current one).
#pragma once

#include "kits/common/FileUtils.h"
#include "kits/common/QVProgress.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVSemanticRect.h"
#include "model/FCSettings.h"
#include "model/FCTarget.h"
#include "session/FCOpenedFile.h"

#include <QRectF>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FCSession;
using FCSessionPtr = std::shared_ptr<FCSession>;

// What the export did (or, on a dry run, would do) for one selected target.
struct FCExportItem {
  FCTargetPtr target;
  std::string sizeId;
  std::string title;            // the size's, kept for reports made after the target is gone
  std::optional<fs::path> file; // the file written; none on a dry run or a failure
  QRectF rect;                  // the crop, in the source's pixels
  int width = 0;                // the output size
  int height = 0;
  std::string error; // empty when the crop was written (or planned)
  // Said of a crop written all the same: the photo gave fewer pixels than the size asks for.
  std::string notice;
  // The plain name that a file already held, when the crop was written under a number.
  std::optional<fs::path> takenName;
  bool replaced = false; // the crop replaced an older file of its name
};

// Why an export could write nothing at all; callers decide on this, never on the text.
enum class FCExportProblem {
  none,
  nothingSelected,       // no target size to export
  noDestinationFolder,   // the settings ask for a destination folder and name none
  subfolderRefused,      // the subfolder name would lead out of the source's folder
  destinationNotCreated, // the folder is missing and cannot be made
};

struct FCExportReport {
  // Set when nothing could be written at all, with its text for the user ("no destination
  // folder set", ...).
  FCExportProblem problemCode = FCExportProblem::none;
  std::string problem;
  std::vector<FCExportItem> items;
  bool ok() const;
  // The first reason of failure: the problem, or the first item's error.
  std::string firstError() const;
};

class FCSession : public std::enable_shared_from_this<FCSession> {
public:
  using Completion = std::function<void()>;
  // With scoreFaces, every face comes with its quality.
  using AnalysisFunction = FCOpenedFile::AnalysisFunction;

  // Creation from the opened file: takes its image, rebuilds the targets and reads the stored
  // selection. Null when the file yields no image whose pixels decode (its problem() says why):
  // a session never goes on with an absent image. Nothing is posted: an image opened on its own
  // is announced by setCurrent, once it is current.
  // What the session is for decides what it pays for. The window's waits for the whole image
  // and scores its faces, since the user may ask for faces weighted by quality at any time. A
  // batch file's session checks that the analysis's reduced copy decodes (a file whose pixels
  // do not decode fails there) and has the whole image decoded meanwhile, and it scores faces
  // only when its targets weigh them by quality; a dry run's decodes only the reduced copy,
  // since it reports where crops fall and writes nothing. With scoreEveryFace, a batch file's
  // session scores faces whatever its targets weigh.
  enum class Use { window, batch, dryRun };
  static FCSessionPtr create(const FCOpenedFilePtr &file, Use use = Use::window,
                             bool scoreEveryFace = false);
  // The same for a file opened here and now.
  static FCSessionPtr create(const fs::path &url, Use use = Use::window,
                             bool scoreEveryFace = false);
  // How far a file for this use is read ahead of its session: the reduced copy, and for the
  // window the whole image too (a batch's session starts that itself).
  static FCOpenedFile::Needs openingNeeds(Use use);

  // The file this session was made from.
  const FCOpenedFilePtr &openedFile() const { return file_; }

  QVImagePtr sourceImage;
  fs::path sourceImageURL;
  // Absent until the analysis has run, then never replaced.
  std::optional<std::vector<QVSemanticRect>> semanticRectList() const;

  // Runs the analysis under a time limit on a thread of its own and calls the completion
  // there. An overrun asks for the analysis again; a run still working is waited for, never
  // started twice, and each request's completion runs exactly once.
  void analyze(Completion completion = {});
  // The analysis itself: stores the regions, hands them to every target, performs their
  // close-ups, posts "FCSession.imageAnaylized" and calls the completion. The regions that the
  // opened file found ahead with the same choices are taken instead of analysing again. Returns
  // at once, without the completion, when the regions are already there.
  void runAnalysis(const FCSettings &settings, const Completion &completion);

  // The problem an export reports when there is no target to write.
  static const char *const kNothingSelected;

  // Writes one crop file for each selected target, in the order of getSelectedTargets,
  // reporting the size title and i / n before each. With dryRun nothing is written: the report
  // holds what would be. settings: where and how to write (a run of the command line gives
  // its own copy).
  FCExportReport exportAllSizes(QVProgress *progress = nullptr, bool dryRun = false,
                                const FCSettings &settings = FCSettings::current());
  // The folder for this image's crops, created when missing; none (with the reason's text in
  // *problem and its code in *code) when the settings name no usable folder.
  std::optional<fs::path>
  getDestinationFolder(std::string *problem = nullptr, FCExportProblem *code = nullptr,
                       const FCSettings &settings = FCSettings::current()) const;

  // --- Process-wide state ---
  static FCSessionPtr current();
  // What setCurrent tells the observers: nothing (a batch, a reset), or "FCSession.newImage"
  // for an image opened on its own, posted after the session is current so that every
  // observer finds it there.
  enum class Announce { nothing, newImage };
  static void setCurrent(FCSessionPtr session, Announce announce = Announce::nothing);
  static std::vector<FCTargetPtr> &targetList();
  static std::vector<std::string> &selectedTargetIdList();
  static std::optional<std::string> &currentTargetId();
  // The first target of targetList whose size has the given id; null when none has.
  static FCTargetPtr targetById(const std::string &id);
  // The target of the current size: null when no size is current or no target has its id.
  static FCTargetPtr currentTarget();

  static void buildTargets(const QVImagePtr &image);
  // After the list of target sizes changed with an image open: a target for each size that
  // has none, placed on the regions already found (no new analysis), and none for a size that
  // is no longer listed; targets of sizes still listed keep their zoom and centre. Nothing
  // happens while there are no targets (they are built with the next image). Main thread,
  // while no run is working.
  static void targetsFollowList();
  static std::vector<FCTargetPtr> getSelectedTargets();
  static bool isSelected(const std::string &id);
  static void select(const std::string &id);
  static void deselect(const std::string &id);
  static void selectNext(bool forward);

  // The thread rule of the process-wide state (current, targetList, the selection): while a
  // run works it holds a RunClaim and the state is its own (its threads write it), and the
  // main thread, unless it is the run's own, must not write it; with no run working, the
  // main thread writes it. Debug builds assert the rule in every writer.
  class RunClaim {
  public:
    RunClaim();
    ~RunClaim();
    RunClaim(const RunClaim &) = delete;
    RunClaim &operator=(const RunClaim &) = delete;

  private:
    std::thread::id owner_;
  };
  static bool mayWriteSharedState();

  // A selection that replaces the stored one for the rest of this process and is never
  // stored (the command line's --formats); none goes back to the stored selection.
  static void setSelectionForThisRun(std::optional<std::vector<std::string>> ids);

  // The analysis that runAnalysis calls; QVVision::getSemanticRects unless replaced (tests).
  static AnalysisFunction &analysisFunction();
  // The time after which an analysis is asked for again (3 s; tests shorten it).
  static double &analysisTimeOut();

  // Tests only: the process-wide state back to its start values.
  static void resetForTesting();

  explicit FCSession(const fs::path &url);

private:
  struct Request;
  void request(const std::shared_ptr<Request> &req);
  // Whether the analysis scores faces when no target weighs them by quality.
  bool scoresEveryFace_ = true;
  FCOpenedFilePtr file_;
  mutable std::mutex mutex_;
  std::optional<std::vector<QVSemanticRect>> semanticRectList_;
  bool analysisRunning_ = false;
  std::vector<std::shared_ptr<Request>> waiting_;
  std::mutex analysisMutex_; // one runAnalysis at a time
};
