// SPDX-License-Identifier: Apache-2.0
// Shared main() of the test executables: isolates the user's folders before anything reads
// them, then runs GoogleTest inside a QCoreApplication (the kits post to the main thread),
// putting the process state back as on a fresh start after every case.
#include "TestEnv.h"

#include "kits/common/QVProcessState.h"

#include <QCoreApplication>
#ifdef TAVOLUX_TEST_GUI
#include <QApplication>
#include <QPointer>
#include <QWidget>
#endif
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

QTemporaryDir *g_home = nullptr;
QObject *g_caseObject = nullptr;

// Below the home: the user's folders (emptied after every case) and what outlives the cases.
constexpr const char *kKept = "kept";
constexpr const char *kCache = "cache"; // the vision kit's model cache: slow to fill, never stale

void makeUserFolders() {
  QDir home(g_home->path());
  for (const char *name : {"config", "data", kCache, kKept})
    home.mkpath(name);
}

void emptyHome() {
  std::error_code ec;
  const fs::path home = g_home->path().toStdString();
  for (fs::directory_iterator it(home, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kKept || name == kCache)
      continue;
    // A case may leave folders it locked (mode 0555): opened up before removal.
    std::error_code walk;
    for (fs::recursive_directory_iterator f(it->path(), walk);
         !walk && f != fs::recursive_directory_iterator(); f.increment(walk))
      if (f->is_directory(walk) && !f->is_symlink(walk))
        ::chmod(f->path().c_str(), 0755);
    ::chmod(it->path().c_str(), 0755);
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed)
      ADD_FAILURE() << "cannot empty the test home: " << it->path() << ": " << removed.message();
  }
  makeUserFolders();
}

class ResetAfterEveryCase : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override { resetProcessStateForTesting(); }
};

// The capabilities that let root ignore file permissions.
constexpr std::array<int, 3> kOverrides = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
thread_local bool t_unprivileged = false;

// capget/capset on the calling thread only (glibc has no wrapper that would apply them to the
// whole process).
bool threadCaps(bool set, __user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

bool setOverrides(bool on, bool inheritableToo) {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (!threadCaps(false, data))
    return false;
  for (int cap : kOverrides) {
    const __u32 bit = CAP_TO_MASK(cap);
    __user_cap_data_struct &d = data[CAP_TO_INDEX(cap)];
    d.effective = on ? (d.effective | bit) : (d.effective & ~bit);
    if (inheritableToo && !on)
      d.inheritable &= ~bit;
  }
  return threadCaps(true, data);
}

// True when the calling thread cannot create a file in a folder of mode 0555.
bool permissionsBind() {
  const std::string folder = QDir::tempPath().toStdString() + "/tavolux-ro-XXXXXX";
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data()))
    return false;
  ::chmod(name.data(), 0555);
  const std::string probe = std::string(name.data()) + "/probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  const bool refused = fd < 0 && errno == EACCES;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  ::rmdir(name.data());
  return refused;
}

} // namespace

QString TestEnv::root() {
  return g_home->path();
}

QString TestEnv::keptFolder(const QString &name) {
  const QString path = g_home->path() + "/" + kKept + "/" + name;
  QDir().mkpath(path);
  return path;
}

QObject *TestEnv::caseObject() {
  if (!g_caseObject)
    g_caseObject = new QObject;
  return g_caseObject;
}

// Windows a case left (a question never answered, a window held by no one) must not answer
// for the next case. Only windows without a parent: the others go with it.
void TestEnv::closeWindows() {
#ifdef TAVOLUX_TEST_GUI
  std::vector<QPointer<QWidget>> left;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (!w->parentWidget())
      left.emplace_back(w);
  for (const QPointer<QWidget> &w : left)
    if (w)
      delete w.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#endif
}

bool TestEnv::waitFor(const std::function<bool()> &pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired())
      return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

TestEnv::Unprivileged::Unprivileged() {
  if (::geteuid() != 0)
    return;
  if (!setOverrides(false, false)) {
    ADD_FAILURE() << "running as root, and the capabilities that override file permissions "
                     "cannot be dropped: "
                  << std::strerror(errno);
    return;
  }
  dropped_ = true;
  t_unprivileged = true;
  if (!permissionsBind())
    ADD_FAILURE() << "running as root without the permission-overriding capabilities, file "
                     "permissions still do not bind this thread";
}

TestEnv::Unprivileged::~Unprivileged() {
  if (!dropped_)
    return;
  t_unprivileged = false;
  setOverrides(true, false);
}

void TestEnv::Unprivileged::modifyChild() {
  if (!t_unprivileged)
    return;
  // A program started by root gets every capability of the bounding set back: the overrides
  // leave the bounding and inheritable sets first.
  setOverrides(false, true);
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  for (int cap : kOverrides)
    ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
}

void resetProcessStateForTesting() {
  delete std::exchange(g_caseObject, nullptr);
  TestEnv::closeWindows();
  // Short background work of the last case (display copies, posts) ends before its state goes.
  QThreadPool::globalInstance()->waitForDone(30000);
  QCoreApplication::sendPostedEvents();
  emptyHome();
  qvProcessState::resetForTesting();
}

int main(int argc, char **argv) {
  QTemporaryDir home(QDir::tempPath() + "/tavolux-test-XXXXXX");
  g_home = &home;
  makeUserFolders();
  const QByteArray root = home.path().toUtf8();
  setenv("HOME", root.constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/" + kCache).constData(), 1); // the vision kit's model cache
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // No test reaches the model hub, nor a model cache outside its home, unless it asks to; the
  // programs that tests start use the classical detectors unless the test turns the learned
  // ones on (TAVOLUX_LEARNED=1), so that their output does not depend on a model's presence.
  // A machine set offline (HF_HUB_OFFLINE) skips the tests that fetch the real model.
  if (const QByteArray offline = qgetenv("HF_HUB_OFFLINE").toLower();
      offline == "1" || offline == "on" || offline == "yes" || offline == "true")
    setenv("TAVOLUX_TEST_OFFLINE", "1", 1);
  unsetenv("HF_HUB_CACHE");
  unsetenv("HF_HOME");
  setenv("TAVOLUX_LEARNED", "0", 1);
  setenv("HF_HUB_OFFLINE", "1", 1);
#ifdef TAVOLUX_TEST_GUI
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEveryCase);
  return RUN_ALL_TESTS();
}
