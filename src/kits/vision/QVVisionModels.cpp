// Model search path, lazy loading and instance pools of the vision kit.
#include "kits/vision/QVVisionModels.h"

#include <dlib/serialize.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace qvvision {
namespace {

template <typename T> using Pool = InstancePool<T>;
using CascadePool = Pool<cv::CascadeClassifier>;

// Every part behind its own lock so a slow load (the landmark model) does not hold up others.
template <typename T> struct Slot {
  std::mutex mutex;
  std::optional<T> value; // empty: not tried yet
};

struct State {
  Slot<std::shared_ptr<Pool<dlib::frontal_face_detector>>> frontal;
  Slot<std::shared_ptr<const dlib::shape_predictor>> landmarks;
  Slot<std::shared_ptr<CascadePool>> profile;
  Slot<std::vector<std::shared_ptr<CascadePool>>> cats;
  Slot<std::shared_ptr<const cv::Ptr<cv::ml::SVM>>> brisqueModel;
  Slot<std::shared_ptr<const cv::Mat>> brisqueRange;
};

std::mutex g_stateMutex;
std::shared_ptr<State> g_state = std::make_shared<State>();
std::mutex g_timeMutex;
double g_loadSeconds = 0;

std::shared_ptr<State> state() {
  std::lock_guard lock(g_stateMutex);
  return g_state;
}

template <typename T, typename F> T load(Slot<T> &slot, F &&loader) {
  std::lock_guard lock(slot.mutex);
  if (!slot.value) {
    const auto start = std::chrono::steady_clock::now();
    slot.value = loader();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::lock_guard timeLock(g_timeMutex);
    g_loadSeconds += spent.count();
  }
  return *slot.value;
}

void warnMissing(const std::string &fileName, const char *what) {
  std::cerr << "Tavolux: model file \"" << fileName << "\" not found, " << what
            << " disabled (set TAVOLUX_MODEL_PATH to its folder)\n";
}

std::shared_ptr<CascadePool> cascadePool(const std::string &fileName) {
  const std::filesystem::path path = Models::find(fileName);
  if (path.empty())
    return nullptr;
  // Check once that the file parses; later instances load the same file.
  cv::CascadeClassifier probe;
  if (!probe.load(path.string()))
    return nullptr;
  return std::make_shared<CascadePool>([path]() {
    auto c = std::make_unique<cv::CascadeClassifier>();
    if (!c->load(path.string()))
      return std::unique_ptr<cv::CascadeClassifier>();
    return c;
  });
}

} // namespace

std::vector<std::filesystem::path> Models::searchPath() {
  std::vector<std::filesystem::path> out;
  const char *env = std::getenv("TAVOLUX_MODEL_PATH");
  if (env && *env) {
    // The override replaces the system folders, so a test or a user can hide a model.
    std::string s(env);
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(':', start);
      if (end == std::string::npos)
        end = s.size();
      if (end > start)
        out.emplace_back(s.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  for (const char *dir : {"/usr/share/dlib", "/usr/share/opencv4/lbpcascades",
                          "/usr/share/opencv4/haarcascades", "/usr/share/opencv4/quality",
                          "/usr/local/share/dlib", "/usr/local/share/opencv4/lbpcascades",
                          "/usr/local/share/opencv4/haarcascades",
                          "/usr/local/share/opencv4/quality"})
    out.emplace_back(dir);
  return out;
}

std::filesystem::path Models::find(const std::string &fileName) {
  for (const auto &dir : searchPath()) {
    std::error_code ec;
    const auto p = dir / fileName;
    if (std::filesystem::is_regular_file(p, ec))
      return p;
  }
  return {};
}

std::shared_ptr<InstancePool<dlib::frontal_face_detector>> Models::frontalFaces() {
  // Built into dlib (no file), but costly to build: made once, then copied per instance.
  return load(state()->frontal, []() {
    auto prototype =
        std::make_shared<const dlib::frontal_face_detector>(dlib::get_frontal_face_detector());
    return std::make_shared<Pool<dlib::frontal_face_detector>>([prototype]() {
      return std::make_unique<dlib::frontal_face_detector>(*prototype);
    });
  });
}

std::shared_ptr<const dlib::shape_predictor> Models::landmarks() {
  return load(state()->landmarks, []() -> std::shared_ptr<const dlib::shape_predictor> {
    const std::string name = "shape_predictor_68_face_landmarks.dat";
    const auto path = find(name);
    if (path.empty()) {
      warnMissing(name, "eye and lips detection");
      return nullptr;
    }
    try {
      auto sp = std::make_shared<dlib::shape_predictor>();
      dlib::deserialize(path.string()) >> *sp;
      if (sp->num_parts() != 68) {
        std::cerr << "Tavolux: model file \"" << path.string()
                  << "\" is not a 68-point landmark model, eye and lips detection disabled\n";
        return nullptr;
      }
      return sp;
    } catch (const std::exception &) {
      std::cerr << "Tavolux: model file \"" << path.string()
                << "\" cannot be read, eye and lips detection disabled\n";
      return nullptr;
    }
  });
}

std::shared_ptr<InstancePool<cv::CascadeClassifier>> Models::profileFaces() {
  return load(state()->profile, []() {
    const std::string name = "haarcascade_profileface.xml";
    auto pool = cascadePool(name);
    if (!pool)
      warnMissing(name, "profile face detection");
    return pool;
  });
}

std::vector<std::shared_ptr<InstancePool<cv::CascadeClassifier>>> Models::catFaces() {
  return load(state()->cats, []() {
    // Fixed order (LBP, then Haar); a missing one is a null entry, the other still runs.
    std::vector<std::shared_ptr<CascadePool>> pools;
    for (const std::string name :
         {"lbpcascade_frontalcatface.xml", "haarcascade_frontalcatface_extended.xml"}) {
      pools.push_back(cascadePool(name));
      if (!pools.back())
        warnMissing(name, "this pet detector");
    }
    return pools;
  });
}

std::shared_ptr<const cv::Ptr<cv::ml::SVM>> Models::brisqueModel() {
  return load(state()->brisqueModel, []() -> std::shared_ptr<const cv::Ptr<cv::ml::SVM>> {
    const std::string name = "brisque_model_live.yml";
    const auto path = find(name);
    if (path.empty()) {
      warnMissing(name, "the natural-image part of the face quality score");
      return nullptr;
    }
    try {
      cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::load(path.string());
      if (svm.empty() || !svm->isTrained())
        return nullptr;
      return std::make_shared<const cv::Ptr<cv::ml::SVM>>(svm);
    } catch (const cv::Exception &) {
      return nullptr;
    }
  });
}

std::shared_ptr<const cv::Mat> Models::brisqueRange() {
  return load(state()->brisqueRange, []() -> std::shared_ptr<const cv::Mat> {
    const std::string name = "brisque_range_live.yml";
    const auto path = find(name);
    if (path.empty()) {
      warnMissing(name, "the natural-image part of the face quality score");
      return nullptr;
    }
    try {
      cv::FileStorage fs(path.string(), cv::FileStorage::READ);
      cv::Mat range;
      fs["range"] >> range;
      if (range.empty())
        return nullptr;
      return std::make_shared<const cv::Mat>(range);
    } catch (const cv::Exception &) {
      return nullptr;
    }
  });
}

void Models::reset() {
  std::lock_guard lock(g_stateMutex);
  g_state = std::make_shared<State>();
}

void Models::loadAll() {
  // Taking an instance from a pool makes it, and returns it to the pool when released.
  if (auto pool = frontalFaces())
    pool->take();
  landmarks();
  if (auto pool = profileFaces())
    pool->take();
  for (const auto &pool : catFaces())
    if (pool)
      pool->take();
  brisqueModel();
  brisqueRange();
}

double Models::loadSeconds() {
  std::lock_guard lock(g_timeMutex);
  return g_loadSeconds;
}

} // namespace qvvision
