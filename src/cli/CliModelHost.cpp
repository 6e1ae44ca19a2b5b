// SPDX-License-Identifier: Apache-2.0
#include "cli/CliModelHost.h"

#include "kits/vision/QVThreadBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using qvvision::Detection;
using qvvision::FaceDetection;
using qvvision::LearnedHost;
using qvvision::Models;

namespace {

constexpr std::uint32_t kMagic = 0x54564d48; // "TVMH"
enum Kind : std::uint32_t { hello = 1, detect = 2, models = 3, found = 4, failed = 5 };
enum Has : std::uint32_t { hasFaces = 1, hasObjects = 2, hasHeads = 4 };

struct Header {
  std::uint32_t magic = kMagic;
  std::uint32_t kind = 0;
  // detect: the picture's size; models: Has bits; found: the counts; failed: the text's length.
  std::uint32_t a = 0, b = 0;
  float minScore = 0;
  std::uint32_t heads = 0; // detect: 1 when the animals' heads are asked
};

// The analysis copies are at most 1024 pixels on a side; anything far larger is no worker's.
constexpr std::uint32_t kMaxSide = 8192;
constexpr std::size_t kMaxPixels = std::size_t(1) << 26;
constexpr std::uint32_t kMaxRecords = 100000;
constexpr std::size_t kMaxText = 1 << 16;
// The head model's map has a cell per 14 pixels of a copy about 336 pixels on its longer side.
constexpr std::uint32_t kMaxMapSide = 1024;

// Photos analysed at a time, their layers sharing the machine's cores. Each holds about 200 MB
// of activations on a 1024-pixel copy. 60 development photos, 15 workers: 2 at a time take
// 10.3 s for 1.74 GB in all the processes, 3 take 7.1 s for 1.86 GB, 4 take 6.9 s for 2.02 GB
// (every worker with its own models: 4.4 s for 7.5 GB).
constexpr std::ptrdiff_t kConcurrentDetections = 3;

// Sends or receives size bytes whole, through interruptions; false when the peer is gone.
template <typename Byte, typename Step> bool transferAll(Byte *p, std::size_t size, Step step) {
  while (size > 0) {
    const ssize_t n = step(p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

bool writeAll(int fd, const void *data, std::size_t size) {
  return transferAll(static_cast<const char *>(data), size,
                     [fd](const char *p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

bool readAll(int fd, void *data, std::size_t size) {
  return transferAll(static_cast<char *>(data), size,
                     [fd](char *p, std::size_t n) { return ::recv(fd, p, n, 0); });
}

bool readHeader(int fd, Header &h) {
  return readAll(fd, &h, sizeof h) && h.magic == kMagic;
}

// Faces and objects as plain numbers: x, y, width, height, score, then ten landmark
// coordinates, or the label.
constexpr std::size_t kFaceValues = 15, kObjectValues = 6;

std::vector<double> faceValues(const std::vector<FaceDetection> &faces) {
  std::vector<double> v;
  v.reserve(faces.size() * kFaceValues);
  for (const FaceDetection &f : faces) {
    v.insert(v.end(), {f.rect.x, f.rect.y, f.rect.width, f.rect.height, double(f.score)});
    for (const cv::Point2d &p : f.landmarks)
      v.insert(v.end(), {p.x, p.y});
  }
  return v;
}

std::vector<double> objectValues(const std::vector<Detection> &objects) {
  std::vector<double> v;
  v.reserve(objects.size() * kObjectValues);
  for (const Detection &d : objects)
    v.insert(v.end(),
             {d.rect.x, d.rect.y, d.rect.width, d.rect.height, double(d.score), double(d.label)});
  return v;
}

bool sendFailure(int fd, const std::string &why) {
  const std::string text = why.substr(0, kMaxText);
  Header h;
  h.kind = failed;
  h.a = std::uint32_t(text.size());
  return writeAll(fd, &h, sizeof h) && writeAll(fd, text.data(), text.size());
}

std::counting_semaphore<> &detections() {
  static std::counting_semaphore<> slots(kConcurrentDetections);
  return slots;
}

// The worker's end of the conversation.
class Client : public LearnedHost {
public:
  Client(int fd, std::uint32_t has) : fd_(fd), has_(has) {}
  ~Client() override { ::close(fd_); }
  bool hasFaces() const override { return has_ & Has::hasFaces; }
  bool hasObjects() const override { return has_ & Has::hasObjects; }
  bool hasHeads() const override { return has_ & Has::hasHeads; }

  Found detect(const cv::Mat &rgb, float minObjectScore, bool animalHeads) override {
    if (rgb.empty() || rgb.type() != CV_8UC3)
      return {};
    const cv::Mat pixels = rgb.isContinuous() ? rgb : rgb.clone();
    std::lock_guard lock(mutex_);
    Header h;
    h.kind = Kind::detect;
    h.a = std::uint32_t(pixels.cols);
    h.b = std::uint32_t(pixels.rows);
    h.minScore = minObjectScore;
    h.heads = animalHeads ? 1u : 0u;
    if (!writeAll(fd_, &h, sizeof h) || !writeAll(fd_, pixels.data, pixels.total() * 3))
      throw std::runtime_error("the parent's models do not answer");
    Header reply;
    if (!readHeader(fd_, reply))
      throw std::runtime_error("the parent's models do not answer");
    if (reply.kind == failed) {
      std::string why(std::min<std::size_t>(reply.a, kMaxText), '\0');
      readAll(fd_, why.data(), why.size());
      throw std::runtime_error("the parent's models failed: " + why);
    }
    if (reply.kind != found || reply.a > kMaxRecords || reply.b > kMaxRecords)
      throw std::runtime_error("the parent's models gave an unreadable answer");
    std::vector<double> faces(reply.a * kFaceValues), objects(reply.b * kObjectValues);
    if (!readAll(fd_, faces.data(), faces.size() * sizeof(double)) ||
        !readAll(fd_, objects.data(), objects.size() * sizeof(double)))
      throw std::runtime_error("the parent's models do not answer");
    Found out;
    for (std::size_t i = 0; i < reply.a; ++i) {
      const double *v = &faces[i * kFaceValues];
      FaceDetection f;
      f.rect = {v[0], v[1], v[2], v[3]};
      f.score = float(v[4]);
      for (int k = 0; k < 5; ++k)
        f.landmarks[std::size_t(k)] = {v[5 + 2 * k], v[6 + 2 * k]};
      out.faces.push_back(f);
    }
    for (std::size_t i = 0; i < reply.b; ++i) {
      const double *v = &objects[i * kObjectValues];
      out.objects.push_back({{v[0], v[1], v[2], v[3]}, int(v[5]), float(v[4])});
    }
    std::uint32_t size[2] = {0, 0};
    if (!readAll(fd_, size, sizeof size))
      throw std::runtime_error("the parent's models do not answer");
    if (size[0] > kMaxMapSide || size[1] > kMaxMapSide)
      throw std::runtime_error("the parent's models gave an unreadable answer");
    if (size[0] > 0 && size[1] > 0) {
      out.attention.create(int(size[0]), int(size[1]), CV_32F);
      if (!readAll(fd_, out.attention.data, out.attention.total() * sizeof(float)))
        throw std::runtime_error("the parent's models do not answer");
    }
    return out;
  }

private:
  std::mutex mutex_;
  const int fd_;
  const std::uint32_t has_;
};

} // namespace

CliModelHost::CliModelHost() {
  // The parent's own detections use every core it has; its workers share theirs out.
  qvvision::applyThreadBudget();
  warmUp_ = std::thread([] {
    Models::faces();
    Models::objects();
  });
}

CliModelHost::~CliModelHost() {
  {
    std::lock_guard lock(mutex_);
    for (int fd : sockets_)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread &t : threads_)
    t.join();
  warmUp_.join();
  for (int fd : sockets_)
    ::close(fd);
}

int CliModelHost::addWorker() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return -1;
  std::lock_guard lock(mutex_);
  sockets_.push_back(pair[0]);
  threads_.emplace_back([this, fd = pair[0]] { serve(fd); });
  return pair[1];
}

void CliModelHost::workerStarted(int workerEnd) {
  if (workerEnd >= 0)
    ::close(workerEnd);
}

void CliModelHost::serve(int fd) {
  Header h;
  std::vector<unsigned char> pixels;
  while (readHeader(fd, h)) {
    if (h.kind == hello) {
      Header reply;
      reply.kind = models;
      // The head model is loaded on the first cat or dog, as in one process.
      reply.a = (Models::faces() ? Has::hasFaces : 0u) |
                (Models::objects() ? Has::hasObjects : 0u) |
                (Models::headsAvailable() ? Has::hasHeads : 0u);
      if (!writeAll(fd, &reply, sizeof reply))
        return;
      continue;
    }
    if (h.kind != detect || h.a == 0 || h.b == 0 || h.a > kMaxSide || h.b > kMaxSide ||
        std::size_t(h.a) * h.b > kMaxPixels)
      return; // not a worker of this program: the conversation ends
    pixels.resize(std::size_t(h.a) * h.b * 3);
    if (!readAll(fd, pixels.data(), pixels.size()))
      return;
    const cv::Mat rgb(int(h.b), int(h.a), CV_8UC3, pixels.data());
    LearnedHost::Found found;
    try {
      detections().acquire();
      struct Release {
        ~Release() { detections().release(); }
      } release;
      found = LearnedHost::detectHere(rgb, h.minScore, h.heads != 0);
    } catch (const std::exception &e) {
      if (!sendFailure(fd, e.what()))
        return;
      continue;
    }
    const std::vector<double> faces = faceValues(found.faces);
    const std::vector<double> objects = objectValues(found.objects);
    Header reply;
    reply.kind = Kind::found;
    reply.a = std::uint32_t(found.faces.size());
    reply.b = std::uint32_t(found.objects.size());
    // The head model's map follows the objects: its rows and columns, then its cells.
    const cv::Mat map = found.attention.isContinuous() && found.attention.type() == CV_32F
                            ? found.attention
                            : cv::Mat();
    const std::uint32_t size[2] = {std::uint32_t(map.rows), std::uint32_t(map.cols)};
    if (!writeAll(fd, &reply, sizeof reply) ||
        !writeAll(fd, faces.data(), faces.size() * sizeof(double)) ||
        !writeAll(fd, objects.data(), objects.size() * sizeof(double)) ||
        !writeAll(fd, size, sizeof size) || !writeAll(fd, map.data, map.total() * sizeof(float)))
      return;
    // A large copy is not kept for the next, smaller one.
    if (pixels.capacity() > (std::size_t(4) << 20))
      std::vector<unsigned char>().swap(pixels);
  }
}

std::shared_ptr<LearnedHost> cli_connectModelHost() {
  const int fd = CliModelHost::kWorkerDescriptor;
  // Given only by a parent that hosts the models: a socket at descriptor 3.
  int type = 0;
  socklen_t length = sizeof type;
  if (::fcntl(fd, F_GETFD) < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_STREAM)
    return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Header h;
  h.kind = hello;
  Header reply;
  if (!writeAll(fd, &h, sizeof h) || !readHeader(fd, reply) || reply.kind != models) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<Client>(fd, reply.a);
}
