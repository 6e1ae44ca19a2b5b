// SPDX-License-Identifier: Apache-2.0
// The asynchronous image loader: loads a file on a worker thread (reading the file itself,
// never a cache) and calls the completion exactly once, on that worker thread, with the image
// or null. Never routed through the main thread, which may be the one waiting.
#pragma once

#include "kits/image/QVImage.h"

#include <filesystem>
#include <functional>

class QVImageLoader {
public:
  static void load(const std::filesystem::path &path,
                   std::function<void(QVImagePtr image)> completion);
};
