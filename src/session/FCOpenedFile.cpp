// SPDX-License-Identifier: Apache-2.0
// The opened file: each product is a step that runs once, on whichever thread asks first, and
// that every later reader waits for. The reader thread asks for them in order; a cancel stops
// it between steps (a step under way finishes: libvips cannot be stopped half-way).
#include "session/FCOpenedFile.h"

#include "kits/common/QVProcessState.h"
#include "kits/common/Queue.h"
#include "kits/vision/QVVision.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>

namespace {

// What identifies a file's content well enough to reuse work done on it moments ago.
struct FileStamp {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> stampOf(const fs::path &url) {
  std::error_code ec;
  FileStamp stamp;
  stamp.size = fs::file_size(url, ec);
  if (ec)
    return std::nullopt;
  stamp.modified = fs::last_write_time(url, ec);
  if (ec)
    return std::nullopt;
  return stamp;
}

// A product made once by the first thread that asks; later askers wait for it. What the work
// threw is rethrown to every asker.
template <typename T> class Step {
public:
  template <typename Work> T get(Work &&work) {
    std::call_once(once_, [&] {
      begun_ = true;
      try {
        promise_.set_value(work());
      } catch (...) {
        promise_.set_exception(std::current_exception());
      }
    });
    return result_.get();
  }
  bool begun() const { return begun_; }
  bool ready() const {
    return begun_ && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

private:
  std::once_flag once_;
  std::atomic<bool> begun_{false};
  std::promise<T> promise_;
  std::shared_future<T> result_ = promise_.get_future().share();
};

constexpr const char *kTruncated = "not an image: truncated or corrupt data";

} // namespace

namespace {
// The latest file that failed (it holds no pixels): made on first use, never freed.
struct Refusals {
  std::mutex mutex;
  std::shared_ptr<FCOpenedFile::State> latest;
};
Refusals &refusals() {
  static Refusals *r = new Refusals;
  return *r;
}
// Tests start every case without a refusal of an earlier one.
[[maybe_unused]] const bool gResetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::session, [] {
      std::lock_guard<std::mutex> lock(refusals().mutex);
      refusals().latest.reset();
    });
} // namespace

struct FCOpenedFile::State : std::enable_shared_from_this<State> {
  fs::path url;
  Needs needs;
  std::optional<FileStamp> stamp; // taken before the file is read
  std::atomic<bool> cancelled{false};

  Step<QVImagePtr> headerStep;
  Step<bool> analysisCopyStep;
  Step<bool> wholeStep;
  Step<std::vector<QVSemanticRect>> regionsStep;
  std::atomic<bool> wholeBegun{false};

  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  int busy = 0;                 // threads working on the file
  QVImageProblem headerProblem; // why the header gave no image

  QVImagePtr header() {
    return headerStep.get([this]() -> QVImagePtr {
      QVImageProblem why;
      QVImagePtr image;
      try {
        image = QVImage::open(url, true, &why);
      } catch (const std::bad_alloc &) {
        why = {QVImageFailure::tooLarge, "too large: out of memory while decoding"};
      } catch (...) {
        why = {QVImageFailure::unreadable, "unreadable: the file could not be read"};
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        headerProblem = why;
      }
      if (!image)
        noteFailure();
      return image;
    });
  }
  void noteFailure() {
    std::lock_guard<std::mutex> lock(refusals().mutex);
    refusals().latest = shared_from_this();
  }
  bool analysisCopy() {
    return analysisCopyStep.get([this] {
      const QVImagePtr image = header();
      bool decodes = false;
      try {
        decodes = image && QVVision::decodesForAnalysis(*image);
      } catch (...) {
      }
      if (image && !decodes)
        noteFailure();
      return decodes;
    });
  }
  bool whole() {
    return wholeStep.get([this] {
      const QVImagePtr image = header();
      bool decodes = false;
      try {
        decodes = image && image->decode();
      } catch (...) {
      }
      if (image && !decodes)
        noteFailure();
      return decodes;
    });
  }
  // The analysis ahead; its faces are scored from the whole decode, which runs beside it.
  std::vector<QVSemanticRect> regions() {
    return regionsStep.get([this] {
      const QVImagePtr image = header();
      if (!image || !analysisCopy())
        return std::vector<QVSemanticRect>{};
      const Analysis &a = *needs.analysis;
      std::vector<QVSemanticRect> found =
          a.function(*image, a.includePets, a.includeEyes, a.includeLips, false);
      if (!cancelled && whole())
        QVVision::scoreFaces(*image, found);
      return found;
    });
  }

  // Runs work on a thread of its own, counted as busy; here and now when no thread can be had.
  void aside(std::function<void(State &)> work) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++busy;
    }
    Queue::execute(false, [self = shared_from_this(), work = std::move(work)] {
      try {
        work(*self);
      } catch (...) {
        // Kept by the step that threw; its reader hears of it.
      }
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        --self->busy;
      }
      self->idle.notify_all();
    });
  }
  std::string problem();
  void beginWhole() {
    if (!wholeBegun.exchange(true))
      aside([](State &s) { s.whole(); });
  }
  // The reader: as far ahead as the needs say, stopping between steps once cancelled.
  void readAhead() {
    const QVImagePtr image = header();
    if (!image || cancelled)
      return;
    if (needs.analysisCopy && (!needs.analysisCopyOnlyWhenReducedOnLoad || image->reducesOnLoad()))
      if (!analysisCopy() || cancelled)
        return;
    if (needs.wholeImage)
      beginWhole();
    if (needs.analysis && !cancelled)
      regions();
  }
};

FCOpenedFile::FCOpenedFile(std::shared_ptr<State> state) : state_(std::move(state)) {}

FCOpenedFile::~FCOpenedFile() {
  // Nobody reads it any more: its threads stop after the step in hand, without being waited
  // for (the last owner may be the main thread).
  state_->cancelled = true;
}

FCOpenedFilePtr FCOpenedFile::open(const fs::path &url, Needs needs) {
  auto state = std::make_shared<State>();
  state->url = url;
  state->needs = std::move(needs);
  state->stamp = stampOf(url);
  state->aside([](State &s) { s.readAhead(); });
  return FCOpenedFilePtr(new FCOpenedFile(std::move(state)));
}

FCOpenedFilePtr FCOpenedFile::take(const FCOpenedFilePtr &ahead, const fs::path &url, Needs needs) {
  if (ahead && ahead->url() == url && !ahead->cancelled() && stampOf(url) == ahead->state_->stamp)
    return ahead;
  // Another file, or this one changed since it was read: the work done on it is of no use.
  if (ahead)
    ahead->cancel();
  return open(url, std::move(needs));
}

const fs::path &FCOpenedFile::url() const {
  return state_->url;
}

QVImagePtr FCOpenedFile::header() const {
  return state_->header();
}

bool FCOpenedFile::analysisCopy() const {
  return state_->analysisCopy();
}

void FCOpenedFile::beginWholeImage() const {
  state_->beginWhole();
}

bool FCOpenedFile::wholeImage() const {
  state_->wholeBegun = true; // a thread of its own is of no use once a reader waits for it
  return state_->whole();
}

std::optional<std::vector<QVSemanticRect>>
FCOpenedFile::regionsFoundAhead(bool includePets, bool includeEyes, bool includeLips) const {
  const std::optional<Analysis> &a = state_->needs.analysis;
  if (!a || a->includePets != includePets || a->includeEyes != includeEyes ||
      a->includeLips != includeLips)
    return std::nullopt; // not asked ahead, or the choices changed in between
  return state_->regions();
}

std::string FCOpenedFile::problem() const {
  return state_->problem();
}

std::optional<std::string> FCOpenedFile::knownProblem(const fs::path &url) {
  std::shared_ptr<State> latest;
  {
    std::lock_guard<std::mutex> lock(refusals().mutex);
    latest = refusals().latest;
  }
  if (!latest || latest->url != url || stampOf(url) != latest->stamp)
    return std::nullopt;
  std::string why = latest->problem();
  return why.empty() ? std::nullopt : std::optional<std::string>(std::move(why));
}

std::string FCOpenedFile::State::problem() {
  // Only what has been read already: asking never reads the file.
  if (!headerStep.ready())
    return {};
  const QVImagePtr image = header();
  if (!image) {
    std::lock_guard<std::mutex> lock(mutex);
    return headerProblem ? headerProblem.reason : kTruncated;
  }
  if (const QVImageProblem why = image->problem())
    return why.reason;
  const bool failed =
      (analysisCopyStep.ready() && !analysisCopy()) || (wholeStep.ready() && !whole());
  return failed ? kTruncated : std::string();
}

void FCOpenedFile::cancel() {
  state_->cancelled = true;
}

bool FCOpenedFile::cancelled() const {
  return state_->cancelled;
}

void FCOpenedFile::waitUntilIdle() const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->busy == 0; });
}
