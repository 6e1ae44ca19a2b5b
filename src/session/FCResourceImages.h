// SPDX-License-Identifier: Apache-2.0
// The application's own images that the engine needs without any widget code: today the
// drag-here picture "FC_DragHereImage_00000", on which the targets stand before the first
// image is opened.
#pragma once

#include "kits/image/QVImage.h"

#include <string>

class FCResourceImages {
public:
  // The encoded (PNG) bytes of the named image; empty when there is no such image.
  static std::string getImageData(const std::string &name);
  // The named image; null when there is none.
  static QVImagePtr getImage(const std::string &name);
};
