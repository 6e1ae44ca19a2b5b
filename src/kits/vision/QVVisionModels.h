// SPDX-License-Identifier: Apache-2.0
// The vision kit's model files and detector instances. Each model is found on a search path
// (TAVOLUX_MODEL_PATH, colon-separated, before the system folders), loaded once per process on
// first use, and handed out either shared (read-only models: the landmark model, BRISQUE) or
// as instances that one thread uses at a time (dlib's and OpenCV's detectors keep scratch
// state and are not safe for concurrent calls). Models whose own format is slow to parse are
// kept in a faster form in the user's cache folder (ModelCache).
//
// Adding a model: a Slot in State (QVVisionModels.cpp), an accessor that fills it with load(),
// and a Part so that callers and tests can ask whether it was paid for.
#pragma once

#include "kits/vision/QVCenterFace.h"
#include "kits/vision/QVDetr.h"
#include "kits/vision/QVDino.h"
#include "kits/vision/QVModelStore.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <opencv2/ml.hpp>
#include <opencv2/objdetect.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvvision {

// A small free list of instances: a thread takes one, uses it alone, and gives it back, so
// instances survive the threads that used them and are never shared at the same time.
template <typename T> class InstancePool {
public:
  explicit InstancePool(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

  struct Deleter {
    InstancePool *pool;
    void operator()(T *p) const { pool->giveBack(p); }
  };
  using Lease = std::unique_ptr<T, Deleter>;

  // Null when a new instance was needed and could not be made.
  Lease take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        T *p = free_.back().release();
        free_.pop_back();
        return Lease(p, Deleter{this});
      }
    }
    std::unique_ptr<T> fresh = make_();
    return Lease(fresh.release(), Deleter{this});
  }

  // Hands the pool an instance made elsewhere (the one that proved the model loads).
  void put(std::unique_ptr<T> instance) {
    if (!instance)
      return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(instance));
  }

private:
  void giveBack(T *p) {
    if (!p)
      return;
    std::lock_guard lock(mutex_);
    free_.emplace_back(p);
  }
  std::function<std::unique_ptr<T>()> make_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

// A faster form of a model that is slow to parse, kept in $XDG_CACHE_HOME/tavolux/models
// (~/.cache when unset). Each cache file records what it was made from (its key: the source
// file's path, size and modification time, or a version text for a model built into a
// library); one whose key differs, or that does not read to its end, is not used, and the
// caller rebuilds it from the source. Files are written atomically (temporary, then rename),
// so concurrent processes never read half a file.
class ModelCache {
public:
  using Reader = std::function<bool(std::FILE *)>;
  using Writer = std::function<bool(std::FILE *)>;

  static std::filesystem::path folder();
  // The key of a source file; empty when it cannot be examined.
  static std::string fileKey(const std::filesystem::path &source);
  // True when name's cache exists with this key and read consumed it whole (returned true,
  // threw nothing, and the end mark followed).
  static bool read(const std::string &name, const std::string &key, const Reader &read);
  // False when it could not be written (the model still works; it is only slower next time).
  static bool write(const std::string &name, const std::string &key, const Writer &write);

  // The model from its cache when that is fresh, else parsed from its source and the cache
  // rebuilt. Null when parse gives nothing. fromCache tells which way it came.
  template <typename T>
  static std::shared_ptr<T> load(const std::string &name, const std::string &key,
                                 const std::function<bool(std::FILE *, T &)> &readFast,
                                 const std::function<std::shared_ptr<T>()> &parse,
                                 const std::function<bool(std::FILE *, const T &)> &writeFast,
                                 bool *fromCache = nullptr) {
    if (fromCache)
      *fromCache = false;
    if (!key.empty()) {
      auto cached = std::make_shared<T>();
      if (read(name, key, [&](std::FILE *f) { return readFast(f, *cached); })) {
        if (fromCache)
          *fromCache = true;
        return cached;
      }
    }
    std::shared_ptr<T> parsed = parse();
    if (parsed && !key.empty())
      write(name, key, [&](std::FILE *f) { return writeFast(f, *parsed); });
    return parsed;
  }
};

// Learned models held by another process and run there on this process's pictures: the
// command line's parent holds one copy of the weights for all its workers, which then load
// none.
class LearnedHost {
public:
  virtual ~LearnedHost() = default;
  struct Found {
    std::vector<FaceDetection> faces;
    std::vector<Detection> objects;
    // Where the head model looks, over the whole picture (DinoAttention::attention), when the
    // objects hold a cat or a dog and the model is there; empty otherwise.
    cv::Mat attention;
  };
  // Which models the host has (fixed for its life).
  virtual bool hasFaces() const = 0;
  virtual bool hasObjects() const = 0;
  virtual bool hasHeads() const = 0;
  // Faces and objects (at least minObjectScore sure) in an 8-bit RGB picture, as the
  // detectors' detect() gives them, and the head model's attention when animalHeads are asked.
  // Throws std::runtime_error when the host cannot answer.
  virtual Found detect(const cv::Mat &rgb, float minObjectScore, bool animalHeads) = 0;
  // What this process's own learned models find, for a host to answer with.
  static Found detectHere(const cv::Mat &rgb, float minObjectScore, bool animalHeads);
  // The head model's attention on a picture whose objects hold a cat or a dog; empty when they
  // hold none or the model is missing (which is then said once).
  static cv::Mat animalAttention(const cv::Mat &rgb, const std::vector<Detection> &objects);
};

class Models {
public:
  // What can be loaded, for asking what a run has paid for.
  enum class Part {
    frontalFaces,
    landmarks,
    profileFaces,
    catFaces,
    brisque,
    objects,
    faces,
    heads
  };

  // The folders searched for a model file, in order.
  static std::vector<std::filesystem::path> searchPath();
  // The first existing file of that name on the search path; empty when none.
  static std::filesystem::path find(const std::string &fileName);

  // Each part is loaded on its first request; concurrent first requests load it once. A
  // missing file disables that part (null, or an empty list) with one line on standard error.
  // The frontal detector is built into dlib but slow to decode: kept in the cache folder.
  static std::shared_ptr<InstancePool<dlib::frontal_face_detector>> frontalFaces();
  // Read-only once loaded, so one instance serves every thread. Kept in the cache folder as
  // raw arrays: dlib's own format takes about a second to parse.
  static std::shared_ptr<const dlib::shape_predictor> landmarks();
  static std::shared_ptr<InstancePool<cv::CascadeClassifier>> profileFaces();
  // The cat-face cascades, LBP then Haar; an entry is null when its file is missing.
  static std::vector<std::shared_ptr<InstancePool<cv::CascadeClassifier>>> catFaces();
  static std::shared_ptr<const cv::Ptr<cv::ml::SVM>> brisqueModel();
  // The learned detectors, each from the model store's entry of that id: found in the user's
  // folders or a cache (fetching is the programs' part, each with its own way of asking),
  // loaded once on first use. Null when the model is not there; status() then says why, and
  // the analysis uses the classical detectors in its place.
  // People, cats, dogs and other objects ("detr-resnet-50").
  static std::shared_ptr<const DetrDetector> objects();
  // Faces with their eyes, noses and mouths ("centerface").
  static std::shared_ptr<const CenterFaceDetector> faces();
  // Where an animal's face is, inside the box the object detector gives it ("dinov2-small");
  // loaded on the first photo with a cat or a dog.
  static std::shared_ptr<const DinoAttention> heads();
  // Whether the head model serves this run: loaded, or there to load (it is loaded only for a
  // photo with a cat or a dog, but is one of the run's detectors all the same). Looked for once,
  // until retryMissing() or reset().
  static bool headsAvailable();
  // Where a learned model was found, or why it is missing or does not load; empty before
  // anything asked for it.
  static std::string status(const std::string &id);
  // The learned models of a host in place of this process's own: set before the first
  // analysis; faces() and objects() then give none and the analysis asks the host. Null: none.
  static void useHost(std::shared_ptr<LearnedHost> host);
  static std::shared_ptr<LearnedHost> host();
  // Forgets that learned models were missing, so that the next analysis looks for them again
  // (after a download).
  static void retryMissing();
  // Off: the learned models are not used even when present (to compare, or by the user's
  // choice); the classical detectors run alone. On by default.
  static void setLearnedEnabled(bool enabled);
  static bool learnedEnabled();
  static std::shared_ptr<const cv::Mat> brisqueRange();
  // Loads every model and readies one instance of each detector.
  static void loadAll();
  // Loads what every analysis needs (the learned face detector, or the classical ones where it
  // is missing), plus the cat cascades when pets are asked: the warm-up that runs beside the
  // decode.
  static void loadForAnalysis(bool pets);
  // Whether that part has been loaded (or tried) since the start or the last reset.
  static bool isLoaded(Part part);
  // Whether that part came from its faster form in the cache folder.
  static bool loadedFromCache(Part part);
  // One line per part loaded so far: its name, seconds, and whether it came from the cache.
  static std::string loadReport();

  // Forgets everything loaded, so that the next request reads the search path again. For
  // tests that change TAVOLUX_MODEL_PATH; callers still holding models keep them alive.
  static void reset();
  // Seconds spent loading models so far (for the benchmark).
  static double loadSeconds();

  // The raw form of a landmark model (exposed for the tests of the cache).
  static bool writeLandmarks(std::FILE *f, const dlib::shape_predictor &model);
  static bool readLandmarks(std::FILE *f, dlib::shape_predictor &model);
};

} // namespace qvvision
