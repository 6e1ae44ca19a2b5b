#include "cli/CliWorkers.h"

#include "kits/common/QVTrace.h"
#include "session/FCIntake.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A window-less host: the command line draws its own progress from the batch reports.
class CliHost : public FCIntakeHost {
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

// The workers' process ids, for the signal handler (which may read only lock-free atomics).
constexpr std::size_t kPidSlots = 1024;
std::atomic<pid_t> g_workerPids[kPidSlots];
volatile std::sig_atomic_t g_stopSignal = 0;
constexpr const char *kParentPidVariable = "TAVOLUX_CLI_PARENT_PID";

// SIGINT / SIGTERM in the parent: passed on to every worker; the run then stops handing out
// files and waits for the workers to end.
extern "C" void forwardStopSignal(int sig) {
  g_stopSignal = sig;
  for (auto &slot : g_workerPids) {
    const pid_t pid = slot.load();
    if (pid > 0)
      ::kill(pid, SIGTERM);
  }
}

std::atomic<FCIntake *> g_stoppable{nullptr};

// SIGINT / SIGTERM while this process works on files itself: the file in hand is finished
// (its crops are written whole and reported), no other is begun.
extern "C" void finishThenStop(int sig) {
  g_stopSignal = sig;
  if (FCIntake *intake = g_stoppable.load())
    intake->stop();
}

// Installs finishThenStop for the life of one run over files.
class StopSignals {
public:
  explicit StopSignals(FCIntake &intake) {
    g_stoppable = &intake;
    struct sigaction action {};
    action.sa_handler = finishThenStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    g_stoppable = nullptr;
  }
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

private:
  struct sigaction oldInt_ {
  }, oldTerm_{};
};

void writeOut(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

} // namespace

std::string cli_toHex(const std::string &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string cli_fromHex(const std::string &hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0)
      return {};
    bytes += char(hi * 16 + lo);
  }
  return bytes;
}

void cli_runInProcess(const std::vector<fs::path> &files, bool dryRun, bool regions,
                      CliOutput &output) {
  CliHost host;
  FCIntake intake(&host);
  intake.dryRun = dryRun;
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

int cli_runWorker(bool dryRun, bool regions) {
  CliHost host;
  FCIntake intake(&host);
  intake.dryRun = dryRun;
  intake.onBatchFile = [&](const FCBatchFileReport &report) {
    std::string lines;
    for (const CliJson &record : cli_fileRecords(report, regions))
      lines += cli_dumpLine(record) + "\n";
    lines += cli_dumpLine(CliJson{{"done", report.index}, {"ok", report.error.empty()}}) + "\n";
    writeOut(lines);
  };
  // A stop passed on by the parent ends the worker after the file in hand.
  const StopSignals stopSignals(intake);
  std::string task;
  int c;
  while (!g_stopSignal && (c = std::fgetc(stdin)) != EOF) {
    if (c != '\0') {
      task += char(c);
      continue;
    }
    const std::size_t t1 = task.find('\t');
    const std::size_t t2 = t1 == std::string::npos ? t1 : task.find('\t', t1 + 1);
    if (t2 != std::string::npos) {
      const int k = std::atoi(task.substr(0, t1).c_str());
      const int n = std::atoi(task.substr(t1 + 1, t2 - t1 - 1).c_str());
      intake.processBatchFile(k, n, fs::path(task.substr(t2 + 1)));
    }
    task.clear();
  }
  QCoreApplication::processEvents();
  return 0;
}

namespace {

struct Worker {
  std::unique_ptr<QProcess> process;
  std::size_t pidSlot = 0;
  int task = -1; // index into files of the file it works on; -1 when idle
  bool finished = false;
  std::string pendingOut;
  std::string pendingErr;
  std::vector<CliJson> records; // of the current file, printed when it is done
};

} // namespace

void cli_runWithWorkers(const std::vector<fs::path> &files, int workerCount,
                        const CliWorkerOptions &options, CliOutput &output) {
  QStringList arguments{QStringLiteral("--worker")};
  if (options.formats) {
    std::string joined;
    for (const std::string &id : *options.formats)
      joined += (joined.empty() ? "" : ",") + id;
    arguments << QStringLiteral("--formats") << QString::fromStdString(joined);
  }
  if (options.outDir)
    arguments << QStringLiteral("--worker-out-hex")
              << QString::fromStdString(cli_toHex(options.outDir->string()));
  if (!options.type.empty())
    arguments << QStringLiteral("--type") << QString::fromStdString(options.type);
  if (options.quality > 0)
    arguments << QStringLiteral("--quality") << QString::number(options.quality);
  if (options.overwrite)
    arguments << QStringLiteral("--overwrite");
  if (options.dryRun)
    arguments << QStringLiteral("--dry-run");
  if (options.regions)
    arguments << QStringLiteral("--regions");
  if (options.quiet)
    arguments << QStringLiteral("--quiet");

  // The cores are shared out among the workers instead of every worker's libraries starting
  // a thread per core: N processes of one thread each do not fight over N cores. Each
  // worker's vision kit sizes its analysis team, libvips and OpenCV from TAVOLUX_THREADS.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString threads = QString::number(std::max(1, QThread::idealThreadCount() / workerCount));
  for (const QString &name : {QStringLiteral("TAVOLUX_THREADS"), QStringLiteral("VIPS_CONCURRENCY"),
                              QStringLiteral("OPENCV_FOR_THREADS_NUM")})
    if (!environment.contains(name))
      environment.insert(name, threads);
  environment.insert(QString::fromLatin1(kParentPidVariable), QString::number(::getpid()));

  // Stop signals are passed on to the workers while they run, then the defaults come back.
  struct sigaction forward {
  }, oldInt{}, oldTerm{};
  forward.sa_handler = forwardStopSignal;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &forward, &oldInt);
  ::sigaction(SIGTERM, &forward, &oldTerm);
  std::size_t nextSlot = 0;

  const int n = int(files.size());
  std::size_t next = 0;
  int done = 0;
  QEventLoop loop;
  std::deque<Worker> workers;
  // Trace lines of the workers go where this process's own would go.
  const QVTraceSink traceSink = qvTraceSink();

  auto sendNext = [&](Worker &w) {
    if (next >= files.size() || g_stopSignal) {
      w.task = -1;
      w.process->closeWriteChannel();
      return;
    }
    w.task = int(next++);
    const std::string task = std::to_string(w.task + 1) + "\t" + std::to_string(n) + "\t" +
                             files[std::size_t(w.task)].string() + std::string(1, '\0');
    w.process->write(task.data(), qint64(task.size()));
    output.fileStarted(files[std::size_t(w.task)].string());
  };

  auto finishTask = [&](Worker &w, bool ok) {
    for (const CliJson &record : w.records)
      output.record(record);
    w.records.clear();
    output.fileDone(files[std::size_t(w.task)].string(), ok);
    ++done;
  };

  auto readOut = [&](Worker &w) {
    const QByteArray bytes = w.process->readAllStandardOutput();
    w.pendingOut.append(bytes.constData(), std::size_t(bytes.size()));
    std::size_t eol;
    while ((eol = w.pendingOut.find('\n')) != std::string::npos) {
      const std::string line = w.pendingOut.substr(0, eol);
      w.pendingOut.erase(0, eol + 1);
      const CliJson json = CliJson::parse(line, nullptr, false);
      if (json.is_discarded() || !json.is_object() || w.task < 0)
        continue;
      if (json.contains("done")) {
        finishTask(w, json.value("ok", false));
        sendNext(w);
      } else {
        w.records.push_back(json);
      }
    }
  };

  auto readErr = [&](Worker &w) {
    const QByteArray bytes = w.process->readAllStandardError();
    w.pendingErr.append(bytes.constData(), std::size_t(bytes.size()));
    std::size_t eol;
    while ((eol = w.pendingErr.find('\n')) != std::string::npos) {
      const std::string line = w.pendingErr.substr(0, eol + 1);
      w.pendingErr.erase(0, eol + 1);
      const bool trace = line.rfind("FCSession.", 0) == 0 || line.rfind("FCTarget.", 0) == 0;
      if (trace && traceSink == QVTraceSink::none)
        continue;
      output.clearProgress();
      std::FILE *to = trace && traceSink == QVTraceSink::standardOutput ? stdout : stderr;
      std::fwrite(line.data(), 1, line.size(), to);
      std::fflush(to);
    }
  };

  std::function<void()> startWorker;
  auto running = [&] {
    return std::count_if(workers.begin(), workers.end(),
                         [](const Worker &w) { return !w.finished; });
  };
  auto onFinished = [&](Worker &w, bool failedToStart) {
    if (w.finished) // errorOccurred and finished may both report the same end
      return;
    w.finished = true;
    g_workerPids[w.pidSlot] = 0;
    readOut(w);
    readErr(w);
    if (w.task >= 0) {
      // The worker stopped in the middle of a file: that file failed; the rest goes on.
      w.records.push_back(cli_errorRecord(files[std::size_t(w.task)].string(),
                                          failedToStart ? "cannot start a worker process"
                                          : g_stopSignal
                                              ? "interrupted"
                                              : "the worker process stopped unexpectedly"));
      finishTask(w, false);
      w.task = -1;
    }
    if (g_stopSignal) {
      // Stopping: no new worker, and the loop ends with the last one.
      if (running() == 0)
        loop.quit();
      return;
    }
    if (next < files.size()) {
      if (!failedToStart) {
        startWorker();
      } else if (running() == 0) {
        while (next < files.size()) {
          w.task = int(next++);
          w.records.push_back(cli_errorRecord(files[std::size_t(w.task)].string(),
                                              "cannot start a worker process"));
          finishTask(w, false);
        }
        w.task = -1;
      }
    }
    if (done >= n)
      loop.quit();
  };

  startWorker = [&] {
    workers.emplace_back();
    Worker &w = workers.back();
    w.process = std::make_unique<QProcess>();
    QProcess *p = w.process.get();
    QObject::connect(p, &QProcess::readyReadStandardOutput, [&w, &readOut] { readOut(w); });
    QObject::connect(p, &QProcess::readyReadStandardError, [&w, &readErr] { readErr(w); });
    QObject::connect(p, &QProcess::finished, [&w, &onFinished] { onFinished(w, false); });
    QObject::connect(p, &QProcess::errorOccurred, [&w, &onFinished](QProcess::ProcessError e) {
      if (e == QProcess::FailedToStart)
        onFinished(w, true);
    });
    p->setProcessEnvironment(environment);
    p->start(QCoreApplication::applicationFilePath(), arguments);
    w.pidSlot = nextSlot++ % kPidSlots;
    if (p->processId() > 0)
      g_workerPids[w.pidSlot] = pid_t(p->processId());
    if (!w.finished) // a failure to start may already have been reported
      sendNext(w);
  };

  for (int i = 0; i < workerCount && !g_stopSignal; ++i)
    startWorker();
  if (done < n && !g_stopSignal)
    loop.exec();
  for (Worker &w : workers) {
    if (w.process->state() != QProcess::NotRunning) {
      w.process->closeWriteChannel();
      // Every worker is waited for (a stopped one finishes the file in hand): none is left
      // running behind the parent. One that does not end in two minutes is killed.
      while (w.process->state() != QProcess::NotRunning && !w.process->waitForFinished(120000))
        w.process->kill();
    }
    g_workerPids[w.pidSlot] = 0;
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
}
