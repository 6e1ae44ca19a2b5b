// SPDX-License-Identifier: Apache-2.0
#include "kits/vision/QVModelStore.h"

#include "kits/common/StrUtils.h"

#include <QCryptographicHash>
#include <QSettings>

#include <curl/curl.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace qvvision {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_offline{false};
std::atomic<bool> g_cancelled{false};
std::mutex g_folderMutex;
fs::path g_userFolder;
constexpr const char *kWithheldVariable = "TAVOLUX_MODELS_WITHHELD";
constexpr const char *kMarker = ".tavolux-"; // in the names of our temporaries, before the pid

std::string envOr(const char *name, const std::string &fallback = {}) {
  const char *v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The hub client's own reading of its boolean variables.
bool envTrue(const char *name) {
  std::string v = envOr(name);
  for (char &c : v)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

fs::path repoFolder(const ModelSpec &spec) {
  std::string name = "models--" + spec.repo;
  for (size_t p = 0; (p = name.find('/', p)) != std::string::npos;)
    name.replace(p, 1, "--");
  return ModelStore::hubCache() / name;
}

fs::path snapshotPath(const ModelSpec &spec) {
  return repoFolder(spec) / "snapshots" / spec.revision / spec.file;
}

// $XDG_CACHE_HOME (an absolute one), else ~/.cache; empty when neither is known.
fs::path cacheBase() {
  const std::string xdg = envOr("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg[0] == '/')
    return xdg;
  if (const std::string home = envOr("HOME"); !home.empty())
    return fs::path(home) / ".cache";
  return {};
}

// Our own cache folder, for the marks of files already checked.
fs::path verifiedFolder() {
  const fs::path base = cacheBase();
  return base.empty() ? fs::path() : base / "tavolux" / "verified";
}

std::string repoName(const ModelSpec &spec) {
  return spec.repo.substr(spec.repo.find('/') + 1);
}

// Where a model fetched from its authors' address is kept.
fs::path ownPath(const ModelSpec &spec) {
  const fs::path base = ModelStore::ownCache();
  return base.empty() ? fs::path() : base / repoName(spec) / spec.file;
}

// The folder that fetch() writes its temporary file and its lock in.
fs::path workFolder(const ModelSpec &spec) {
  return spec.url.empty() ? repoFolder(spec) / "blobs" : ownPath(spec).parent_path();
}

std::string identityOf(const struct stat &st) {
  std::ostringstream s;
  s << st.st_dev << ' ' << st.st_ino << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << ' '
    << st.st_mtim.tv_nsec;
  return s.str();
}

fs::path markPath(const ModelSpec &spec, const fs::path &file) {
  const fs::path dir = verifiedFolder();
  if (dir.empty())
    return {};
  const QByteArray where =
      QCryptographicHash::hash(QByteArray::fromStdString(fs::absolute(file).string()),
                               QCryptographicHash::Sha1)
          .toHex();
  return dir / (spec.sha256 + "-" + where.toStdString());
}

// Writes text to path whole or not at all.
bool writeAtomically(const fs::path &path, const std::string &text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec)
    fs::remove(tmp, ec);
  return !ec;
}

// The status of path when it is a regular file (links followed), opened without blocking.
bool statOfRegular(const fs::path &path, struct stat &st) {
  const int fd = openRegularFile(path);
  if (fd < 0)
    return false;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok;
}

// Marks file, whose identity st is, as checked against spec.
void remember(const ModelSpec &spec, const fs::path &file, const struct stat &st) {
  if (const fs::path mark = markPath(spec, file); !mark.empty())
    writeAtomically(mark, identityOf(st) + "\n");
}

// A file's SHA-256, read to its end unless stop is set on the way; empty when it cannot be read.
std::string hashFile(const fs::path &file, const std::atomic<bool> *stop = nullptr) {
  const int fd = openRegularFile(file);
  if (fd < 0)
    return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    if (stop && *stop) {
      ok = false;
      break;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    hash.addData(QByteArrayView(buffer.data(), n));
  }
  ::close(fd);
  return ok ? hash.result().toHex().toStdString() : std::string();
}

// A checked mark older than this is hashed again, off the caller's thread: a file changed in
// place with its time put back is then found out within a week, at no cost to a start.
constexpr auto kRehashAge = std::chrono::hours(24 * 7);

// The re-hashes running in the background. They stop early when the process ends.
struct Rehashes {
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::set<std::string> begun; // marks being re-hashed by this process
  std::atomic<bool> stop{false};
  ~Rehashes() {
    stop = true;
    joinAll();
  }
  void joinAll() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex);
      running.swap(threads);
    }
    for (auto &t : running)
      t.join();
  }
};
Rehashes &rehashes() {
  static Rehashes r;
  return r;
}

// Hashes file again in the background, unless this or another process already does; a file
// that passes has its mark renewed, one that fails loses it, so the next look-up hashes it in
// full and refuses it.
void rehashLater(const ModelSpec &spec, const fs::path &file, const fs::path &mark) {
  Rehashes &r = rehashes();
  std::lock_guard lock(r.mutex);
  if (!r.begun.insert(mark.string()).second)
    return;
  r.threads.emplace_back([spec, file, mark, &r] {
    // One process at a time: the others find the mark locked and leave it to that one.
    const int fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return;
    }
    struct stat before {};
    const bool same = statOfRegular(file, before);
    const std::string sum = same ? hashFile(file, &r.stop) : std::string();
    std::error_code ec;
    if (!r.stop) {
      if (!sum.empty() && sum == spec.sha256)
        remember(spec, file, before);
      else if (!sum.empty() || !same)
        fs::remove(mark, ec);
    }
    ::close(fd);
  });
}

std::string httpProblem(const ModelSpec &spec, long status) {
  const std::string who = spec.url.empty() ? "the hub" : "the server";
  if (status == 401 || status == 403)
    return who + " refused access (HTTP " + std::to_string(status) + ")" +
           (spec.url.empty() ? "; a token in HF_TOKEN may be needed" : "");
  if (status == 404)
    return who + " has no such file (HTTP 404)";
  return who + " answered HTTP " + std::to_string(status);
}

// What a download may take: the longest wait for any byte, and the slowest pace kept up over
// a window of time.
struct Limits {
  double stallSeconds = 10; // the hub client's default read time-out
  double minRate = 50000;   // bytes a second
  double windowSeconds = 30;
};

double envNumber(const char *name, double fallback) {
  const std::string s = envOr(name);
  double v = 0;
  const auto [ptr, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && err == std::errc() && ptr == s.data() + s.size() && v >= 0 ? v : fallback;
}

Limits limits() {
  Limits l;
  l.stallSeconds = envNumber("HF_HUB_DOWNLOAD_TIMEOUT", l.stallSeconds);
  if (l.stallSeconds <= 0)
    l.stallSeconds = 10;
  l.minRate = envNumber("TAVOLUX_DOWNLOAD_MIN_RATE", l.minRate);
  l.windowSeconds = envNumber("TAVOLUX_DOWNLOAD_RATE_WINDOW", l.windowSeconds);
  return l;
}

std::string seconds(double s) {
  std::ostringstream out;
  out << s;
  return out.str() + " s";
}

std::string kilobytesPerSecond(double rate) {
  std::ostringstream out;
  out.precision(rate < 10000 ? 2 : 3);
  out << rate / 1000;
  return out.str() + " KB/s";
}

struct Transfer {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  std::uint64_t written = 0, expected = 0;
  bool tooLong = false, writeFailed = false;
  const ModelStore::Progress *progress = nullptr;
  // Hashed as it arrives, so that the file is not read again to check it.
  QCryptographicHash hash{QCryptographicHash::Sha256};
  Limits limits;
  Clock::time_point start = Clock::now(), lastByte = start;
  // (time, bytes so far), a few a second, as far back as the rate's window.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> pace;
  std::string stopped; // why the transfer was ended from here; empty when it was not
};

double secondsBetween(Transfer::Clock::time_point a, Transfer::Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

size_t onData(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (t->written + n > t->expected) {
    t->tooLong = true;
    return 0; // more than the model's size: stop at once rather than fill the disk
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      t->writeFailed = true;
      return 0;
    }
    done += size_t(w);
  }
  t->hash.addData(QByteArrayView(data, qsizetype(n)));
  t->written += n;
  if (n > 0)
    t->lastByte = Transfer::Clock::now();
  return n;
}

// Called by curl at least once a second, data or not: where the waits and the pace are
// measured, as such, and the transfer ended when they are out of bounds.
int onProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  if (g_cancelled) {
    t->stopped = "the download was cancelled";
    return 1;
  }
  const auto clock = Transfer::Clock::now();
  if (secondsBetween(t->lastByte, clock) > t->limits.stallSeconds) {
    t->stopped = "the download stalled (no data for " + seconds(t->limits.stallSeconds) + ")";
    return 1;
  }
  const double window = t->limits.windowSeconds;
  if (t->limits.minRate > 0 && window > 0) {
    if (t->pace.empty() || secondsBetween(t->pace.back().first, clock) >= 0.1)
      t->pace.emplace_back(clock, t->written);
    // Keeps one sample at or before the window's start.
    while (t->pace.size() > 1 && secondsBetween(t->pace[1].first, clock) >= window)
      t->pace.pop_front();
    const double span = secondsBetween(t->pace.front().first, clock);
    if (span >= window) {
      const double rate = double(t->written - t->pace.front().second) / span;
      if (rate < t->limits.minRate) {
        t->stopped = "the download was too slow (" + kilobytesPerSecond(rate) + " over the last " +
                     seconds(std::round(span)) + "; at least " +
                     kilobytesPerSecond(t->limits.minRate) + " is needed)";
        return 1;
      }
    }
  }
  if (t->progress && *t->progress)
    (*t->progress)(std::uint64_t(now), total > 0 ? std::uint64_t(total) : t->expected);
  return 0;
}

// The download lock of a model: a file beside its temporary, locked with flock, so that a
// process that dies lets go of it with its last breath. Holds the holder's pid, for those who
// wait. Removed by its holder before it lets go; a waiter that then finds its file gone takes a
// fresh one.
class FetchLock {
public:
  explicit FetchLock(fs::path path) : path_(std::move(path)) {}
  ~FetchLock() {
    if (fd_ >= 0) {
      ::unlink(path_.c_str());
      ::close(fd_);
    }
  }
  FetchLock(const FetchLock &) = delete;
  FetchLock &operator=(const FetchLock &) = delete;

  // Waits until this process holds the lock; false when that became pointless (cancelled)
  // or impossible (problem says why). waited tells whether another held it first.
  bool acquire(const ModelStore::Notice &notice, std::string &problem, bool &waited) {
    waited = false;
    for (;;) {
      const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) {
        problem = "cannot write " + path_.string() + ": " + std::strerror(errno);
        return false;
      }
      while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
          problem = "cannot lock " + path_.string() + ": " + std::strerror(errno);
          ::close(fd);
          return false;
        }
        if (!waited && notice) {
          char text[32] = {};
          const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
          const std::string pid = n > 0 ? std::string(text, size_t(n)) : std::string("?");
          notice("waiting for process " + pid.substr(0, pid.find('\n')) +
                 ", which is downloading the same model (" + path_.parent_path().string() + ")");
        }
        waited = true;
        if (g_cancelled) {
          problem = "the download was cancelled";
          ::close(fd);
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Still the file at that path (its last holder may have removed it meanwhile)?
      struct stat held {
      }, there{};
      if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &there) == 0 &&
          held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
          // The pid is for people only: the lock holds without it.
        }
        fd_ = fd;
        return true;
      }
      ::close(fd);
    }
  }

private:
  fs::path path_;
  int fd_ = -1;
};

// Removes lock files in dir that no process holds (their holder was killed).
void removeStaleLocks(const fs::path &dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != ".lock")
      continue;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      continue;
    struct stat held {
    }, there{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::stat(p.c_str(), &there) == 0 && held.st_ino == there.st_ino)
      ::unlink(p.c_str());
    ::close(fd);
  }
}

// --- Cheap checks of a model file's structure. ---

// A safetensors file: an 8-byte little-endian header length, a JSON header naming every
// tensor's type, shape and byte range, then the data, each byte of it in exactly one tensor.
bool soundSafetensors(int fd, std::uint64_t size, std::string &why) {
  unsigned char head[8];
  if (::pread(fd, head, 8, 0) != 8) {
    why = "too short for a safetensors file";
    return false;
  }
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i)
    n = n << 8 | head[i];
  if (n == 0 || n > size - 8 || n > (100u << 20)) {
    why = "its safetensors header length is out of bounds";
    return false;
  }
  std::string text(size_t(n), '\0');
  if (::pread(fd, text.data(), size_t(n), 8) != ssize_t(n)) {
    why = "its safetensors header cannot be read";
    return false;
  }
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) {
    why = "its safetensors header is not valid JSON";
    return false;
  }
  static const std::map<std::string, std::uint64_t> widths = {
      {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"I32", 4}, {"I16", 2},
      {"I8", 1},  {"U8", 1},  {"U16", 2}, {"U32", 4},  {"U64", 8}, {"BOOL", 1}};
  const std::uint64_t data = size - 8 - n;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto &[name, t] : json.items()) {
    if (name == "__metadata__")
      continue;
    const auto w = t.is_object() && t.contains("dtype") && t["dtype"].is_string()
                       ? widths.find(t["dtype"].get<std::string>())
                       : widths.end();
    if (w == widths.end() || !t.contains("shape") || !t["shape"].is_array() ||
        !t.contains("data_offsets") || !t["data_offsets"].is_array() ||
        t["data_offsets"].size() != 2) {
      why = "its safetensors header describes " + name + " badly";
      return false;
    }
    std::uint64_t count = 1;
    for (const auto &d : t["shape"]) {
      if (!d.is_number_unsigned() ||
          (d.get<std::uint64_t>() && count > data / d.get<std::uint64_t>())) {
        why = "its safetensors header gives " + name + " a bad shape";
        return false;
      }
      count *= d.get<std::uint64_t>();
    }
    const auto &o = t["data_offsets"];
    if (!o[0].is_number_unsigned() || !o[1].is_number_unsigned() ||
        o[0].get<std::uint64_t>() > o[1].get<std::uint64_t>() || o[1].get<std::uint64_t>() > data ||
        o[1].get<std::uint64_t>() - o[0].get<std::uint64_t>() != count * w->second) {
      why = "its safetensors header puts " + name + " outside its data";
      return false;
    }
    ranges.emplace_back(o[0].get<std::uint64_t>(), o[1].get<std::uint64_t>());
  }
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t at = 0;
  for (const auto &[b, e] : ranges) {
    if (b != at) {
      why = "its safetensors data has gaps or overlaps";
      return false;
    }
    at = e;
  }
  if (at != data) {
    why = "its safetensors data does not end where its header says";
    return false;
  }
  return true;
}

// Walks protocol-buffer fields in [p, end): every tag and length in bounds. Within the ONNX
// model (depth 0) the graph (field 7) is walked too, and must hold nodes (its field 1).
bool walkProto(const unsigned char *p, const unsigned char *end, int depth, bool &found) {
  auto varint = [&](std::uint64_t &v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= end)
        return false;
      const unsigned char b = *p++;
      v |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80))
        return true;
    }
    return false;
  };
  while (p < end) {
    std::uint64_t key = 0, v = 0;
    if (!varint(key) || key >> 3 == 0)
      return false;
    switch (key & 7) {
    case 0:
      if (!varint(v))
        return false;
      break;
    case 1:
    case 5: {
      const std::uint64_t n = (key & 7) == 1 ? 8 : 4;
      if (std::uint64_t(end - p) < n)
        return false;
      p += n;
      break;
    }
    case 2:
      if (!varint(v) || v > std::uint64_t(end - p))
        return false;
      if (depth == 0 && key >> 3 == 7) {
        bool nodes = false;
        if (!walkProto(p, p + v, 1, nodes) || !nodes)
          return false;
        found = true;
      } else if (depth == 1 && key >> 3 == 1) {
        found = true;
      }
      p += v;
      break;
    default:
      return false; // groups: not in ONNX
    }
  }
  return true;
}

bool soundOnnx(int fd, std::uint64_t size, std::string &why) {
  if (size == 0) {
    why = "empty";
    return false;
  }
  void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  const auto *p = static_cast<const unsigned char *>(map);
  bool graph = false;
  const bool ok = walkProto(p, p + size, 0, graph) && graph;
  ::munmap(map, size_t(size));
  if (!ok)
    why = "its ONNX structure does not parse";
  return ok;
}

// Once per process, before any thread might use curl.
void curlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

int openRegularFile(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void DownloadPace::add(std::uint64_t done, Clock::time_point now) {
  if (!samples_.empty() && done < samples_.back().second)
    samples_.clear(); // a new download
  samples_.emplace_back(now, done);
  // A few seconds back: the rate follows the connection as it changes.
  while (samples_.size() > 2 && now - samples_[1].first > std::chrono::seconds(5))
    samples_.pop_front();
}

double DownloadPace::bytesPerSecond() const {
  if (samples_.size() < 2)
    return 0;
  const double span =
      std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  if (span < 0.2)
    return 0;
  return double(samples_.back().second - samples_.front().second) / span;
}

double DownloadPace::secondsLeft(std::uint64_t total) const {
  const double rate = bytesPerSecond();
  if (rate <= 0 || samples_.empty())
    return -1;
  const std::uint64_t done = samples_.back().second;
  return done >= total ? 0 : double(total - done) / rate;
}

std::string DownloadPace::text(std::uint64_t total) const {
  const double rate = bytesPerSecond();
  if (rate <= 0)
    return {};
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(1);
  if (rate >= 1e6)
    out << rate / 1e6 << " MB/s";
  else
    out << rate / 1e3 << " KB/s";
  const double left = secondsLeft(total);
  if (left >= 0) {
    const long s = long(std::ceil(left));
    out << ", ";
    if (s >= 3600)
      out << s / 3600 << " h " << s % 3600 / 60 << " min";
    else if (s >= 60)
      out << s / 60 << " min " << s % 60 << " s";
    else
      out << s << " s";
    out << " left";
  }
  return out.str();
}

void removeStaleTemporaries(const fs::path &dir, const std::string &marker) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t at = name.find(marker);
    if (at == std::string::npos)
      continue;
    const char *digits = name.c_str() + at + marker.size();
    long pid = 0;
    const auto [ptr, err] = std::from_chars(digits, name.c_str() + name.size(), pid);
    if (err != std::errc() || ptr == digits || pid <= 0)
      continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
      continue; // its writer still runs (or is not ours to ask about)
    std::error_code rec;
    fs::remove(it->path(), rec);
  }
}

const std::vector<ModelSpec> &ModelStore::known() {
  static const std::vector<ModelSpec> models = {
      {"detr-resnet-50", "facebook/detr-resnet-50", "1d5f47bd3bdd2c4bbfa585418ffe6da5028b4c0b",
       "model.safetensors", 166587896,
       "830f5e2eeaada8c8c8281779dcc8ab12833972eb8514ed0a35be6c1d4420ad81", "Apache-2.0",
       "people, cats, dogs and other objects", ""},
      {"dinov2-small", "facebook/dinov2-small", "ed25f3a31f01632728cabb09d1542f84ab7b0056",
       "model.safetensors", 88249960,
       "ae1e99fcefd534ed978cdeb8326f08030c96e28b7a81ffcbc98a857c84d14be1", "Apache-2.0",
       "animals' heads", ""},
      {"centerface", "Star-Clouds/CenterFace", "b82ec0c4844e89fd5a0305986aed9bdf33c72585",
       "centerface_bnmerged.onnx", 7304518,
       "09189deaaf8646c5c51a68447e3c744ea1e211798155d4728c20507b9f5aefbc", "MIT",
       "faces, eyes and lips",
       "https://raw.githubusercontent.com/Star-Clouds/CenterFace/"
       "b82ec0c4844e89fd5a0305986aed9bdf33c72585/models/onnx/centerface_bnmerged.onnx"},
  };
  return models;
}

const ModelSpec *ModelStore::spec(const std::string &id) {
  for (const auto &m : known())
    if (m.id == id)
      return &m;
  return nullptr;
}

fs::path ModelStore::hubCache() {
  if (const std::string c = envOr("HF_HUB_CACHE"); !c.empty())
    return c;
  if (const std::string h = envOr("HF_HOME"); !h.empty())
    return fs::path(h) / "hub";
  const std::string xdg = envOr("XDG_CACHE_HOME");
  if (!xdg.empty())
    return fs::path(xdg) / "huggingface" / "hub";
  return fs::path(envOr("HOME", "/")) / ".cache" / "huggingface" / "hub";
}

fs::path ModelStore::ownCache() {
  const fs::path base = cacheBase();
  return base.empty() ? fs::path() : base / "tavolux" / "models";
}

std::string ModelStore::endpoint() {
  std::string e = envOr("HF_ENDPOINT", "https://huggingface.co");
  while (!e.empty() && e.back() == '/')
    e.pop_back();
  return e;
}

std::string ModelStore::source(const ModelSpec &spec) {
  if (!spec.url.empty())
    return spec.url;
  return endpoint() + "/" + spec.repo + "/resolve/" + spec.revision + "/" + spec.file;
}

fs::path ModelStore::destination(const ModelSpec &spec) {
  return spec.url.empty() ? snapshotPath(spec) : ownPath(spec);
}

fs::path ModelStore::keptIn(const ModelSpec &spec) {
  return spec.url.empty() ? hubCache() : ownPath(spec).parent_path();
}

bool ModelStore::offline() {
  return g_offline || envTrue("HF_HUB_OFFLINE");
}
void ModelStore::setDownloadsCancelled(bool cancelled) {
  g_cancelled = cancelled;
}
void ModelStore::setOffline(bool offline) {
  g_offline = offline;
}

std::vector<fs::path> ModelStore::userFolders() {
  std::vector<fs::path> out;
  if (const std::string env = envOr("TAVOLUX_MODEL_PATH"); !env.empty())
    for (std::string_view dir : strUt_splitList(env, ':'))
      out.emplace_back(dir);
  std::lock_guard lock(g_folderMutex);
  if (!g_userFolder.empty())
    out.push_back(g_userFolder);
  return out;
}

void ModelStore::setUserFolder(const fs::path &folder) {
  std::lock_guard lock(g_folderMutex);
  g_userFolder = folder;
}

std::vector<std::string> ModelStore::folderProblems() {
  std::vector<std::string> out;
  const std::vector<fs::path> folders = userFolders();
  std::size_t fromEnv = 0;
  if (const std::string env = envOr("TAVOLUX_MODEL_PATH"); !env.empty())
    fromEnv = strUt_splitList(env, ':').size();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path &dir = folders[i];
    const std::string named =
        "the model folder " + dir.string() +
        (i < fromEnv ? " (in TAVOLUX_MODEL_PATH)" : " (in the application's settings)");
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
      out.push_back(named + (errno == ENOENT
                                 ? " does not exist"
                                 : std::string(" cannot be read: ") + std::strerror(errno)));
    else if (!S_ISDIR(st.st_mode))
      out.push_back(named + " is not a folder");
    else if (::access(dir.c_str(), R_OK | X_OK) != 0)
      out.push_back(named + " cannot be read: " + std::strerror(errno));
  }
  return out;
}

void ModelStore::sweepTemporaries() {
  for (const ModelSpec &spec : known()) {
    const fs::path work = workFolder(spec);
    removeStaleTemporaries(work, kMarker);
    removeStaleLocks(work);
    if (spec.url.empty())
      removeStaleTemporaries(snapshotPath(spec).parent_path(), kMarker); // a link being made
  }
}

void ModelStore::withhold(const std::string &id) {
  if (withheld(id))
    return;
  std::string list = envOr(kWithheldVariable);
  list += (list.empty() ? "" : ",") + id;
  ::setenv(kWithheldVariable, list.c_str(), 1);
}

bool ModelStore::withheld(const std::string &id) {
  for (std::string_view one : strUt_splitList(envOr(kWithheldVariable), ','))
    if (one == id)
      return true;
  return false;
}

std::string ModelStore::sha256Of(const fs::path &file) {
  return hashFile(file);
}

bool ModelStore::soundStructure(const fs::path &file, std::string *why) {
  const std::string ext = file.extension().string();
  if (ext != ".safetensors" && ext != ".onnx")
    return true;
  const int fd = openRegularFile(file);
  std::string problem;
  struct stat st {};
  bool ok = false;
  if (fd < 0 || ::fstat(fd, &st) != 0)
    problem = "cannot be read";
  else if (ext == ".safetensors")
    ok = soundSafetensors(fd, std::uint64_t(st.st_size), problem);
  else
    ok = soundOnnx(fd, std::uint64_t(st.st_size), problem);
  if (fd >= 0)
    ::close(fd);
  if (!ok && why)
    *why = problem;
  return ok;
}

bool ModelStore::verify(const ModelSpec &spec, const fs::path &file, std::string *why) {
  auto fail = [why](std::string text) {
    if (why)
      *why = std::move(text);
    return false;
  };
  struct stat st {};
  if (!statOfRegular(file, st))
    return fail("cannot be read");
  if (std::uint64_t(st.st_size) != spec.size)
    return fail(std::to_string(st.st_size) + " bytes, not the model's " +
                std::to_string(spec.size));
  const fs::path mark = markPath(spec, file);
  if (!mark.empty()) {
    const int mfd = openRegularFile(mark);
    if (mfd >= 0) {
      char text[256];
      const ssize_t n = ::read(mfd, text, sizeof text);
      struct stat ms {};
      const bool dated = ::fstat(mfd, &ms) == 0;
      ::close(mfd);
      if (n > 0 && std::string(text, size_t(n)) == identityOf(st) + "\n") {
        // The mark vouches for the bytes as they were; what is cheap to check is checked
        // again, for a file changed in place with its time put back.
        if (std::string structure; !soundStructure(file, &structure)) {
          std::error_code ec;
          fs::remove(mark, ec);
          return fail(structure);
        }
        const auto hashedAt = std::chrono::system_clock::from_time_t(ms.st_mtim.tv_sec);
        if (!dated || std::chrono::system_clock::now() - hashedAt > kRehashAge)
          rehashLater(spec, file, mark);
        return true;
      }
    }
  }
  if (sha256Of(file) != spec.sha256)
    return fail("its checksum is not the model's");
  remember(spec, file, st);
  return true;
}

void ModelStore::waitForBackgroundChecks() {
  rehashes().joinAll();
  std::lock_guard lock(rehashes().mutex);
  rehashes().begun.clear();
}

ModelStore::Found ModelStore::locate(const ModelSpec &spec) {
  static std::once_flag swept;
  std::call_once(swept, [] { sweepTemporaries(); });
  Found found;
  // A path that is there but is no model file; "damaged" when it is a file that fails.
  auto refuse = [&found](const fs::path &p, const std::string &why, bool regular) {
    found.problem = p.string() + (regular ? " is damaged (" + why + ")" : " is not a regular file");
  };
  auto check = [&](const fs::path &p) {
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (ec || !fs::exists(status))
      return false;
    std::string why;
    if (fs::is_regular_file(status) && verify(spec, p, &why))
      return true;
    refuse(p, why, fs::is_regular_file(status));
    return false;
  };
  for (const auto &dir : userFolders())
    for (const fs::path &p : {dir / spec.repo / spec.file, dir / repoName(spec) / spec.file})
      if (check(p))
        return {p, "folder", {}};
  const fs::path kept = destination(spec);
  if (!kept.empty() && check(kept))
    return {kept, "cache", {}};
  if (found.problem.empty())
    found.problem = "not in " + (spec.url.empty() ? hubCache() : kept.parent_path()).string();
  return found;
}

ModelStore::Found ModelStore::fetch(const ModelSpec &spec, const Progress &progress,
                                    const Notice &notice) {
  Found found;
  if (offline()) {
    found.problem = "offline (HF_HUB_OFFLINE or --offline): not downloaded";
    return found;
  }
  if (g_cancelled) {
    found.problem = "downloads are cancelled";
    return found;
  }
  const fs::path dest = destination(spec);
  if (dest.empty()) {
    found.problem = "no cache folder: neither XDG_CACHE_HOME nor HOME is set";
    return found;
  }
  const fs::path work = workFolder(spec);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) {
    found.problem = "cannot create " + work.string() + ": " + ec.message();
    return found;
  }
  const std::string url = source(spec);
  // One download of a model at a time, across processes: a second one waits for the first
  // and takes its file.
  FetchLock lock(work / ((spec.url.empty() ? spec.sha256 : spec.file) + ".lock"));
  bool waited = false;
  if (!lock.acquire(notice, found.problem, waited))
    return found;
  if (waited && fs::exists(dest, ec) && verify(spec, dest))
    return {dest, "cache", {}};
  removeStaleTemporaries(work, kMarker);
  std::random_device rd;
  const fs::path tmp =
      work / ((spec.url.empty() ? spec.sha256 : spec.file) + kMarker + std::to_string(::getpid()) +
              "-" + std::to_string(rd()) + ".incomplete");
  Transfer t;
  t.expected = spec.size;
  t.progress = &progress;
  t.limits = limits();
  t.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (t.fd < 0) {
    found.problem = "cannot write " + tmp.string() + ": " + std::strerror(errno);
    return found;
  }
  curlOnce();
  CURL *curl = curl_easy_init();
  curl_slist *headers = nullptr;
  // Sent to the hub's own host only, never with an address of another host: curl drops it
  // when a redirect leaves that host.
  if (const std::string token = envOr("HF_TOKEN"); !token.empty() && spec.url.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   long(std::max(1000.0, 1000 * t.limits.stallSeconds)));
  // The waits and the pace are measured in onProgress, which curl calls at least once a
  // second whether data comes or not.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tavolux");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  const bool synced = ::fsync(t.fd) == 0;
  ::close(t.fd);

  const std::string who = spec.url.empty() ? "the hub" : "the server";
  if (t.tooLong)
    found.problem = who + " sent more than the model's " + std::to_string(spec.size) + " bytes";
  else if (t.writeFailed || !synced)
    found.problem = "cannot write " + tmp.string() + ": disk full or not writable";
  else if (rc == CURLE_HTTP_RETURNED_ERROR)
    found.problem = httpProblem(spec, status);
  else if (rc == CURLE_TOO_MANY_REDIRECTS)
    found.problem = who + " redirected too many times";
  else if (rc == CURLE_ABORTED_BY_CALLBACK && !t.stopped.empty())
    found.problem = t.stopped;
  else if (rc == CURLE_PARTIAL_FILE)
    found.problem = "the download ended after " + std::to_string(t.written) + " of " +
                    std::to_string(spec.size) + " bytes";
  else if (rc == CURLE_OPERATION_TIMEDOUT)
    found.problem = "no connection within " + seconds(t.limits.stallSeconds);
  else if (rc != CURLE_OK)
    found.problem = std::string("download failed: ") + (*error ? error : curl_easy_strerror(rc));
  else if (t.written != spec.size)
    found.problem = "the download ended after " + std::to_string(t.written) + " of " +
                    std::to_string(spec.size) + " bytes";
  else if (t.hash.result().toHex().toStdString() != spec.sha256)
    found.problem = "the downloaded file's checksum is not the model's";
  if (!found.problem.empty()) {
    fs::remove(tmp, ec);
    found.problem += " (" + url + ")";
    return found;
  }
  if (!spec.url.empty()) {
    // Our own folder holds the file itself.
    fs::rename(tmp, dest, ec);
    if (ec) {
      fs::remove(tmp, ec);
      found.problem = "cannot store the model in " + work.string() + ": " + ec.message();
      return found;
    }
  } else {
    const fs::path blob = work / spec.sha256;
    fs::rename(tmp, blob, ec);
    if (ec) {
      fs::remove(tmp, ec);
      found.problem = "cannot store the model in " + work.string();
      return found;
    }
    // The snapshot entry points at the blob, as the hub's client lays it out; a link made
    // beside it and renamed over it, so that a reader never sees a half-made entry.
    fs::create_directories(dest.parent_path(), ec);
    fs::path target = fs::path("..") / ".." / "blobs" / spec.sha256;
    // One more step up for each folder inside the snapshot that the file lies in.
    for (const fs::path inside = fs::path(spec.file).parent_path(); const auto &part : inside)
      if (!part.empty())
        target = fs::path("..") / target;
    const fs::path link =
        dest.string() + kMarker + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".link";
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    if (!ec)
      fs::rename(link, dest, ec);
    if (ec) {
      fs::remove(link, ec);
      found.problem = "cannot link " + dest.string() + " to its blob";
      return found;
    }
  }
  // Checked as it arrived; the rename kept the file's identity, so the mark holds for it.
  struct stat st {};
  if (!statOfRegular(dest, st) || std::uint64_t(st.st_size) != spec.size) {
    found.problem = dest.string() + " does not read back as the model";
    return found;
  }
  remember(spec, dest, st);
  return {dest, "download", {}};
}

ModelStore::Found ModelStore::obtain(const ModelSpec &spec, bool allowDownload,
                                     const Progress &progress, const Notice &notice) {
  Found found = locate(spec);
  if (found.ok())
    return found;
  std::error_code ec;
  const fs::path kept = destination(spec);
  const bool damaged = !kept.empty() && fs::exists(fs::symlink_status(kept, ec));
  if (!allowDownload || offline()) {
    if (offline())
      found.problem += "; offline, so not downloaded";
    return found;
  }
  if (damaged) {
    // Fetched again once; what fails again is reported and left out.
    const fs::path blob = fs::weakly_canonical(kept, ec);
    fs::remove(kept, ec);
    if (spec.url.empty() && !blob.empty() && blob.parent_path().filename() == "blobs")
      fs::remove(blob, ec);
  }
  const Found fetched = fetch(spec, progress, notice);
  if (!fetched.ok() && damaged)
    return {{}, {}, found.problem + "; fetched again: " + fetched.problem};
  return fetched;
}

} // namespace qvvision
