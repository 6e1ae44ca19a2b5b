// SPDX-License-Identifier: Apache-2.0
// The asynchronous image loader: a detached worker thread opens the file and decodes it whole,
// so that a file which opens but does not decode (truncated, corrupt) yields no image.
#include "kits/image/QVImageLoader.h"

#include <cstdio>
#include <exception>
#include <thread>

void QVImageLoader::load(const std::filesystem::path &path,
                         std::function<void(QVImagePtr image)> completion) {
  std::thread([path, completion = std::move(completion)] {
    // An exception leaving a thread's entry ends the process: everything is caught here, and
    // the caller, who may be waiting for the completion, always gets it once.
    bool completed = false;
    auto complete = [&](QVImagePtr image) {
      if (completed || !completion)
        return;
      completed = true;
      completion(std::move(image));
    };
    try {
      QVImagePtr image = QVImage::open(path, true);
      if (image && !image->decode())
        image.reset();
      complete(std::move(image));
    } catch (const std::exception &e) {
      std::fprintf(stderr, "QVImageLoader: %s: %s\n", path.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "QVImageLoader: %s: unknown failure\n", path.c_str());
    }
    if (!completed) {
      try {
        complete(nullptr);
      } catch (...) {
        std::fprintf(stderr, "QVImageLoader: %s: the completion failed\n", path.c_str());
      }
    }
  }).detach();
}
