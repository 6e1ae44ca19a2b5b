// SPDX-License-Identifier: Apache-2.0
// Small files made by the session tests themselves: photos written with the imaging kit's
// own writers, and the broken files that a batch or the command line must survive.
#pragma once

#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "kits/common/QVProcessState.h"
#include "kits/image/QVImageHelper.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"
#include "support/ImageBytes.h"

#include <QCoreApplication>
#include <QRectF>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sessionfx {

namespace fs = std::filesystem;

// A w x h JPEG with a bright square on a dark ground, so that crops have something to find.
inline void writeJpeg(const fs::path &path, int w, int h) {
  QVPixelBuffer px;
  px.width = w;
  px.height = h;
  px.bands = 3;
  px.data.resize(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2;
      std::uint8_t *p = &px.data[(std::size_t(y) * w + x) * 3];
      p[0] = inside ? 240 : std::uint8_t(x % 64);
      p[1] = inside ? 220 : std::uint8_t(y % 64);
      p[2] = 40;
    }
  QVImageHelper::saveToJpeg(QVImage::fromPixels(px), 0.9, path);
}

inline std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

using TestEnv::crc32;

// A PNG whose sound header claims width x height pixels, followed by a few bytes of data.
inline void writePngHeader(const fs::path &path, std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string ihdr =
      std::string("IHDR") + be32(width) + be32(height) + std::string{8, 2, 0, 0, 0}; // 8-bit RGB
  const std::string chunk = be32(13) + ihdr + be32(crc32(ihdr));
  const std::string idat =
      std::string("IDAT") + std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  const std::string data = be32(9) + idat + be32(crc32(idat));
  const std::string iend = be32(0) + std::string("IEND") + be32(crc32("IEND"));
  writeFile(path, std::string("\x89PNG\r\n\x1a\n", 8) + chunk + data + iend);
}

// The first bytes of a sound JPEG, cut off in the middle of its data.
inline void writeTruncatedJpeg(const fs::path &path, const fs::path &from) {
  const std::string bytes = readFile(from);
  writeFile(path, bytes.substr(0, bytes.size() / 2));
}

inline std::vector<fs::path> filesIn(const fs::path &folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->is_regular_file())
      out.push_back(it->path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Counts posts of the notification keywords from the first time a case asks for one (tests
// read differences). The counters and their observations end with the case.
inline std::atomic<int> &posts(const std::string &keyword) {
  struct Counter {
    std::atomic<int> count{0};
    QVNotify::Subscription counting;
  };
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<Counter>> counters;
  static const bool clearedAfterEachCase =
      qvProcessState::registerReset(qvProcessState::Layer::session, [] {
        std::lock_guard<std::mutex> lock(m);
        counters.clear();
      });
  (void)clearedAfterEachCase;
  std::lock_guard<std::mutex> lock(m);
  auto &slot = counters[keyword];
  if (!slot) {
    slot = std::make_unique<Counter>();
    std::atomic<int> *count = &slot->count;
    slot->counting = QVNotify::Subscription(keyword, [count] { ++*count; });
  }
  return slot->count;
}

// The file of the session that was current at each post of a keyword ("" when none was), so a
// test sees what an observer of the keyword finds; recorded from the first time a case asks, and
// ended with the case (tests read what was added after they started).
inline std::vector<std::string> currentAtPosts(const std::string &keyword) {
  struct Recorder {
    std::vector<std::string> files; // under the mutex below
    QVNotify::Subscription recording;
  };
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<Recorder>> recorders;
  static const bool clearedAfterEachCase =
      qvProcessState::registerReset(qvProcessState::Layer::session, [] {
        std::map<std::string, std::unique_ptr<Recorder>> ending;
        {
          std::lock_guard<std::mutex> lock(m);
          ending.swap(recorders);
        }
        // Ended outside the lock: a post running now takes it.
      });
  (void)clearedAfterEachCase;
  std::lock_guard<std::mutex> lock(m);
  auto &slot = recorders[keyword];
  if (!slot) {
    slot = std::make_unique<Recorder>();
    std::vector<std::string> *files = &slot->files;
    slot->recording = QVNotify::Subscription(keyword, [files] {
      const FCSessionPtr current = FCSession::current();
      std::lock_guard<std::mutex> lock(m);
      files->push_back(current ? current->sourceImageURL.string() : std::string());
    });
  }
  return slot->files;
}

// The intake's host, headless: records every call of the workflow, in order, as one line each.
class RecordingHost : public FCIntakeHost {
public:
  void showProgress(const std::string &windowTitle, const std::string &title,
                    const std::string &status, std::function<void()> appeared) override {
    add("show " + windowTitle + " | " + title + " | " + status);
    // The sheet reports itself shown from the main loop, as a window does.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [appeared] { appeared(); }, Qt::QueuedConnection);
  }
  void setProgressStatus(const std::string &status) override { add("status " + status); }
  void hideProgress() override { add("hide"); }
  void updateFileTags(const std::optional<fs::path> &url) override {
    add("tags " + (url ? url->filename().string() : std::string("none")));
  }
  void hideOverlay() override { add("hideOverlay"); }
  void bringToForeground() override { add("foreground"); }
  void startDragAnimation() override { add("startDrag"); }
  void stopDragAnimation() override { add("stopDrag"); }
  void showSourceImage() override { add("showSourceImage"); }
  void updateSourceImageRect() override { add("updateSourceImageRect"); }
  void showMessage(const std::string &message) override { add("message " + message); }
  void offerCancel(std::function<void()> cancel) override {
    add("offerCancel");
    std::lock_guard<std::mutex> lock(m);
    cancel_ = std::move(cancel);
  }
  // What the sheet's Cancel button would do.
  void pressCancel() {
    std::function<void()> cancel;
    {
      std::lock_guard<std::mutex> lock(m);
      cancel = cancel_;
    }
    if (cancel)
      cancel();
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(m);
    return calls_;
  }
  std::vector<std::string> callsStartingWith(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &c : calls())
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    return out;
  }
  bool has(const std::string &call) {
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

private:
  void add(const std::string &call) {
    std::lock_guard<std::mutex> lock(m);
    calls_.push_back(call);
  }
  std::mutex m;
  std::vector<std::string> calls_;
  std::function<void()> cancel_;
};

} // namespace sessionfx
