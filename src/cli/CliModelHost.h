// SPDX-License-Identifier: Apache-2.0
// The learned models of a run with workers, held once, by the parent. Each worker gets one end
// of a socket pair as file descriptor 3 and sends its analysis copies there; the parent runs
// the face and object detectors on them, a few at a time on the whole machine's cores, and
// answers with what they found. A worker then holds no weights and no network of its own, so
// the run's memory grows with the photos in flight, not with its workers. The decoders, which
// meet the files themselves, still run only in the workers.
//
// Messages, both ways a fixed header then a body (the two ends are one program):
//   worker to parent: "hello" (no body), then "detect" {width, height, least object score}
//   with width x height x 3 bytes of RGB.
//   parent to worker: "models" {which it has}, answering the hello; "found" {faces, objects}
//   with their records, or "failed" with a text, answering a detect.
#pragma once

#include "kits/vision/QVVisionModels.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The parent's side: serves every worker's socket on a thread of its own until that worker
// closes it.
class CliModelHost {
public:
  // Starts loading the models beside the workers' start.
  CliModelHost();
  // Closes every socket and waits for the threads serving them.
  ~CliModelHost();
  CliModelHost(const CliModelHost &) = delete;
  CliModelHost &operator=(const CliModelHost &) = delete;

  // A new socket pair: the worker's end, to be given to one worker as descriptor 3 and closed
  // here once it started (see workerStarted); -1 when none can be made (that worker then loads
  // its own models).
  int addWorker();
  // Closes this process's copy of the worker's end.
  static void workerStarted(int workerEnd);
  // The descriptor a worker's end becomes.
  static constexpr int kWorkerDescriptor = 3;

private:
  void serve(int socket);

  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread warmUp_;
};

// The worker's side: asks the parent through descriptor 3. Null when this process was not given
// a host (or the parent does not answer the hello).
std::shared_ptr<qvvision::LearnedHost> cli_connectModelHost();
