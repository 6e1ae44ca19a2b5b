// SPDX-License-Identifier: Apache-2.0
// Gives every test process private user folders, so no test reads or writes the real
// ~/.config or ~/.local/share, and every case a fresh process state.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace TestEnv {
// The temporary home created for this test process (XDG_CONFIG_HOME, XDG_DATA_HOME and HOME
// all live below it). Emptied after every case.
QString root();
// A folder below the temporary home that outlives the resets between cases, for what is
// costly to make and never changed by a case (a built locale); created on first use.
QString keptFolder(const QString &name);
// An object that lives until the end of the current case: the parent of timers and helpers a
// case arms, so that none outlives it.
QObject *caseObject();
// Deletes the windows that have no parent (in a program without widgets, nothing).
void closeWindows();
// Runs the Qt event loop until pred() is true or timeoutMs passes; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the calling thread as a user that permissions bind. For root (CI), the thread gives up
// the capabilities that override file permissions (it keeps its user and its files) until the
// object is destroyed; for anyone else nothing changes. The test fails, rather than passes
// unchecked, when the capabilities cannot be dropped.
class Unprivileged {
public:
  Unprivileged();
  ~Unprivileged();
  Unprivileged(const Unprivileged &) = delete;
  Unprivileged &operator=(const Unprivileged &) = delete;
  // Whether the thread really had to give something up (it runs as root).
  bool dropped() const { return dropped_; }
  // For a child program started from this thread (QProcess::setChildProcessModifier): keeps
  // the dropped capabilities out of the program it runs, which as root would get them back.
  // Only system calls: safe between fork and exec.
  static void modifyChild();

private:
  bool dropped_ = false;
};
} // namespace TestEnv

// Puts the process back as on a fresh start: closes the windows a case left, empties the
// temporary home (but the kept folders and the vision model cache), and runs the reset of every
// layer linked (upper layers first). The test main runs it after every case, so fixtures need
// no resets of their own; process state set up once per suite (SetUpTestSuite) does not
// survive the first case.
void resetProcessStateForTesting();
