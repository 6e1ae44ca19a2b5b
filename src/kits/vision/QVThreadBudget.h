// SPDX-License-Identifier: Apache-2.0
// One thread budget per process: the analysis team, libvips and OpenCV together keep at most
// as many threads busy as the process was given cores. A worker of a parallel command-line run
// is given its share through TAVOLUX_THREADS.
#pragma once

#include <cstddef>
#include <functional>

namespace qvvision {

// The cores this process may run on: its CPU affinity (what taskset, a container or a parent
// process gave it), at least 1.
int availableCores();
// TAVOLUX_THREADS when it holds a whole number from 1 up, else availableCores(); or what
// setThreadBudget set.
int threadBudget();
// Sets the budget and applies it (see applyThreadBudget); 0 goes back to the default.
void setThreadBudget(int threads);
// Hands the budget to libvips (its thread pool) and to OpenCV. The analysis team runs its
// detector passes side by side on the whole budget, so OpenCV's own loops run on the calling
// thread: a team of n threads each fanning out to n more would double the load. Called once
// before the first decode or analysis; later calls only reapply a changed budget.
void applyThreadBudget();
// Runs task(0) ... task(count - 1), each once, on at most threadBudget() threads, the calling
// thread among them; returns when all are done. Tasks are taken in order, so put the longest
// first.
void runOnBudget(std::size_t count, const std::function<void(std::size_t)> &task);

} // namespace qvvision
