// SPDX-License-Identifier: Apache-2.0
// Running tavolux-cli as a process of its own, for the command-line tests. Arguments are raw
// bytes (a file name need not be UTF-8), so the program is started with execv rather than
// QProcess, which would re-encode them; its output goes to files.
#pragma once

#include "session/SessionFixtures.h"
#include "support/TestEnv.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace clirun {

struct Options {
  // Seconds after which the run, with its workers, is killed and counted as hung; 0: no bound.
  int boundSeconds = 0;
  // Variables set for the run only.
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard input; none reads from /dev/null.
  std::optional<std::string> input;
  // Standard error is a terminal (a pseudo-terminal whose output is collected), as when a
  // person watches the run. Such a run is read to its end: boundSeconds does not apply.
  bool terminal = false;
};

struct Run {
  bool hung = false;
  bool signalled = false;
  int signal = 0;
  int status = -1; // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
  std::vector<nlohmann::json> lines; // the lines of standard output that are JSON
};

// Starts the program with args, its standard output and error going to the files base +
// ".out" and ".err"; in a process group of its own, so that it can be ended with its workers.
// The process id, or -1.
inline pid_t start(const std::vector<std::string> &args, const Options &options,
                   const std::string &base, int *terminal = nullptr) {
  const std::string outPath = base + ".out", errPath = base + ".err", inPath = base + ".in";
  if (options.input)
    sessionfx::writeFile(inPath, *options.input);
  std::vector<std::string> all{TAVOLUX_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1, slave = -1;
  if (options.terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (const auto &[name, value] : options.environment)
      ::setenv(name.c_str(), value.c_str(), 1);
    const int in = ::open(options.input ? inPath.c_str() : "/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(slave >= 0 ? slave : err, 2);
    if (master >= 0) {
      // Only standard error holds the terminal, so that it ends with the program's last
      // process.
      ::close(master);
      ::close(slave);
    }
    TestEnv::Unprivileged::modifyChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (slave >= 0)
    ::close(slave);
  if (terminal)
    *terminal = master;
  else if (master >= 0)
    ::close(master);
  return pid;
}

// What the program wrote to its terminal, read as it comes so that it never waits on a full
// one. Ends when the last writer has closed it.
inline std::string drainTerminal(int master) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got > 0)
      text.append(buf, std::size_t(got));
    else if (got < 0 && errno == EINTR)
      continue;
    else
      break; // EIO once no process holds the terminal any more
  }
  ::close(master);
  return text;
}

// Runs the program to its end (or its bound) and collects what it wrote.
inline Run run(const std::vector<std::string> &args, const Options &options = {}) {
  static int counter = 0;
  const std::string base = TestEnv::root().toStdString() + "/cli-run-" + std::to_string(++counter);
  int terminal = -1;
  const pid_t pid = start(args, options, base, &terminal);
  Run result;
  if (pid < 0)
    return result;
  // With a terminal, its output is standard error; read to its end before the exit is reaped.
  if (terminal >= 0)
    result.err = drainTerminal(terminal);
  int status = 0;
  if (options.boundSeconds <= 0) {
    if (::waitpid(pid, &status, 0) != pid)
      return result;
  } else {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.boundSeconds);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        result.hung = true;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!result.hung) {
    result.signalled = WIFSIGNALED(status);
    result.signal = result.signalled ? WTERMSIG(status) : 0;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  result.out = sessionfx::readFile(base + ".out");
  if (terminal < 0)
    result.err = sessionfx::readFile(base + ".err");
  std::size_t start = 0, eol;
  while ((eol = result.out.find('\n', start)) != std::string::npos) {
    const auto j = nlohmann::json::parse(result.out.substr(start, eol - start), nullptr, false);
    if (!j.is_discarded())
      result.lines.push_back(j);
    start = eol + 1;
  }
  return result;
}

} // namespace clirun
