// SPDX-License-Identifier: Apache-2.0
// The imaging kit keeps why a file gives no image; this only words the answer for a file that
// the kit refused, so the checks (first-bytes sniffing, limits, loaders) live in one place.
#include "session/FCImageCheck.h"

#include "kits/image/QVImage.h"

std::string fcImageCheck_whyNotAnImage(const std::filesystem::path &path) {
  const QVImageProblem problem = QVImage::check(path);
  // Sound now: it changed since the kit refused it, or failed for a passing reason.
  return problem ? problem.reason : "not an image: truncated or corrupt data";
}
