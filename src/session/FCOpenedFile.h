// SPDX-License-Identifier: Apache-2.0
// One file that the intake received, opened once: made when the path arrives (the open
// dialog, a drop, Open With, the command line, a batch or a batch's next file) and read by
// everything that needs the file from then on. It holds, each as something its readers wait
// on, the path and its stamp, the header, the reduced copy that the analysis reads, the whole
// decode that the panels and the export need, and the regions when they are found ahead.
//
// Each product is made once, by whoever asks first: the file's own reader thread, which works
// ahead in that order for as much as the needs say, or a reader that cannot wait for it. A
// cancelled file stops working ahead; what a reader still asks for is made for that reader.
// This is the one place in the session that opens an image file; why a file is no image is
// what its own header or decode said, never a second reading.
//
// Whether the work done ahead is still good is decided once, when the file is taken for its
// run (take): a file changed on disk since it was read is opened again, once.
#pragma once

#include "kits/common/FileUtils.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVSemanticRect.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FCOpenedFile;
using FCOpenedFilePtr = std::shared_ptr<FCOpenedFile>;

class FCOpenedFile {
public:
  using AnalysisFunction = std::function<std::vector<QVSemanticRect>(
      const QVImage &image, bool includePets, bool includeEyes, bool includeLips, bool scoreFaces)>;

  // The analysis run ahead, with the choices it was asked with. Its faces are scored from the
  // whole decode once that is there.
  struct Analysis {
    AnalysisFunction function;
    bool includePets = false;
    bool includeEyes = false;
    bool includeLips = false;
  };

  // How far the reader works ahead, after the header.
  struct Needs {
    // The reduced copy: always, or only when it decodes straight from the file (JPEG, WebP),
    // so that a batch's next file never holds a second whole image meanwhile.
    bool analysisCopy = true;
    bool analysisCopyOnlyWhenReducedOnLoad = false;
    // The whole decode, beside the analysis.
    bool wholeImage = false;
    std::optional<Analysis> analysis;
  };

  // Starts reading url on a thread of its own (here and now when no thread can be had).
  static FCOpenedFilePtr open(const fs::path &url, Needs needs);
  // The file a run works on: ahead when it is of url and the file is unchanged since ahead
  // read it; otherwise ahead stops and url is opened anew with needs.
  static FCOpenedFilePtr take(const FCOpenedFilePtr &ahead, const fs::path &url, Needs needs);

  ~FCOpenedFile();
  FCOpenedFile(const FCOpenedFile &) = delete;
  FCOpenedFile &operator=(const FCOpenedFile &) = delete;

  const fs::path &url() const;

  // The image with its header read; null when the file gives none (problem says why).
  QVImagePtr header() const;
  // Whether the reduced copy decodes (the image keeps it for the analysis). False for no image.
  bool analysisCopy() const;
  // Starts the whole decode on a thread of its own when nobody has yet.
  void beginWholeImage() const;
  // Whether the whole image decodes; waits for it (decoding it here when nobody has begun).
  bool wholeImage() const;
  // The regions found ahead, when the file was analysed ahead with these choices (waited for;
  // rethrows what the analysis threw); none otherwise.
  std::optional<std::vector<QVSemanticRect>> regionsFoundAhead(bool includePets, bool includeEyes,
                                                               bool includeLips) const;

  // Why the file is no image ("unreadable: ...", "not an image: ...", "too large: ..."), as the
  // header or the decode that failed said; empty while nothing failed.
  std::string problem() const;
  // The problem of the latest file of url that failed, while the file is unchanged since: what
  // a refusal reports without reading the file again.
  static std::optional<std::string> knownProblem(const fs::path &url);

  // Stops working ahead: nothing more is begun unless a reader asks for it. Never waits.
  void cancel();
  bool cancelled() const;
  // Blocks until the reader's and the whole decode's threads have ended.
  void waitUntilIdle() const;

  struct State;

private:
  explicit FCOpenedFile(std::shared_ptr<State> state);
  std::shared_ptr<State> state_; // shared with the threads that work on the file
};
