// The vision kit's model files and detector instances. Each model is found on a search path
// (TAVOLUX_MODEL_PATH, colon-separated, before the system folders), loaded once per process on
// first use, and handed out as instances that one thread uses at a time: dlib's and OpenCV's
// detectors keep scratch state and are not safe for concurrent calls.
#pragma once

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <opencv2/ml.hpp>
#include <opencv2/objdetect.hpp>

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

class Models {
public:
  // The folders searched for a model file, in order.
  static std::vector<std::filesystem::path> searchPath();
  // The first existing file of that name on the search path; empty when none.
  static std::filesystem::path find(const std::string &fileName);

  // Each part is loaded on its first request; concurrent first requests load it once. A
  // missing file disables that part (null, or an empty list) with one line on standard error.
  static std::shared_ptr<InstancePool<dlib::frontal_face_detector>> frontalFaces();
  static std::shared_ptr<const dlib::shape_predictor> landmarks();
  static std::shared_ptr<InstancePool<cv::CascadeClassifier>> profileFaces();
  // The cat-face cascades, LBP then Haar; an entry is null when its file is missing.
  static std::vector<std::shared_ptr<InstancePool<cv::CascadeClassifier>>> catFaces();
  static std::shared_ptr<const cv::Ptr<cv::ml::SVM>> brisqueModel();
  static std::shared_ptr<const cv::Mat> brisqueRange();
  // Loads every model and readies one instance of each detector (start-up warm-up).
  static void loadAll();

  // Forgets everything loaded, so that the next request reads the search path again. For
  // tests that change TAVOLUX_MODEL_PATH; callers still holding models keep them alive.
  static void reset();
  // Seconds spent loading models so far (for the benchmark).
  static double loadSeconds();
};

} // namespace qvvision
