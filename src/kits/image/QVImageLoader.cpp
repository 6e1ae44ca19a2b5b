// The asynchronous image loader: a detached worker thread opens the file and decodes it whole,
// so that a file which opens but does not decode (truncated, corrupt) yields no image.
#include "kits/image/QVImageLoader.h"

#include <thread>

void QVImageLoader::load(const std::filesystem::path &path,
                         std::function<void(QVImagePtr image)> completion) {
  std::thread([path, completion = std::move(completion)] {
    QVImagePtr image = QVImage::open(path, true);
    if (image && !image->decode())
      image.reset();
    if (completion)
      completion(std::move(image));
  }).detach();
}
