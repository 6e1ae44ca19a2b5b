// SPDX-License-Identifier: Apache-2.0
// The model store: where a model is found, and a download that ends with a checked file or
// nothing, against a hub of the test's own on 127.0.0.1 that misbehaves on purpose.
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionModels.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using qvvision::ModelSpec;
using qvvision::ModelStore;

namespace {

// Returns the digest as lower-case hex, the form that both the spec and the blob's file name use.
// It does not go through ModelStore::sha256Of, which the tests compare with it.
std::string sha256(const std::string &bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// What the fake hub does with a request for the model's file.
enum class Behaviour {
  ok,
  notFound,
  serverError,
  redirectLoop,
  redirectOnce,
  // Declares the full length but sends half the body, then closes.
  cutShort,
  // Sends the body twice and declares that doubled length, so the answer agrees with itself and
  // only the spec's size contradicts it.
  tooLong,
  // Keeps the right length with one bit flipped, so nothing but the checksum can tell.
  altered,
  // Sends ten bytes and then goes silent with the connection still open.
  stall
};

// A one-connection-at-a-time HTTP server on an ephemeral port of 127.0.0.1.
class FakeHub {
public:
  explicit FakeHub(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes the kernel pick a free one; getsockname
    // below reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    // Started last, because the answers use port_ (through endpoint()) and the socket must already
    // be listening.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ lets a stalled answer leave its wait, shutdown wakes the blocked
  // accept, and joining the accepting thread first means that no new answer can be added while the
  // list is joined.
  ~FakeHub() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    // The answers still being sent (a stalled one sleeps) end before the hub does.
    std::lock_guard lock(threadsMutex_);
    // Joining under the lock cannot deadlock, since an answering thread takes mutex_ but never
    // threadsMutex_.
    for (auto &t : answers_)
      t.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Read once a request has come in, so a change holds from the next request on, not for an answer
  // already being sent.
  void setBehaviour(Behaviour b) { behaviour_ = b; }
  int requests() const { return requests_; }
  std::string lastRequest() {
    std::lock_guard lock(mutex_);
    return last_;
  }

private:
  // Gives each connection a thread of its own, so a stalled answer does not keep the next request
  // waiting. Ends when accept fails, which is how the destructor stops it.
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0)
        return;
      std::lock_guard lock(threadsMutex_);
      answers_.emplace_back([this, c] { answer(c); });
    }
  }
  // Loops because send may take only part of the bytes. A client that hangs up early, as one may
  // on a body that is too long, ends the loop; without MSG_NOSIGNAL it could kill the whole test
  // process with SIGPIPE.
  void send(int c, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      done += size_t(n);
    }
  }
  void answer(int c) {
    std::string request;
    char buf[4096];
    // A GET has no body, so the blank line ends the request. It may arrive in several pieces,
    // hence the search over all that was gathered.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      request.append(buf, size_t(n));
    }
    // Counts every connection answered, so a followed redirect adds two. It is raised before the
    // answer is sent, so a client that has its answer is already counted.
    ++requests_;
    {
      std::lock_guard lock(mutex_);
      last_ = request;
    }
    // The target of redirectOnce is served whatever the behaviour is; otherwise the second request
    // would be redirected again.
    const bool real = request.find("GET /real ") != std::string::npos;
    // The declared length is passed apart from the body so that a case can make the two disagree.
    auto ok = [&](const std::string &body, size_t declared) {
      send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(declared) +
                  "\r\nConnection: close\r\n\r\n" + body);
    };
    switch (real ? Behaviour::ok : behaviour_.load()) {
    case Behaviour::ok:
      ok(body_, body_.size());
      break;
    case Behaviour::notFound:
      send(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::serverError:
      send(c, "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::redirectLoop:
      // Redirects to the very path that was asked for. The path starts after "GET " at index 4: in
      // "GET /a HTTP/1.1" the next space is at 6, so two characters, "/a", are taken.
      send(c, "HTTP/1.1 302 Found\r\nLocation: " + request.substr(4, request.find(' ', 4) - 4) +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::redirectOnce:
      send(c, "HTTP/1.1 302 Found\r\nLocation: " + endpoint() +
                  "/real\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Behaviour::cutShort:
      ok(body_.substr(0, body_.size() / 2), body_.size());
      break;
    case Behaviour::tooLong:
      ok(body_ + body_, body_.size() * 2);
      break;
    case Behaviour::altered: {
      std::string other = body_;
      other[other.size() / 2] ^= 1;
      ok(other, other.size());
      break;
    }
    case Behaviour::stall:
      send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" +
                  body_.substr(0, 10));
      // Waits 50 times 100 ms, about 5 seconds, which outlasts the fixture's one-second time-out.
      // Checking stop_ at each step lets the destructor finish within about 100 ms.
      for (int i = 0; i < 50 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
    }
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<Behaviour> behaviour_{Behaviour::ok};
  std::atomic<int> requests_{0};
  // Guards last_, which answering threads write while the test reads it.
  std::mutex mutex_;
  std::string last_;
  // Guards answers_, which the accepting thread fills and the destructor empties of running
  // threads.
  std::mutex threadsMutex_;
  std::vector<std::thread> answers_;
};

// Gives each test an empty cache path setting, a small made-up model and a hub that serves it.
// ModelStore is steered through environment variables and static switches, which belong to the
// whole process, so TearDown has to put them back.
class ModelStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    body_ = std::string(300000, '\0');
    // A fixed pattern that varies along the file, so lost or shifted bytes show in the checksum.
    // Byte 1, for example, is 7919 >> 3 = 989, of which the low eight bits, 221, are kept.
    for (size_t i = 0; i < body_.size(); ++i)
      body_[i] = char((i * 7919) >> 3);
    // Filled by position, so it must follow the order of ModelSpec's members. Size and checksum
    // come from body_, so they match what the hub sends when it behaves.
    spec_ = {"test",
             "someone/tiny-model",
             "0123456789abcdef0123456789abcdef01234567",
             "weights.bin",
             body_.size(),
             sha256(body_),
             "MIT",
             "tests",
             ""};
    cache_ = fs::path(TestEnv::root().toStdString()) / "hub";
    ::setenv("HF_HUB_CACHE", cache_.c_str(), 1);
    ::setenv("HF_HUB_DOWNLOAD_TIMEOUT", "1", 1);
    ::unsetenv("HF_HUB_OFFLINE");
    ::unsetenv("HF_TOKEN");
    ::unsetenv("TAVOLUX_MODEL_PATH");
    // Must exist before HF_ENDPOINT is set, as its port is known only once it is bound.
    hub_ = std::make_unique<FakeHub>(body_);
    ::setenv("HF_ENDPOINT", hub_->endpoint().c_str(), 1);
  }
  void TearDown() override {
    // Waits for the hub's threads, so none of them runs on into the next test.
    hub_.reset();
    for (const char *v : {"HF_HUB_CACHE", "HF_HUB_DOWNLOAD_TIMEOUT", "HF_ENDPOINT", "HF_TOKEN",
                          "TAVOLUX_MODEL_PATH"})
      ::unsetenv(v);
    ::setenv("HF_HUB_OFFLINE", "1", 1); // as the test main leaves it for every other test
    ModelStore::setOffline(false);
    ModelStore::setDownloadsCancelled(false);
  }
  // The hub's cache layout turns the slash of "someone/tiny-model" into two dashes and puts
  // "models--" in front.
  fs::path repo() const { return cache_ / "models--someone--tiny-model"; }
  fs::path snapshot() const { return repo() / "snapshots" / spec_.revision / spec_.file; }
  // Every file below the cache, links included.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a cache folder that was never made gives an empty list instead of an
    // exception. Directories are left out, so a failed download may leave empty ones, but a
    // leftover temporary file shows up.
    for (fs::recursive_directory_iterator it(cache_, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory())
        out.push_back(it->path().lexically_relative(cache_).string());
    return out;
  }

  std::string body_;
  ModelSpec spec_;
  fs::path cache_;
  std::unique_ptr<FakeHub> hub_;
};

TEST_F(ModelStoreTest, DownloadLandsInTheHubLayoutAndIsFoundThere) {
  ::setenv("HF_TOKEN", "hf_secret", 1);
  std::uint64_t lastDone = 0;
  const auto found =
      ModelStore::fetch(spec_, [&](std::uint64_t done, std::uint64_t) { lastDone = done; });
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(found.where, "download");
  EXPECT_EQ(found.path, snapshot());
  EXPECT_EQ(lastDone, body_.size());
  EXPECT_NE(hub_->lastRequest().find("GET /someone/tiny-model/resolve/" + spec_.revision +
                                     "/weights.bin "),
            std::string::npos);
  EXPECT_NE(hub_->lastRequest().find("Authorization: Bearer hf_secret"), std::string::npos);
  // The snapshot entry is a relative link to the blob named by its checksum.
  EXPECT_TRUE(fs::is_symlink(snapshot()));
  // Two steps up from snapshots/<revision>/ is the repository's folder, where blobs lies.
  EXPECT_EQ(fs::read_symlink(snapshot()), fs::path("../../blobs") / spec_.sha256);
  EXPECT_EQ(fs::file_size(repo() / "blobs" / spec_.sha256), body_.size());

  const int before = hub_->requests();
  const auto again = ModelStore::obtain(spec_, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.where, "cache");
  // An unchanged count shows that the second call was served without any request.
  EXPECT_EQ(hub_->requests(), before);
}

TEST_F(ModelStoreTest, AFailedDownloadLeavesNothingButAReason) {
  struct Case {
    Behaviour behaviour;
    const char *said;
  } cases[] = {
      {Behaviour::notFound, "404"},          {Behaviour::serverError, "500"},
      {Behaviour::redirectLoop, "redirect"}, {Behaviour::cutShort, "ended after"},
      {Behaviour::tooLong, "more than"},     {Behaviour::altered, "checksum"},
      {Behaviour::stall, "stalled"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    hub_->setBehaviour(c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    const auto found = ModelStore::fetch(spec_);
    EXPECT_FALSE(found.ok());
    EXPECT_NE(found.problem.find(c.said), std::string::npos) << found.problem;
    // The message has to name the hub as well as the reason.
    EXPECT_NE(found.problem.find(hub_->endpoint()), std::string::npos) << found.problem;
    EXPECT_EQ(cacheFiles(), std::vector<std::string>());
    // A stalled hub ends the download within its time-out, not never.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Comes last because its success fills the cache, which the loop expects to stay empty.
  hub_->setBehaviour(Behaviour::redirectOnce);
  EXPECT_TRUE(ModelStore::fetch(spec_).ok());
}

TEST_F(ModelStoreTest, OfflineNeverAsksTheHub) {
  ::setenv("HF_HUB_OFFLINE", "1", 1);
  EXPECT_FALSE(ModelStore::obtain(spec_, true).ok());
  ::unsetenv("HF_HUB_OFFLINE");
  // The variable is cleared first, so this switch alone has to refuse.
  ModelStore::setOffline(true);
  const auto found = ModelStore::obtain(spec_, true);
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.problem.find("offline"), std::string::npos);
  EXPECT_EQ(hub_->requests(), 0);
}

TEST_F(ModelStoreTest, ACancelEndsADownloadAtOnce) {
  // A hub that stalls longer than the test lasts: only the cancel can end it.
  ::setenv("HF_HUB_DOWNLOAD_TIMEOUT", "60", 1);
  hub_->setBehaviour(Behaviour::stall);
  const auto start = std::chrono::steady_clock::now();
  std::thread cancel([] {
    // Gives the fetch time to reach the stall; a cancel set earlier would only test the refusal
    // checked further down.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ModelStore::setDownloadsCancelled(true);
  });
  const auto found = ModelStore::fetch(spec_);
  cancel.join();
  // Four seconds is less than the hub's stall of about five, so the hub closing the connection
  // cannot be what ended the download.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_NE(found.problem.find("cancelled"), std::string::npos) << found.problem;
  EXPECT_EQ(cacheFiles(), std::vector<std::string>());
  // Refused while cancelled, without a word to the hub.
  const int before = hub_->requests();
  EXPECT_FALSE(ModelStore::fetch(spec_).ok());
  EXPECT_EQ(hub_->requests(), before);
  ModelStore::setDownloadsCancelled(false);
}

TEST_F(ModelStoreTest, ADamagedCachedFileIsRefusedAndFetchedAgainOnce) {
  ASSERT_TRUE(ModelStore::fetch(spec_).ok());
  {
    // Same size, one byte changed, a later time: what a disk error or an editor leaves.
    std::fstream f(repo() / "blobs" / spec_.sha256,
                   std::ios::in | std::ios::out | std::ios::binary);
    // The pattern's byte here is (1000 * 7919) >> 3 = 989875, whose low eight bits are 179, so
    // writing 'x' (120) does change the file.
    f.seekp(1000);
    f.put('x');
  }
  const auto located = ModelStore::locate(spec_);
  EXPECT_FALSE(located.ok());
  EXPECT_NE(located.problem.find("damaged"), std::string::npos);
  const int before = hub_->requests();
  const auto found = ModelStore::obtain(spec_, true);
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(hub_->requests(), before + 1);
  EXPECT_EQ(ModelStore::sha256Of(found.path), spec_.sha256);

  // A hub that keeps sending a bad file is asked once more, then the model is given up.
  {
    std::fstream f(repo() / "blobs" / spec_.sha256,
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('y');
  }
  hub_->setBehaviour(Behaviour::altered);
  EXPECT_FALSE(ModelStore::obtain(spec_, true).ok());
  // Counted from the same start: one request for the good copy above and one for the altered one.
  // A further retry would make it three.
  EXPECT_EQ(hub_->requests(), before + 2);
}

TEST_F(ModelStoreTest, AUserFolderComesFirstAndIsChecked) {
  const fs::path folder = fs::path(TestEnv::root().toStdString()) / "mine";
  fs::create_directories(folder / "tiny-model");
  // In a user's folder the model lies under the last part of its repository name, without the
  // owner.
  std::ofstream(folder / "tiny-model" / "weights.bin", std::ios::binary) << body_;
  ::setenv("TAVOLUX_MODEL_PATH", folder.c_str(), 1);
  const auto found = ModelStore::locate(spec_);
  ASSERT_TRUE(found.ok()) << found.problem;
  EXPECT_EQ(found.where, "folder");
  std::ofstream(folder / "tiny-model" / "weights.bin", std::ios::binary) << "not it";
  // The cache is empty here, so once the folder's file is refused nothing else can be found.
  EXPECT_FALSE(ModelStore::locate(spec_).ok());
}

TEST_F(ModelStoreTest, AFifoWhereTheModelGoesDoesNotHang) {
  fs::create_directories(snapshot().parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(snapshot().c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ModelStore::locate(spec_).ok());
  EXPECT_EQ(qvvision::openRegularFile(snapshot()), -1);
  // The landmark model's own cache has the same guard.
  const fs::path own = qvvision::ModelCache::folder();
  fs::create_directories(own);
  // That folder outlives the cases: what this case puts there, it takes away.
  fs::remove(own / "fifo.raw");
  ASSERT_EQ(::mkfifo((own / "fifo.raw").c_str(), 0644), 0);
  // The callback would accept anything, so the refusal has to come from read itself.
  EXPECT_FALSE(qvvision::ModelCache::read("fifo.raw", "key", [](std::FILE *) { return true; }));
  fs::remove(own / "fifo.raw");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ModelStoreTest, TemporariesOfDeadWritersAreRemoved) {
  // A process id that no longer runs: a child that has exited and been reaped.
  const pid_t dead = ::fork();
  if (dead == 0)
    ::_exit(0);
  // Until it is reaped, an exited child still holds its process id and could pass for a running
  // one.
  int status = 0;
  ::waitpid(dead, &status, 0);
  const fs::path blobs = repo() / "blobs";
  fs::create_directories(blobs);
  const fs::path stale =
      blobs / (spec_.sha256 + ".tavolux-" + std::to_string(dead) + "-1.incomplete");
  // Carries this process's own id, so its writer counts as alive and the file must survive the
  // clean-up.
  const fs::path live =
      blobs / (spec_.sha256 + ".tavolux-" + std::to_string(::getpid()) + "-2.incomplete");
  std::ofstream(stale) << "x";
  std::ofstream(live) << "x";
  ASSERT_TRUE(ModelStore::fetch(spec_).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));

  const fs::path own = qvvision::ModelCache::folder();
  fs::create_directories(own);
  // The landmark cache names its temporaries differently, with the process id right after ".tmp";
  // a write there clears out the stale ones.
  const fs::path staleOwn = own / ("m.raw.tmp" + std::to_string(dead));
  std::ofstream(staleOwn) << "x";
  ASSERT_TRUE(qvvision::ModelCache::write("m.raw", "key",
                                          [](std::FILE *f) { return std::fputs("data", f) >= 0; }));
  EXPECT_FALSE(fs::exists(staleOwn));
  fs::remove(own / "m.raw");
}

TEST_F(ModelStoreTest, TwoFetchesAtOnceEndWithOneValidFile) {
  ModelStore::Found a, b;
  std::thread t1([&] { a = ModelStore::fetch(spec_); });
  std::thread t2([&] { b = ModelStore::fetch(spec_); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.ok()) << a.problem;
  EXPECT_TRUE(b.ok()) << b.problem;
  // The blob and its link, and nothing more: a temporary left by either fetch would be a third
  // entry. Listed in sorted order, because a directory walk promises none.
  const std::vector<std::string> expected = {"models--someone--tiny-model/blobs/" + spec_.sha256,
                                             "models--someone--tiny-model/snapshots/" +
                                                 spec_.revision + "/weights.bin"};
  auto files = cacheFiles();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(ModelStore::sha256Of(snapshot()), spec_.sha256);
}

TEST(ModelStoreCache, FollowsTheHubClientsVariables) {
  struct Case {
    const char *hubCache, *hfHome, *xdg;
    const char *expected;
  } cases[] = {
      {"/a/hub", "/b", "/c", "/a/hub"},
      {nullptr, "/b", "/c", "/b/hub"},
      {nullptr, nullptr, "/c", "/c/huggingface/hub"},
  };
  for (const Case &c : cases) {
    // A null value unsets the variable; one left over from the case before could otherwise decide
    // the result.
    auto set = [](const char *name, const char *v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    set("HF_HUB_CACHE", c.hubCache);
    set("HF_HOME", c.hfHome);
    const char *oldXdg = std::getenv("XDG_CACHE_HOME");
    // Copied because changing the environment may invalidate the pointer from getenv. Afterwards
    // oldXdg is only tested for null, to tell an unset variable from an empty one.
    const std::string keep = oldXdg ? oldXdg : "";
    set("XDG_CACHE_HOME", c.xdg);
    // HF_HUB_CACHE is taken as it stands, HF_HOME gets "hub" appended, and XDG_CACHE_HOME gets
    // "huggingface/hub".
    EXPECT_EQ(ModelStore::hubCache(), fs::path(c.expected));
    set("XDG_CACHE_HOME", oldXdg ? keep.c_str() : nullptr);
  }
  ::unsetenv("HF_HUB_CACHE");
  ::unsetenv("HF_HOME");
  ::setenv("HF_ENDPOINT", "https://mirror.example/", 1);
  // The trailing slash is dropped.
  EXPECT_EQ(ModelStore::endpoint(), "https://mirror.example");
  ::unsetenv("HF_ENDPOINT");
  EXPECT_EQ(ModelStore::endpoint(), "https://huggingface.co");
}

} // namespace
