// SPDX-License-Identifier: Apache-2.0
#include "kits/vision/QVModelStore.h"

#include "kits/common/StrUtils.h"

#include <QCryptographicHash>
#include <QSettings>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace qvvision {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_offline{false};
std::atomic<bool> g_cancelled{false};
std::mutex g_folderMutex;
fs::path g_userFolder;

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

// Our own cache folder, for the marks of files already checked.
fs::path verifiedFolder() {
  const std::string xdg = envOr("XDG_CACHE_HOME");
  fs::path base;
  if (!xdg.empty() && xdg[0] == '/')
    base = xdg;
  else if (const std::string home = envOr("HOME"); !home.empty())
    base = fs::path(home) / ".cache";
  else
    return {};
  return base / "tavolux" / "verified";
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

std::string httpProblem(long status) {
  if (status == 401 || status == 403)
    return "the hub refused access (HTTP " + std::to_string(status) +
           "; a token in HF_TOKEN may be needed)";
  if (status == 404)
    return "the hub has no such file (HTTP 404)";
  return "the hub answered HTTP " + std::to_string(status);
}

struct Transfer {
  int fd = -1;
  std::uint64_t written = 0, expected = 0;
  bool tooLong = false, writeFailed = false;
  const ModelStore::Progress *progress = nullptr;
  // Hashed as it arrives, so that the file is not read again to check it.
  QCryptographicHash hash{QCryptographicHash::Sha256};
};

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
  return n;
}

int onProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  if (g_cancelled)
    return 1; // ends the transfer
  auto *t = static_cast<Transfer *>(user);
  if (t->progress && *t->progress)
    (*t->progress)(std::uint64_t(now), total > 0 ? std::uint64_t(total) : t->expected);
  return 0;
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

std::string ModelStore::endpoint() {
  std::string e = envOr("HF_ENDPOINT", "https://huggingface.co");
  while (!e.empty() && e.back() == '/')
    e.pop_back();
  return e;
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

std::string ModelStore::sha256Of(const fs::path &file) {
  const int fd = openRegularFile(file);
  if (fd < 0)
    return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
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

bool ModelStore::verify(const ModelSpec &spec, const fs::path &file) {
  struct stat st {};
  if (!statOfRegular(file, st) || std::uint64_t(st.st_size) != spec.size)
    return false;
  const fs::path mark = markPath(spec, file);
  if (!mark.empty()) {
    const int mfd = openRegularFile(mark);
    if (mfd >= 0) {
      char text[256];
      const ssize_t n = ::read(mfd, text, sizeof text);
      ::close(mfd);
      if (n > 0 && std::string(text, size_t(n)) == identityOf(st) + "\n")
        return true;
    }
  }
  if (sha256Of(file) != spec.sha256)
    return false;
  remember(spec, file, st);
  return true;
}

ModelStore::Found ModelStore::locate(const ModelSpec &spec) {
  Found found;
  const std::string name = spec.repo.substr(spec.repo.find('/') + 1);
  for (const auto &dir : userFolders()) {
    for (const fs::path &p : {dir / spec.repo / spec.file, dir / name / spec.file}) {
      std::error_code ec;
      if (!fs::exists(p, ec))
        continue;
      if (verify(spec, p))
        return {p, "folder", {}};
      found.problem = p.string() + " is not the expected file (size or checksum differs)";
    }
  }
  const fs::path cached = snapshotPath(spec);
  std::error_code ec;
  if (fs::exists(cached, ec)) {
    if (verify(spec, cached))
      return {cached, "cache", {}};
    found.problem = cached.string() + " is damaged (size or checksum differs)";
  } else if (found.problem.empty()) {
    found.problem = "not in " + hubCache().string();
  }
  return found;
}

ModelStore::Found ModelStore::fetch(const ModelSpec &spec, const Progress &progress) {
  Found found;
  if (offline()) {
    found.problem = "offline (HF_HUB_OFFLINE or --offline): not downloaded";
    return found;
  }
  if (g_cancelled) {
    found.problem = "downloads are cancelled";
    return found;
  }
  const fs::path blobs = repoFolder(spec) / "blobs";
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (ec) {
    found.problem = "cannot create " + blobs.string() + ": " + ec.message();
    return found;
  }
  const std::string marker = ".tavolux-";
  removeStaleTemporaries(blobs, marker);
  std::random_device rd;
  const fs::path tmp = blobs / (spec.sha256 + marker + std::to_string(::getpid()) + "-" +
                                std::to_string(rd()) + ".incomplete");
  Transfer t;
  t.expected = spec.size;
  t.progress = &progress;
  t.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (t.fd < 0) {
    found.problem = "cannot write " + tmp.string() + ": " + std::strerror(errno);
    return found;
  }
  curlOnce();
  const std::string url =
      endpoint() + "/" + spec.repo + "/resolve/" + spec.revision + "/" + spec.file;
  CURL *curl = curl_easy_init();
  curl_slist *headers = nullptr;
  // Sent to the hub's own host only: curl drops it when a redirect leaves that host.
  if (const std::string token = envOr("HF_TOKEN"); !token.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  long stall = 10; // the hub client's default read time-out
  if (const std::string s = envOr("HF_HUB_DOWNLOAD_TIMEOUT"); !s.empty())
    std::from_chars(s.data(), s.data() + s.size(), stall);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::max(1L, stall));
  // A connection that stalls ends the download, never hangs it: curl averages the speed over
  // the last few seconds, so a trickle after a burst still counts as a stall.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, stall));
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

  if (t.tooLong)
    found.problem = "the hub sent more than the model's " + std::to_string(spec.size) + " bytes";
  else if (t.writeFailed || !synced)
    found.problem = "cannot write " + tmp.string() + ": disk full or not writable";
  else if (rc == CURLE_HTTP_RETURNED_ERROR)
    found.problem = httpProblem(status);
  else if (rc == CURLE_TOO_MANY_REDIRECTS)
    found.problem = "the hub redirected too many times";
  else if (rc == CURLE_ABORTED_BY_CALLBACK)
    found.problem = "the download was cancelled";
  else if (rc == CURLE_PARTIAL_FILE)
    found.problem = "the download ended after " + std::to_string(t.written) + " of " +
                    std::to_string(spec.size) + " bytes";
  else if (rc == CURLE_OPERATION_TIMEDOUT)
    found.problem = "the download stalled (no data for " + std::to_string(stall) + " s)";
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
  const fs::path blob = blobs / spec.sha256;
  fs::rename(tmp, blob, ec);
  if (ec) {
    fs::remove(tmp, ec);
    found.problem = "cannot store the model in " + blobs.string();
    return found;
  }
  // The snapshot entry points at the blob, as the hub's client lays it out; a link made
  // beside it and renamed over it, so that a reader never sees a half-made entry.
  const fs::path snap = snapshotPath(spec);
  fs::create_directories(snap.parent_path(), ec);
  fs::path target = fs::path("..") / ".." / "blobs" / spec.sha256;
  // One more step up for each folder inside the snapshot that the file lies in.
  for (const fs::path inside = fs::path(spec.file).parent_path(); const auto &part : inside)
    if (!part.empty())
      target = fs::path("..") / target;
  const fs::path link =
      snap.string() + marker + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".link";
  fs::remove(link, ec);
  fs::create_symlink(target, link, ec);
  if (!ec)
    fs::rename(link, snap, ec);
  if (ec) {
    fs::remove(link, ec);
    found.problem = "cannot link " + snap.string() + " to its blob";
    return found;
  }
  // Checked as it arrived; the rename kept the file's identity, so the mark holds for it.
  struct stat st {};
  if (!statOfRegular(snap, st) || std::uint64_t(st.st_size) != spec.size) {
    found.problem = snap.string() + " does not read back as the model";
    return found;
  }
  remember(spec, snap, st);
  return {snap, "download", {}};
}

ModelStore::Found ModelStore::obtain(const ModelSpec &spec, bool allowDownload,
                                     const Progress &progress) {
  Found found = locate(spec);
  if (found.ok())
    return found;
  std::error_code ec;
  const fs::path cached = snapshotPath(spec);
  const bool damaged = fs::exists(cached, ec);
  if (!allowDownload || offline()) {
    if (offline())
      found.problem += "; offline, so not downloaded";
    return found;
  }
  if (damaged) {
    // Fetched again once; what fails again is reported and left out.
    const fs::path blob = fs::weakly_canonical(cached, ec);
    fs::remove(cached, ec);
    if (!blob.empty() && blob.parent_path().filename() == "blobs")
      fs::remove(blob, ec);
  }
  return fetch(spec, progress);
}

} // namespace qvvision
