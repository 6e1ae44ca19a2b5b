// SPDX-License-Identifier: Apache-2.0
// Running the batch: in this process, or spread over worker processes of this same program
// (the engine's working state is process-wide, so each parallel job is a process). The
// parent hands out one file at a time on the workers' standard input and collects their
// records (see CliProtocol.h); each file's crops are written by one worker, in list order.
#pragma once

#include "cli/CliModelHost.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Runs the files in this process with this run's settings.
void cli_runInProcess(const std::vector<std::filesystem::path> &files,
                      const std::shared_ptr<const FCSettings> &settings, bool dryRun, bool regions,
                      CliOutput &output);
// The worker's side: reads its options, then its files, from standard input until its end;
// writes its records to standard output. Returns the exit status.
int cli_runWorker();
// A worker's first step: it is killed when its parent ends, and ends at once when the parent
// is already gone.
void cli_bindWorkerToParent();
// The stop signal (SIGINT, SIGTERM or SIGHUP) that ended a run; 0 when none came.
int cli_stopSignal();
// The cores this process may keep busy (its thread budget: TAVOLUX_THREADS or its CPU
// affinity); the default number of jobs, shared out among the workers.
int cli_threadBudget();

// A pool of worker processes over one list of files. Owns its workers; while it runs, SIGINT,
// SIGTERM and SIGHUP are passed on to them, no new file is handed out, and the run ends once every
// worker has finished the file in hand.
class CliWorkerPool {
public:
  CliWorkerPool(std::vector<std::filesystem::path> files, const CliOptions &options,
                CliOutput &output);
  ~CliWorkerPool();
  CliWorkerPool(const CliWorkerPool &) = delete;
  CliWorkerPool &operator=(const CliWorkerPool &) = delete;

  // Starts workerCount workers and returns once every file is reported (or the run stopped)
  // and every worker has ended.
  void run(int workerCount);

private:
  struct Worker {
    std::unique_ptr<QProcess> process;
    std::size_t pidSlot = 0;
    int task = -1; // index into files_ of the file it works on; -1 when idle
    bool finished = false;
    std::string pendingOut;
    std::string pendingErr;
    std::vector<CliJson> records; // of the current file, printed when it is done
  };

  void startWorker();
  void sendNext(Worker &w);
  void finishTask(Worker &w, bool ok);
  void failTask(Worker &w, const std::string &why);
  void readOut(Worker &w);
  void readErr(Worker &w);
  void handleMessage(Worker &w, const std::string &line);
  void onFinished(Worker &w, bool failedToStart);
  int running() const;
  void waitForWorkers();

  const std::vector<std::filesystem::path> files_;
  const std::string optionsLine_;
  CliOutput &output_;
  std::size_t next_ = 0; // the next file to hand out
  int done_ = 0;         // files reported
  std::size_t nextPidSlot_ = 0;
  QProcessEnvironment environment_;
  QEventLoop loop_;
  // Declared before the workers: they are waited for before the models they use go.
  std::unique_ptr<CliModelHost> modelHost_;
  std::deque<Worker> workers_; // a deque: a worker stays where it is while others are added
};
