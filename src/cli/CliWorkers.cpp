// SPDX-License-Identifier: Apache-2.0
#include "cli/CliWorkers.h"

#include "cli/CliModelHost.h"
#include "cli/CliProtocol.h"
#include "kits/common/QVTrace.h"
#include "kits/vision/QVThreadBudget.h"
#include "kits/vision/QVVision.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The workers' process ids, for the signal handler (which may read only lock-free atomics).
constexpr std::size_t kPidSlots = 1024;
std::atomic<pid_t> g_workerPids[kPidSlots];
volatile std::sig_atomic_t g_stopSignal = 0;
constexpr const char *kParentPidVariable = "TAVOLUX_CLI_PARENT_PID";
// Set for workers whose parent holds the learned models (see CliModelHost.h).
constexpr const char *kModelHostVariable = "TAVOLUX_CLI_MODEL_HOST";

// SIGINT / SIGTERM / SIGHUP in the parent: passed on to every worker; the run then stops handing
// out files and waits for the workers to end.
extern "C" void forwardStopSignal(int sig) {
  g_stopSignal = sig;
  for (auto &slot : g_workerPids) {
    const pid_t pid = slot.load();
    if (pid > 0)
      ::kill(pid, SIGTERM);
  }
}

std::atomic<FCIntake *> g_stoppable{nullptr};

// SIGINT / SIGTERM / SIGHUP (a closed terminal) while this process works on files itself: the file
// in hand is finished (its crops are written whole and reported), no other is begun.
extern "C" void finishThenStop(int sig) {
  g_stopSignal = sig;
  if (FCIntake *intake = g_stoppable.load())
    intake->stop();
}

// Installs a handler of SIGINT, SIGTERM and SIGHUP for its own life.
class StopSignals {
public:
  explicit StopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    ::sigaction(SIGHUP, &action, &oldHup_);
  }
  // While the intake works on files: the file in hand is finished, no other is begun.
  explicit StopSignals(FCIntake &intake) : StopSignals(finishThenStop) { g_stoppable = &intake; }
  ~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
    g_stoppable = nullptr;
  }
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

private:
  struct sigaction oldInt_ {
  }, oldTerm_{}, oldHup_{};
};

// The worker's records, whole lines from any thread (trace lines come from the engine's).
std::mutex g_messageMutex;
void writeMessage(const CliJson &message) {
  const std::string line = cli_dumpLine(message) + "\n";
  const std::lock_guard<std::mutex> lock(g_messageMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

CliJson textMessage(const char *kind, const std::string &text) {
  return CliJson{{"kind", kind}, {"text", cli_bytesToJson(text)}};
}

// A member of a message, or none when absent or of another type.
std::string stringOf(const CliJson &message, const char *key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}
template <typename T> std::optional<T> numberOf(const CliJson &message, const char *key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number_integer())
    return std::nullopt;
  return it->get<T>();
}

// Appends bytes to pending and hands each complete line (without its end) to take.
void takeLines(std::string &pending, const QByteArray &bytes,
               const std::function<void(const std::string &)> &take) {
  pending.append(bytes.constData(), std::size_t(bytes.size()));
  std::size_t eol;
  while ((eol = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    take(line);
  }
}

// A line of failure text on standard error, whatever else is shown.
void writeError(CliOutput &output, std::string text) {
  output.clearProgress();
  if (text.empty() || text.back() != '\n')
    text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

} // namespace

int cli_threadBudget() {
  return qvvision::threadBudget();
}

void cli_runInProcess(const std::vector<fs::path> &files,
                      const std::shared_ptr<const FCSettings> &settings, bool dryRun, bool regions,
                      CliOutput &output) {
  FCHeadlessHost host;
  FCIntake intake(&host);
  intake.dryRun = dryRun;
  intake.settings = settings;
  intake.scoreEveryFace = regions; // the regions are reported with their faces' scores
  intake.onBatchFileStart = [&](int, int, const fs::path &url) {
    output.fileStarted(url.string());
  };
  intake.onBatchFile = [&](const FCBatchFileReport &report) {
    for (const CliJson &record : cli_fileRecords(report, regions))
      output.record(record);
    output.fileDone(report.url.string(), report.error.empty());
  };
  {
    const StopSignals stopSignals(intake);
    intake.runBatch(files);
  }
  // Lets the batch's main-thread steps run while the intake still exists.
  QCoreApplication::processEvents();
}

void cli_bindWorkerToParent() {
  // A worker never outlives its parent: killed at once when the parent ends, however it ends,
  // so no crop is written that the parent cannot report.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the line above took effect.
  if (const char *parent = std::getenv(kParentPidVariable))
    if (::getppid() != pid_t(std::atoll(parent)))
      ::_exit(1);
}

int cli_stopSignal() {
  return g_stopSignal;
}

int cli_runWorker() {
  std::string line;
  std::optional<CliOptions> options;
  if (std::getline(std::cin, line))
    options = CliOptions::fromWorkerJson(CliJson::parse(line, nullptr, false));
  if (!options) {
    writeMessage(textMessage("error", "tavolux-cli: a worker was started without its options"));
    return 1;
  }
  QVTargetSizeList::list = options->runSizes(QVTargetSizeList::list);
  if (options->formats)
    FCSession::setSelectionForThisRun(*options->formats);
  const std::shared_ptr<const FCSettings> settings = options->runSettings(FCSettings::current());
  // Trace lines, when asked for, go to the parent as records, which it shows where its own go.
  if (options->verbose)
    qvSetTraceHandler([](const std::string &text) { writeMessage(textMessage("trace", text)); });
  else
    qvSetTraceSink(QVTraceSink::none);
  if (const char *hosted = std::getenv(kModelHostVariable); hosted && std::string(hosted) == "1")
    if (auto models = cli_connectModelHost()) {
      qvvision::Models::useHost(std::move(models));
      qvTrace("worker: the learned models are the parent's");
    }
  QVVision::warmUp(); // the models load while the first image decodes

  FCHeadlessHost host;
  FCIntake intake(&host);
  intake.dryRun = options->dryRun;
  intake.settings = settings;
  const bool regions = options->regions;
  intake.scoreEveryFace = regions; // the regions are reported with their faces' scores
  intake.onBatchFile = [regions](const FCBatchFileReport &report) {
    for (const CliJson &record : cli_fileRecords(report, regions))
      writeMessage(CliJson{{"kind", "result"}, {"record", cli_encodeStrings(record)}});
    writeMessage(CliJson{{"kind", "done"}, {"index", report.index}, {"ok", report.error.empty()}});
  };
  {
    // A stop passed on by the parent ends the worker after the file in hand.
    const StopSignals stopSignals(intake);
    while (!g_stopSignal && std::getline(std::cin, line)) {
      const CliJson task = CliJson::parse(line, nullptr, false);
      const auto index = numberOf<int>(task, "index"), count = numberOf<int>(task, "count");
      const auto path = task.is_object() && task.contains("path") ? cli_bytesFromJson(task["path"])
                                                                  : std::nullopt;
      if (stringOf(task, "kind") != "file" || !index || !count || !path) {
        writeMessage(textMessage("error", "tavolux-cli: a worker was given an unreadable task"));
        continue;
      }
      intake.processBatchFile(*index, *count, fs::path(*path));
    }
  }
  QCoreApplication::processEvents();
  qvSetTraceHandler({});
  return 0;
}

CliWorkerPool::CliWorkerPool(std::vector<fs::path> files, const CliOptions &options,
                             CliOutput &output)
    : files_(std::move(files)), optionsLine_(cli_dumpLine(options.toWorkerJson()) + "\n"),
      output_(output) {}

CliWorkerPool::~CliWorkerPool() {
  waitForWorkers();
}

void CliWorkerPool::waitForWorkers() {
  for (Worker &w : workers_) {
    if (w.process->state() != QProcess::NotRunning) {
      w.process->closeWriteChannel();
      // Every worker is waited for (a stopped one finishes the file in hand): none is left
      // running behind the parent. One that does not end in two minutes is killed.
      while (w.process->state() != QProcess::NotRunning && !w.process->waitForFinished(120000))
        w.process->kill();
    }
    g_workerPids[w.pidSlot] = 0;
  }
}

void CliWorkerPool::run(int workerCount) {
  // The process's cores are shared out among the workers instead of every worker's libraries
  // starting a thread per core: N processes of one thread each do not fight over N cores.
  // Each worker's vision kit sizes its analysis team, libvips and OpenCV from TAVOLUX_THREADS.
  environment_ = QProcessEnvironment::systemEnvironment();
  const QString threads = QString::number(std::max(1, cli_threadBudget() / workerCount));
  for (const QString &name : {QStringLiteral("TAVOLUX_THREADS"), QStringLiteral("VIPS_CONCURRENCY"),
                              QStringLiteral("OPENCV_FOR_THREADS_NUM")})
    if (!environment_.contains(name))
      environment_.insert(name, threads);
  environment_.insert(QString::fromLatin1(kParentPidVariable), QString::number(::getpid()));
  // The learned models, when the run uses them, are held here once for every worker.
  if (qvvision::Models::learnedEnabled()) {
    modelHost_ = std::make_unique<CliModelHost>();
    environment_.insert(QString::fromLatin1(kModelHostVariable), QStringLiteral("1"));
  }

  {
    // Stop signals are passed on to the workers while they run.
    const StopSignals forward(forwardStopSignal);
    for (int i = 0; i < workerCount && !g_stopSignal; ++i)
      startWorker();
    if (done_ < int(files_.size()) && !g_stopSignal)
      loop_.exec();
    waitForWorkers();
  }
}

void CliWorkerPool::startWorker() {
  workers_.emplace_back();
  Worker &w = workers_.back();
  w.process = std::make_unique<QProcess>();
  QProcess *p = w.process.get();
  QObject::connect(p, &QProcess::readyReadStandardOutput, [this, &w] { readOut(w); });
  QObject::connect(p, &QProcess::readyReadStandardError, [this, &w] { readErr(w); });
  QObject::connect(p, &QProcess::finished, [this, &w] { onFinished(w, false); });
  QObject::connect(p, &QProcess::errorOccurred, [this, &w](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart)
      onFinished(w, true);
  });
  p->setProcessEnvironment(environment_);
  const int hostEnd = modelHost_ ? modelHost_->addWorker() : -1;
  if (hostEnd >= 0)
    p->setChildProcessModifier([hostEnd] {
      // In the child, before exec: the socket becomes descriptor 3 and stays open across exec.
      if (hostEnd == CliModelHost::kWorkerDescriptor)
        ::fcntl(hostEnd, F_SETFD, 0);
      else
        ::dup2(hostEnd, CliModelHost::kWorkerDescriptor);
    });
  p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--worker")});
  CliModelHost::workerStarted(hostEnd);
  w.pidSlot = nextPidSlot_++ % kPidSlots;
  if (p->processId() > 0)
    g_workerPids[w.pidSlot] = pid_t(p->processId());
  if (w.finished) // a failure to start may already have been reported
    return;
  p->write(optionsLine_.data(), qint64(optionsLine_.size()));
  sendNext(w);
}

void CliWorkerPool::sendNext(Worker &w) {
  if (next_ >= files_.size() || g_stopSignal) {
    w.task = -1;
    w.process->closeWriteChannel();
    return;
  }
  w.task = int(next_++);
  const fs::path &file = files_[std::size_t(w.task)];
  const std::string task = cli_dumpLine(CliJson{{"kind", "file"},
                                                {"index", w.task + 1},
                                                {"count", int(files_.size())},
                                                {"path", cli_bytesToJson(file.string())}}) +
                           "\n";
  w.process->write(task.data(), qint64(task.size()));
  output_.fileStarted(file.string());
}

void CliWorkerPool::finishTask(Worker &w, bool ok) {
  for (const CliJson &record : w.records)
    output_.record(record);
  w.records.clear();
  output_.fileDone(files_[std::size_t(w.task)].string(), ok);
  ++done_;
}

void CliWorkerPool::failTask(Worker &w, const std::string &why) {
  w.records.push_back(cli_errorRecord(files_[std::size_t(w.task)].string(), why));
  finishTask(w, false);
}

void CliWorkerPool::readOut(Worker &w) {
  takeLines(w.pendingOut, w.process->readAllStandardOutput(),
            [&](const std::string &line) { handleMessage(w, line); });
}

void CliWorkerPool::handleMessage(Worker &w, const std::string &line) {
  const CliJson message = CliJson::parse(line, nullptr, false);
  const std::string kind = stringOf(message, "kind");
  static const CliJson none;
  const auto member = [&](const char *key) -> const CliJson & {
    const auto it = message.find(key);
    return it == message.end() ? none : *it;
  };
  if (kind == "result") {
    auto record = cli_decodeStrings(member("record"));
    if (record && record->is_object() && w.task >= 0)
      w.records.push_back(std::move(*record));
  } else if (kind == "done") {
    if (w.task < 0)
      return;
    const auto ok = message.find("ok");
    finishTask(w, ok != message.end() && ok->is_boolean() && ok->get<bool>());
    sendNext(w);
  } else if (kind == "trace") {
    // Where this process's own trace lines go (nowhere with --quiet).
    if (qvTraceSink() == QVTraceSink::none)
      return;
    output_.clearProgress();
    qvTrace(cli_bytesFromJson(member("text")).value_or(std::string()));
  } else if (kind == "error") {
    writeError(output_, cli_bytesFromJson(member("text")).value_or(std::string()));
  } else {
    // No record: said as it came rather than lost.
    writeError(output_, line);
  }
}

void CliWorkerPool::readErr(Worker &w) {
  takeLines(w.pendingErr, w.process->readAllStandardError(),
            [&](const std::string &line) { writeError(output_, line); });
}

int CliWorkerPool::running() const {
  return int(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker &w) { return !w.finished; }));
}

void CliWorkerPool::onFinished(Worker &w, bool failedToStart) {
  if (w.finished) // errorOccurred and finished may both report the same end
    return;
  w.finished = true;
  g_workerPids[w.pidSlot] = 0;
  readOut(w);
  readErr(w);
  if (!w.pendingErr.empty()) // the last words of a worker that died mid-line
    writeError(output_, std::exchange(w.pendingErr, std::string()));
  if (w.task >= 0) {
    // The worker stopped in the middle of a file: that file failed; the rest goes on.
    failTask(w, failedToStart  ? "cannot start a worker process"
                : g_stopSignal ? "interrupted"
                               : "the worker process stopped unexpectedly");
    w.task = -1;
  }
  if (g_stopSignal) {
    // Stopping: no new worker, and the loop ends with the last one.
    if (running() == 0)
      loop_.quit();
    return;
  }
  if (next_ < files_.size()) {
    if (!failedToStart) {
      startWorker(); // in place of one that died
    } else if (running() == 0) {
      // No worker can be started: the files left fail.
      while (next_ < files_.size()) {
        w.task = int(next_++);
        failTask(w, "cannot start a worker process");
      }
      w.task = -1;
    }
  }
  if (done_ >= int(files_.size()))
    loop_.quit();
}
