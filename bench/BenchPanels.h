// SPDX-License-Identifier: Apache-2.0
// The main window's two image panels, source and preview, at the window's usual sizes and
// shown (offscreen), for the benchmarks of opening and dragging.
#pragma once

#include "ui/FCSourceImageVC.h"
#include "ui/views/FCCroppedImageVC.h"

namespace bench {

struct Panels {
  Panels() {
    source.resize(820, 700);
    source.show();
    preview.resize(620, 620);
    preview.show();
  }
  FCSourceImageVC source;
  FCCroppedImageVC preview;
};

} // namespace bench
