// SPDX-License-Identifier: Apache-2.0
// Model search path, lazy loading and instance pools of the vision kit.
#include "kits/vision/QVVisionModels.h"

#include "kits/common/StrUtils.h"

#include <dlib/revision.h>
#include <dlib/serialize.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace {

// dlib keeps the landmark model's arrays private and offers only its own portable format,
// which parses at about 100 MB/s. Naming a private member in an explicit instantiation is
// allowed, which gives the raw reader and writer their pointers to members.
template <typename Tag, typename Tag::type Member> struct Expose {
  // Defining the friend in the class body means that instantiating Expose<Tag, Member> creates a
  // plain function memberOf(Tag) returning that member pointer. Without an explicit instantiation
  // the function would be declared but have no definition.
  friend typename Tag::type memberOf(Tag) { return Member; }
};
// A tag carries the exact pointer-to-member type and declares memberOf, so that a call such as
// memberOf(InitialShape{}) is found through its argument. The type must match dlib's member
// exactly, or the instantiation below does not compile.
struct InitialShape {
  using type = dlib::matrix<float, 0, 1> dlib::shape_predictor::*;
  friend type memberOf(InitialShape);
};
struct Forests {
  using type = std::vector<std::vector<dlib::impl::regression_tree>> dlib::shape_predictor::*;
  friend type memberOf(Forests);
};
struct AnchorIdx {
  using type = std::vector<std::vector<unsigned long>> dlib::shape_predictor::*;
  friend type memberOf(AnchorIdx);
};
struct Deltas {
  using type = std::vector<std::vector<dlib::vector<float, 2>>> dlib::shape_predictor::*;
  friend type memberOf(Deltas);
};
// These four instantiations supply the bodies of memberOf. A further private array would need its
// own tag and a line here, and also a place in both writeLandmarks() and readLandmarks().
template struct Expose<InitialShape, &dlib::shape_predictor::initial_shape>;
template struct Expose<Forests, &dlib::shape_predictor::forests>;
template struct Expose<AnchorIdx, &dlib::shape_predictor::anchor_idx>;
template struct Expose<Deltas, &dlib::shape_predictor::deltas>;

} // namespace

namespace qvvision {
namespace {

template <typename T> using Pool = InstancePool<T>;
using CascadePool = Pool<cv::CascadeClassifier>;

// Every part behind its own lock so a slow load (the landmark model) does not hold up others.
template <typename T> struct Slot {
  // Held for the whole of a load, so a second thread asking for the same part waits and then gets
  // the first one's result. It guards value, seconds and fromCache.
  std::mutex mutex;
  std::optional<T> value; // empty: not tried yet
  // Atomic so that isLoaded() and the report can ask without taking the mutex, and so do not wait
  // for a load in progress. It is also true after a load that gave null.
  std::atomic<bool> tried{false};
  double seconds = 0;
  bool fromCache = false;
};

// Everything that reset() forgets at once. What must outlive a reset (the learned switch, the
// host, the total load time) is kept in separate globals below.
struct State {
  Slot<std::shared_ptr<Pool<dlib::frontal_face_detector>>> frontal;
  Slot<std::shared_ptr<const dlib::shape_predictor>> landmarks;
  Slot<std::shared_ptr<CascadePool>> profile;
  Slot<std::vector<std::shared_ptr<CascadePool>>> cats;
  Slot<std::shared_ptr<const cv::Ptr<cv::ml::SVM>>> brisqueModel;
  Slot<std::shared_ptr<const cv::Mat>> brisqueRange;
  Slot<std::shared_ptr<const DetrDetector>> objects;
  Slot<std::shared_ptr<const CenterFaceDetector>> faces;
  Slot<std::shared_ptr<const DinoAttention>> heads;
  std::mutex statusMutex;
  std::optional<bool> headsPresent;          // under statusMutex; before the head model is loaded
  std::map<std::string, std::string> status; // by the model store's id
};

// Guards the pointer g_state and not what it points to; the slots and the status map have their
// own locks.
std::mutex g_stateMutex;
std::shared_ptr<State> g_state = std::make_shared<State>();
// A parent process that found no model tells its workers so (TAVOLUX_LEARNED=0), so that each
// does not look for it and say so again.
std::atomic<bool> g_learned{[] {
  // Just the exact text "0" turns the learned models off: unset, empty and "1" all leave them on.
  const char *v = std::getenv("TAVOLUX_LEARNED");
  return !(v && std::string(v) == "0");
}()};
std::mutex g_timeMutex;
double g_loadSeconds = 0;
std::mutex g_hostMutex;
std::shared_ptr<LearnedHost> g_host;

// Returns a shared owner, so a State that reset() replaces stays alive until the callers working
// on it are done. In load(state()->frontal, ...) the temporary owner lasts to the end of the full
// expression, and so through the load.
std::shared_ptr<State> state() {
  std::lock_guard lock(g_stateMutex);
  return g_state;
}

// loader may set *fromCache.
template <typename T, typename F> T load(Slot<T> &slot, F &&loader) {
  // Lock order: a slot's mutex comes first, and g_timeMutex or a statusMutex may be taken under
  // it. Taking a slot's mutex while holding one of those could deadlock.
  std::lock_guard lock(slot.mutex);
  // A null pointer returned by a loader is stored as a value too. The optional is then filled, so
  // a model that was not found is not searched for, or warned about, on each request.
  if (!slot.value) {
    const auto start = std::chrono::steady_clock::now();
    bool fromCache = false;
    // If the loader throws, the slot stays empty and the next request tries again. The loaders
    // here turn the failures they expect into null for that reason.
    slot.value = loader(&fromCache);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    slot.seconds = spent.count();
    slot.fromCache = fromCache;
    // Set after seconds and fromCache, so a reader that sees it true and then takes the mutex
    // finds both filled in.
    slot.tried = true;
    std::lock_guard timeLock(g_timeMutex);
    g_loadSeconds += spent.count();
  }
  return *slot.value;
}

// --- Cache file format: magic, key (length and bytes), payload, end mark. ---

constexpr char kMagic[] = "TAVOLUX-MODEL-CACHE-1\n";
// Both marks are stored without their terminating zero, hence the "sizeof - 1" where they are
// used: the end mark takes 4 bytes, though the array has 5.
constexpr char kEndMark[] = "END.";
// Sizes read from a cache file are checked against these before anything is allocated, so a
// damaged file cannot ask for gigabytes.
constexpr std::uint64_t kMaxCount = 1u << 24;

// A length of zero succeeds without touching p, since fwrite then returns 0, which equals n. The
// same holds for get().
bool put(std::FILE *f, const void *p, std::size_t n) {
  return std::fwrite(p, 1, n, f) == n;
}
bool get(std::FILE *f, void *p, std::size_t n) {
  return std::fread(p, 1, n, f) == n;
}
// Counts take 8 bytes in the machine's own byte order, as do the floats written beside them. The
// file is a local cache and not a format to exchange.
bool putCount(std::FILE *f, std::uint64_t n) {
  return put(f, &n, sizeof n);
}
// False for a short read and for a count above max, so callers may size a container by n as soon
// as this returns true.
bool getCount(std::FILE *f, std::uint64_t &n, std::uint64_t max = kMaxCount) {
  return get(f, &n, sizeof n) && n <= max;
}

// Closes the stream on every early return of the cache functions. Whoever closes it by hand must
// set f to null first, or it would be closed twice.
struct File {
  std::FILE *f = nullptr;
  ~File() {
    if (f)
      std::fclose(f);
  }
};

// Called from inside the loaders, so the line appears once per State and model, not once per
// photo.
void warnMissing(const std::string &fileName, const char *what) {
  std::cerr << "Tavolux: model file \"" << fileName << "\" not found, " << what
            << " disabled (set TAVOLUX_MODEL_PATH to its folder)\n";
}

// Gives null when the file is not found or holds no usable cascade. The first instance doubles as
// the test of the file, so a pool that is returned has been able to build at least one classifier.
std::shared_ptr<CascadePool> cascadePool(const std::string &fileName) {
  const std::filesystem::path path = Models::find(fileName);
  if (path.empty())
    return nullptr;
  // The XML is parsed once; each further instance (one per thread at most) is built from the
  // parsed tree, which costs a third of reading the file again.
  auto storage = std::make_shared<cv::FileStorage>();
  auto first = std::make_unique<cv::CascadeClassifier>();
  try {
    if (!storage->open(path.string(), cv::FileStorage::READ) ||
        !first->read(storage->getFirstTopLevelNode()))
      return nullptr;
  } catch (const cv::Exception &) {
    return nullptr;
  }
  // InstancePool::take() calls the maker outside the pool's own lock, so two threads can be making
  // instances at once. This mutex keeps them from walking the shared parsed tree together; the
  // lambda owns both the tree and the mutex for as long as the pool lives.
  auto guard = std::make_shared<std::mutex>();
  auto pool = std::make_shared<CascadePool>([storage, guard]() {
    auto c = std::make_unique<cv::CascadeClassifier>();
    std::lock_guard lock(*guard);
    try {
      if (!c->read(storage->getFirstTopLevelNode()))
        return std::unique_ptr<cv::CascadeClassifier>();
    } catch (const cv::Exception &) {
      return std::unique_ptr<cv::CascadeClassifier>();
    }
    return c;
  });
  // Without this the first take() would build a second classifier and the one already made would
  // be wasted.
  pool->put(std::move(first));
  return pool;
}

} // namespace

std::vector<std::filesystem::path> Models::searchPath() {
  std::vector<std::filesystem::path> out;
  // An empty variable counts as unset and leaves the system folders in use.
  const char *env = std::getenv("TAVOLUX_MODEL_PATH");
  if (env && *env) {
    // The override replaces the system folders, so a test or a user can hide a model.
    for (std::string_view dir : strUt_splitList(env, ':'))
      out.emplace_back(dir);
    return out;
  }
  for (const char *dir :
       {"/usr/share/dlib", "/usr/share/opencv4/lbpcascades", "/usr/share/opencv4/haarcascades",
        "/usr/share/opencv4/quality", "/usr/local/share/dlib",
        "/usr/local/share/opencv4/lbpcascades", "/usr/local/share/opencv4/haarcascades",
        "/usr/local/share/opencv4/quality"})
    out.emplace_back(dir);
  return out;
}

// The environment is read anew on each call. With a path of "/a:/b" and the file in both folders,
// the one in /a wins. The error_code form makes a folder that does not exist or cannot be read
// count as "not here" instead of throwing.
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
  // Built into dlib (no file) as compressed text that takes half a second to decode; dlib's
  // own uncompressed form of it reads in milliseconds. Made once, then copied per instance.
  return load(state()->frontal, [](bool *fromCache) {
    using Detector = dlib::frontal_face_detector;
    // There is no source file to take a size and time from, so the dlib version stands in the key:
    // building against another dlib changes the key, and the cache is made again.
    const std::string key = "dlib " + std::to_string(DLIB_MAJOR_VERSION) + "." +
                            std::to_string(DLIB_MINOR_VERSION) + "." +
                            std::to_string(DLIB_PATCH_VERSION) + " frontal_face_detector";
    std::function<bool(std::FILE *, Detector &)> readFast = [](std::FILE *f, Detector &d) {
      // The serialized detector is preceded by its length and read whole into memory, because dlib
      // reads from a C++ stream while the cache is a C FILE. Exceptions that dlib throws on bad
      // bytes are caught in ModelCache::read(), which then reports the cache as unusable.
      std::uint64_t n = 0;
      if (!getCount(f, n))
        return false;
      std::string bytes(n, '\0');
      if (!get(f, bytes.data(), n))
        return false;
      std::istringstream in(bytes);
      dlib::deserialize(d, in);
      return d.num_detectors() > 0;
    };
    std::function<bool(std::FILE *, const Detector &)> writeFast = [](std::FILE *f,
                                                                      const Detector &d) {
      std::ostringstream out;
      dlib::serialize(d, out);
      const std::string bytes = out.str();
      return putCount(f, bytes.size()) && put(f, bytes.data(), bytes.size());
    };
    std::function<std::shared_ptr<Detector>()> parse = [] {
      return std::make_shared<Detector>(dlib::get_frontal_face_detector());
    };
    // The prototype is never handed out. The pool's maker keeps it alive and copies it, so each
    // instance has scratch state of its own.
    std::shared_ptr<const Detector> prototype = ModelCache::load<Detector>(
        "frontal_face_detector.bin", key, readFast, parse, writeFast, fromCache);
    return std::make_shared<Pool<Detector>>(
        [prototype]() { return std::make_unique<Detector>(*prototype); });
  });
}

// Writes in order the initial shape, the forests, the anchor indices and the deltas, each array
// preceded by its count. readLandmarks() must read in exactly this order and with these widths; a
// change here also needs a new kMagic, because old cache files would still match by key.
bool Models::writeLandmarks(std::FILE *f, const dlib::shape_predictor &model) {
  const auto &initial = model.*memberOf(InitialShape{});
  const auto &forests = model.*memberOf(Forests{});
  const auto &anchors = model.*memberOf(AnchorIdx{});
  const auto &deltas = model.*memberOf(Deltas{});
  auto putFloats = [&](const dlib::matrix<float, 0, 1> &m) {
    // Example: an initial shape of 136 floats takes 8 + 136 * 4 = 552 bytes. The empty case is
    // tested first because m(0) does not exist in an empty matrix.
    return putCount(f, std::uint64_t(m.size())) &&
           (m.size() == 0 || put(f, &m(0), sizeof(float) * std::size_t(m.size())));
  };
  if (!putFloats(initial) || !putCount(f, forests.size()))
    return false;
  for (const auto &forest : forests) {
    if (!putCount(f, forest.size()))
      return false;
    for (const auto &tree : forest) {
      if (!putCount(f, tree.splits.size()))
        return false;
      for (const auto &split : tree.splits) {
        // Widened to 64 bits so that the layout does not depend on the size of unsigned long. A
        // split takes 8 + 8 + 4 = 20 bytes; its fields are written one by one, which keeps struct
        // padding out of the file.
        const std::uint64_t idx[2] = {split.idx1, split.idx2};
        if (!put(f, idx, sizeof idx) || !put(f, &split.thresh, sizeof split.thresh))
          return false;
      }
      if (!putCount(f, tree.leaf_values.size()))
        return false;
      for (const auto &leaf : tree.leaf_values)
        if (!putFloats(leaf))
          return false;
    }
  }
  if (!putCount(f, anchors.size()))
    return false;
  for (const auto &a : anchors) {
    if (!putCount(f, a.size()))
      return false;
    for (unsigned long v : a)
      if (!putCount(f, v))
        return false;
  }
  if (!putCount(f, deltas.size()))
    return false;
  for (const auto &d : deltas) {
    if (!putCount(f, d.size()))
      return false;
    for (const auto &v : d) {
      // The pair is copied to a plain array so that the file holds x then y, whatever the layout
      // of dlib's vector.
      const float xy[2] = {v.x(), v.y()};
      if (!put(f, xy, sizeof xy))
        return false;
    }
  }
  return true;
}

// Fills the model in place and checks the arrays against each other as it goes, since dlib's
// prediction code uses the indices without testing them. On false the model is left partly filled
// and must be discarded, as ModelCache::load() does before it parses the source.
bool Models::readLandmarks(std::FILE *f, dlib::shape_predictor &model) {
  auto &initial = model.*memberOf(InitialShape{});
  auto &forests = model.*memberOf(Forests{});
  auto &anchors = model.*memberOf(AnchorIdx{});
  auto &deltas = model.*memberOf(Deltas{});
  auto getFloats = [&](dlib::matrix<float, 0, 1> &m) {
    std::uint64_t n = 0;
    if (!getCount(f, n))
      return false;
    m.set_size(long(n));
    return n == 0 || get(f, &m(0), sizeof(float) * n);
  };
  std::uint64_t n = 0;
  if (!getFloats(initial) || !getCount(f, n))
    return false;
  // One forest per cascade level; the anchors and deltas that follow must have the same number of
  // levels.
  forests.assign(n, {});
  for (auto &forest : forests) {
    if (!getCount(f, n))
      return false;
    forest.assign(n, {});
    for (auto &tree : forest) {
      if (!getCount(f, n))
        return false;
      tree.splits.resize(n);
      for (auto &split : tree.splits) {
        std::uint64_t idx[2] = {0, 0};
        if (!get(f, idx, sizeof idx) || !get(f, &split.thresh, sizeof split.thresh))
          return false;
        // Split indices address the feature pixels of one cascade level.
        if (idx[0] > kMaxCount || idx[1] > kMaxCount)
          return false;
        split.idx1 = idx[0];
        split.idx2 = idx[1];
      }
      // The walk goes from node i to 2i + 1 or 2i + 2 until it passes the splits, then takes that
      // index less the number of splits as the leaf. With 15 splits the furthest child is 2 * 14 +
      // 2 = 30, which is leaf 15, the last of 16.
      if (!getCount(f, n) || n != tree.splits.size() + 1)
        return false; // the tree walk relies on a full tree
      tree.leaf_values.resize(n);
      // A leaf holds a correction that is added to the whole shape, so it must have as many
      // numbers as the initial shape.
      for (auto &leaf : tree.leaf_values)
        if (!getFloats(leaf) || leaf.size() != initial.size())
          return false;
    }
  }
  if (!getCount(f, n) || n != forests.size())
    return false;
  anchors.assign(n, {});
  for (auto &a : anchors) {
    if (!getCount(f, n))
      return false;
    a.resize(n);
    for (unsigned long &v : a) {
      std::uint64_t x = 0;
      // An anchor names a landmark, and the shape holds an x and a y for each. With 136 numbers
      // there are 68 landmarks, so 67 is accepted and 68 refused.
      if (!getCount(f, x) || x >= std::uint64_t(initial.size() / 2))
        return false;
      v = (unsigned long)x;
    }
  }
  if (!getCount(f, n) || n != forests.size())
    return false;
  deltas.assign(n, {});
  for (size_t level = 0; level < deltas.size(); ++level) {
    // A feature pixel is an anchor landmark plus an offset from it, so each level needs as many
    // deltas as anchors. Indexing anchors by level stays in range because both lists were checked
    // to have forests.size() levels.
    if (!getCount(f, n) || n != anchors[level].size())
      return false;
    deltas[level].resize(n);
    for (auto &v : deltas[level]) {
      float xy[2] = {0, 0};
      if (!get(f, xy, sizeof xy))
        return false;
      v = dlib::vector<float, 2>(xy[0], xy[1]);
    }
  }
  // Every split must name a feature pixel that exists at its level.
  for (size_t level = 0; level < forests.size(); ++level)
    for (const auto &tree : forests[level])
      for (const auto &split : tree.splits)
        if (split.idx1 >= anchors[level].size() || split.idx2 >= anchors[level].size())
          return false;
  // Refuses a file whose initial shape is empty, which the checks above would let pass when the
  // forests are empty too.
  return model.num_parts() > 0;
}

std::shared_ptr<const dlib::shape_predictor> Models::landmarks() {
  return load(
      state()->landmarks, [](bool *fromCache) -> std::shared_ptr<const dlib::shape_predictor> {
        using Predictor = dlib::shape_predictor;
        const std::string name = "shape_predictor_68_face_landmarks.dat";
        const auto path = find(name);
        if (path.empty()) {
          warnMissing(name, "eye and lips detection");
          return nullptr;
        }
        // Catching here turns an unreadable file into null, and ModelCache::load() writes no cache
        // for a null model. Capturing by reference is enough because the function is called before
        // ModelCache::load() returns.
        std::function<std::shared_ptr<Predictor>()> parse = [&]() -> std::shared_ptr<Predictor> {
          try {
            auto sp = std::make_shared<Predictor>();
            dlib::deserialize(path.string()) >> *sp;
            return sp;
          } catch (const std::exception &) {
            std::cerr << "Tavolux: model file \"" << path.string()
                      << "\" cannot be read, eye and lips detection disabled\n";
            return nullptr;
          }
        };
        // When fileKey() cannot examine the file the key is empty, and the model is then parsed
        // directly with no cache read or written.
        std::shared_ptr<Predictor> sp = ModelCache::load<Predictor>(
            name + ".raw", ModelCache::fileKey(path), &Models::readLandmarks, parse,
            &Models::writeLandmarks, fromCache);
        // Tested after ModelCache::load() so that a model from the cache passes the same check as
        // one parsed from its source. The callers count on the 68-point numbering.
        if (sp && sp->num_parts() != 68) {
          std::cerr << "Tavolux: model file \"" << path.string()
                    << "\" is not a 68-point landmark model, eye and lips detection disabled\n";
          return nullptr;
        }
        return sp;
      });
}

std::shared_ptr<InstancePool<cv::CascadeClassifier>> Models::profileFaces() {
  return load(state()->profile, [](bool *) {
    // The LBP cascade rather than the Haar one: a fifth of the analysis less on a small photo,
    // for three profile faces of 365 on the development set and no crop that keeps fewer faces
    // whole.
    const std::string name = "lbpcascade_profileface.xml";
    auto pool = cascadePool(name);
    if (!pool)
      warnMissing(name, "profile face detection");
    return pool;
  });
}

std::vector<std::shared_ptr<InstancePool<cv::CascadeClassifier>>> Models::catFaces() {
  return load(state()->cats, [](bool *) {
    // Fixed order (LBP, then Haar); a missing one is a null entry, the other still runs.
    std::vector<std::shared_ptr<CascadePool>> pools;
    for (const std::string name :
         {"lbpcascade_frontalcatface.xml", "haarcascade_frontalcatface_extended.xml"}) {
      // Pushed even when null, so that a cascade keeps its position: index 0 is LBP and index 1 is
      // Haar, whichever files are present.
      pools.push_back(cascadePool(name));
      if (!pools.back())
        warnMissing(name, "this pet detector");
    }
    return pools;
  });
}

std::shared_ptr<const cv::Ptr<cv::ml::SVM>> Models::brisqueModel() {
  // Parses in about 10 ms: a cached form would not pay for itself.
  return load(state()->brisqueModel, [](bool *) -> std::shared_ptr<const cv::Ptr<cv::ml::SVM>> {
    const std::string name = "brisque_model_live.yml";
    const auto path = find(name);
    if (path.empty()) {
      warnMissing(name, "the natural-image part of the face quality score");
      return nullptr;
    }
    try {
      cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::load(path.string());
      // OpenCV can return an object that holds no trained model; that ends as the same null as a
      // file that was not found, so callers have one case to test.
      if (svm.empty() || !svm->isTrained())
        return nullptr;
      return std::make_shared<const cv::Ptr<cv::ml::SVM>>(svm);
    } catch (const cv::Exception &) {
      return nullptr;
    }
  });
}

std::shared_ptr<const cv::Mat> Models::brisqueRange() {
  return load(state()->brisqueRange, [](bool *) -> std::shared_ptr<const cv::Mat> {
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
      // A file without a "range" entry leaves the matrix empty instead of throwing, so it needs
      // this test beside the catch.
      if (range.empty())
        return nullptr;
      return std::make_shared<const cv::Mat>(range);
    } catch (const cv::Exception &) {
      return nullptr;
    }
  });
}

// Acts on the whole process and is not part of State, so reset() leaves it as it is. Models
// already loaded stay in their slots but are no longer handed out while it is off.
void Models::setLearnedEnabled(bool enabled) {
  g_learned = enabled;
}
bool Models::learnedEnabled() {
  return g_learned;
}

namespace {

// One learned model's slot: found through the store, made by make, and its status kept. What
// the classical detectors do in its place is said once, when it is missing.
template <typename T, typename Make>
std::shared_ptr<const T> learned(const std::shared_ptr<State> &s,
                                 Slot<std::shared_ptr<const T>> &slot, const std::string &id,
                                 const char *fallback, Make &&make) {
  // Withheld: the program found it missing and has said so once for the whole run. With a
  // host, the host's copy serves.
  if (!g_learned || ModelStore::withheld(id) || Models::host())
    return nullptr;
  // The refusals above return before load() is reached and leave the slot untouched. Turning the
  // learned models on again, or removing the host, can therefore still load the model; a null
  // stored in the slot would have blocked that.
  return load(slot, [&](bool *fromCache) -> std::shared_ptr<const T> {
    // The result is dereferenced without a test, so id must be one the model store knows.
    const ModelSpec &spec = *ModelStore::spec(id);
    const ModelStore::Found found = ModelStore::locate(spec);
    // Runs with the slot's mutex held, so statusMutex is always the inner of the two. The text
    // goes to the State that s keeps alive, the same one the slot belongs to, even if reset() runs
    // meanwhile.
    auto setStatus = [&](const std::string &text) {
      std::lock_guard lock(s->statusMutex);
      s->status[id] = text;
    };
    if (!found.ok()) {
      const std::string why = spec.repo + " not available: " + found.problem;
      setStatus(why);
      std::cerr << "Tavolux: " << why << "; " << fallback
                << " are found by the classical detectors\n";
      return nullptr;
    }
    try {
      // A constructor that throws ends in the catch below, where the slot gets null and the reason
      // goes into the status; callers see the same null as for a file that was not found.
      auto model = make(found.path);
      *fromCache = found.where == "cache";
      setStatus(spec.repo + " (" + found.path.string() + ")");
      return model;
    } catch (const std::exception &e) {
      const std::string why = spec.repo + " does not load: " + e.what();
      setStatus(why);
      std::cerr << "Tavolux: " << why << "; " << fallback
                << " are found by the classical detectors\n";
      return nullptr;
    }
  });
}

// Empties a slot that was tried and gave null. A loaded model stays, as does a slot not tried yet.
// Taking the mutex waits for a load under way, so its outcome is judged too.
template <typename T> void forgetMissing(Slot<T> &slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.value && !*slot.value) {
    slot.value.reset();
    slot.tried = false;
  }
}

} // namespace

// The local owner keeps the slot and the status map in one State for the whole call; calling
// state() twice could give two different ones around a reset().
std::shared_ptr<const DetrDetector> Models::objects() {
  const auto s = state();
  return learned(
      s, s->objects, "detr-resnet-50", "people, pets and objects",
      [](const std::filesystem::path &p) { return std::make_shared<const DetrDetector>(p); });
}

std::shared_ptr<const CenterFaceDetector> Models::faces() {
  const auto s = state();
  return learned(
      s, s->faces, "centerface", "faces, eyes and lips",
      [](const std::filesystem::path &p) { return std::make_shared<const CenterFaceDetector>(p); });
}

// Answers without loading the weights: before the first load it just locates the file. With a host
// set and no load tried yet, a fresh look gives false, as this process then uses no model of its
// own.
bool Models::headsAvailable() {
  const auto s = state();
  // This must come before statusMutex is taken. heads() may lock the slot and then statusMutex to
  // record a status, so calling it with statusMutex held would reverse the order.
  if (s->heads.tried)
    return bool(heads());
  std::lock_guard lock(s->statusMutex);
  if (!s->headsPresent) {
    const char *id = "dinov2-small";
    // Looked up under the lock, so concurrent callers search once. A "no" is kept as well as a
    // "yes", and until the head slot is tried a later change of the learned switch or the host
    // does not alter the answer.
    s->headsPresent = g_learned && !ModelStore::withheld(id) && !host() &&
                      ModelStore::locate(*ModelStore::spec(id)).ok();
  }
  return *s->headsPresent;
}

std::shared_ptr<const DinoAttention> Models::heads() {
  const auto s = state();
  return learned(s, s->heads, "dinov2-small", "animals' heads", [](const std::filesystem::path &p) {
    return std::make_shared<const DinoAttention>(p);
  });
}

void Models::useHost(std::shared_ptr<LearnedHost> host) {
  std::lock_guard lock(g_hostMutex);
  g_host = std::move(host);
}

// Gives a shared owner, so a caller can finish its request even if useHost() replaces the host
// meanwhile.
std::shared_ptr<LearnedHost> Models::host() {
  std::lock_guard lock(g_hostMutex);
  return g_host;
}

cv::Mat LearnedHost::animalAttention(const cv::Mat &rgb, const std::vector<Detection> &objects) {
  // Tested before heads() is called, because that call loads the weights: a photo with no cat or
  // dog must not pay for them.
  const bool animal = std::any_of(objects.begin(), objects.end(), [](const Detection &d) {
    return d.label == DetrDetector::kCat || d.label == DetrDetector::kDog;
  });
  if (!animal)
    return {};
  const auto heads = Models::heads();
  return heads ? heads->attention(rgb) : cv::Mat();
}

// A model that is not available leaves its part of the result empty. The models come through the
// accessors, which give null while a host is set, so this is for the process that runs the models
// itself.
LearnedHost::Found LearnedHost::detectHere(const cv::Mat &rgb, float minObjectScore,
                                           bool animalHeads) {
  Found found;
  if (const auto faces = Models::faces())
    found.faces = faces->detect(rgb);
  if (const auto objects = Models::objects())
    found.objects = objects->detect(rgb, minObjectScore);
  // Must follow the object detection, since the objects found decide whether the head model is
  // asked at all.
  if (animalHeads)
    found.attention = animalAttention(rgb, found.objects);
  return found;
}

// Each slot's lock is released before statusMutex is taken. Status texts are left as they were
// until the next attempt overwrites them.
void Models::retryMissing() {
  const auto s = state();
  forgetMissing(s->objects);
  forgetMissing(s->faces);
  forgetMissing(s->heads);
  std::lock_guard lock(s->statusMutex);
  s->headsPresent.reset();
}

// The switch is tested first, so an older text in the map does not show while the learned models
// are off. The text is copied under the lock.
std::string Models::status(const std::string &id) {
  if (!g_learned)
    return "learned models turned off";
  const auto s = state();
  std::lock_guard lock(s->statusMutex);
  const auto it = s->status.find(id);
  return it == s->status.end() ? std::string() : it->second;
}

// Swaps in a new State instead of clearing the old one. A load under way ends in the old State and
// its caller gets the model, while the next request starts afresh. The total from loadSeconds()
// keeps growing across resets.
void Models::reset() {
  std::lock_guard lock(g_stateMutex);
  g_state = std::make_shared<State>();
}

void Models::loadAll() {
  // Taking an instance from a pool makes it, and returns it to the pool when released.
  if (auto pool = frontalFaces())
    pool->take();
  // The result is dropped on purpose: the call fills the slot, and the slot keeps the model.
  landmarks();
  if (auto pool = profileFaces())
    pool->take();
  for (const auto &pool : catFaces())
    if (pool)
      pool->take();
  brisqueModel();
  brisqueRange();
  objects();
  faces();
  heads();
}

void Models::loadForAnalysis(bool pets) {
  // The classical face detectors stand in only where the learned one is missing.
  const auto remote = host();
  // With a host the question goes to the host, since faces() gives null then and would wrongly
  // bring in the classical detectors. Example: a host that has faces and pets false loads nothing
  // here.
  if (remote ? remote->hasFaces() : bool(faces())) {
    if (pets)
      for (const auto &pool : catFaces())
        if (pool)
          pool->take();
    return;
  }
  if (auto pool = frontalFaces())
    pool->take();
  if (auto pool = profileFaces())
    pool->take();
  if (pets)
    for (const auto &pool : catFaces())
      if (pool)
        pool->take();
}

// Reads the atomic flags without taking a slot's lock, so it can be called during a load and says
// false until that load is done. A load that failed counts as tried and gives true.
bool Models::isLoaded(Part part) {
  const auto s = state();
  switch (part) {
  case Part::frontalFaces:
    return s->frontal.tried;
  case Part::landmarks:
    return s->landmarks.tried;
  case Part::profileFaces:
    return s->profile.tried;
  case Part::catFaces:
    return s->cats.tried;
  case Part::brisque:
    // BRISQUE is one part to callers but two slots here; either one tried is enough.
    return s->brisqueModel.tried || s->brisqueRange.tried;
  case Part::objects:
    return s->objects.tried;
  case Part::faces:
    return s->faces.tried;
  case Part::heads:
    return s->heads.tried;
  }
  return false;
}

bool Models::loadedFromCache(Part part) {
  const auto s = state();
  auto cached = [](auto &slot) {
    // Asked before locking: during a first load the flag is still false, so this returns at once
    // instead of waiting for the mutex that the loader holds.
    if (!slot.tried)
      return false;
    std::lock_guard lock(slot.mutex);
    return slot.fromCache;
  };
  switch (part) {
  case Part::frontalFaces:
    return cached(s->frontal);
  case Part::landmarks:
    return cached(s->landmarks);
  default:
    return false; // parsed from their own files: fast enough as they are
  }
}

std::string Models::loadReport() {
  const auto s = state();
  std::string out;
  auto line = [&](const char *name, auto &slot) {
    if (!slot.tried)
      return;
    std::lock_guard lock(slot.mutex);
    char text[160];
    // The name is padded to 34 columns so that the times line up: "profile face cascade" has 20
    // letters and spaces and gets 14 more blanks, and 0.0123 seconds prints as "0.012 s".
    std::snprintf(text, sizeof text, "%-34s %.3f s%s\n", name, slot.seconds,
                  slot.fromCache ? " (from the cache folder)" : "");
    out += text;
  };
  line("frontal face detector (dlib HOG)", s->frontal);
  line("68-point landmark model (dlib)", s->landmarks);
  line("profile face cascade", s->profile);
  line("cat face cascades", s->cats);
  line("BRISQUE model", s->brisqueModel);
  line("BRISQUE range", s->brisqueRange);
  line("object detector (DETR)", s->objects);
  line("face detector (CenterFace)", s->faces);
  line("head model (DINOv2)", s->heads);
  return out;
}

// A sum over loads and not elapsed time: two loads of one second running side by side add 2.
// Failed attempts count too, but not the time spent waiting for another thread's load.
double Models::loadSeconds() {
  std::lock_guard lock(g_timeMutex);
  return g_loadSeconds;
}

// --- ModelCache ---

std::filesystem::path ModelCache::folder() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  // A relative XDG_CACHE_HOME is ignored and HOME used instead. With "/c" the folder is
  // /c/tavolux/models; with neither variable usable the path is empty, and read() and write() then
  // do nothing and return false.
  if (xdg && *xdg == '/')
    base = xdg;
  else if (const char *home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".cache";
  else
    return {};
  return base / "tavolux" / "models";
}

// Moving, resizing or touching the source changes the key and so retires its cache. Any step that
// fails gives an empty key, which turns caching off for that model.
std::string ModelCache::fileKey(const std::filesystem::path &source) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(source, ec);
  if (ec)
    return {};
  const auto size = std::filesystem::file_size(absolute, ec);
  if (ec)
    return {};
  const auto time = std::filesystem::last_write_time(absolute, ec);
  if (ec)
    return {};
  return absolute.string() + "\n" + std::to_string(size) + "\n" +
         std::to_string(time.time_since_epoch().count());
}

// The header and key are checked before the payload, so a cache of another source is refused
// cheaply. Inside, the name read means the callback passed in and not this function.
bool ModelCache::read(const std::string &name, const std::string &key, const Reader &read) {
  const auto dir = folder();
  if (dir.empty() || key.empty())
    return false;
  File file;
  // A FIFO or a device put where the cache file goes would block the open forever.
  const int fd = openRegularFile(dir / name);
  if (fd < 0)
    return false;
  // From here the stream owns the descriptor and File closes both. When fdopen fails it has taken
  // nothing over, so the descriptor is closed by hand.
  file.f = ::fdopen(fd, "rb");
  if (!file.f) {
    ::close(fd);
    return false;
  }
  // Large reads straight from the file, small ones from a generous buffer.
  std::setvbuf(file.f, nullptr, _IOFBF, 1 << 20);
  char magic[sizeof kMagic - 1];
  if (!get(file.f, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
    return false;
  std::uint64_t keyLength = 0;
  // The length is limited to 65536 and compared with the expected key before the string is
  // allocated.
  if (!getCount(file.f, keyLength, 1 << 16) || keyLength != key.size())
    return false;
  std::string stored(keyLength, '\0');
  if (!get(file.f, stored.data(), keyLength) || stored != key)
    return false;
  try {
    if (!read(file.f))
      return false;
  } catch (const std::exception &) {
    return false; // a damaged cache (dlib and OpenCV report bad data by exceptions)
  }
  // The payload must end exactly at the mark, and the mark at the end of the file. A reader that
  // stops early or a file with bytes left over is refused, even when the callback returned true.
  char end[sizeof kEndMark - 1];
  return get(file.f, end, sizeof end) && std::memcmp(end, kEndMark, sizeof end) == 0 &&
         std::fgetc(file.f) == EOF;
}

bool ModelCache::write(const std::string &name, const std::string &key, const Writer &write) {
  const auto dir = folder();
  if (dir.empty() || key.empty())
    return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return false;
  // A name of this process's own, so that two processes filling the cache at once do not
  // write into one file; the rename makes the whole file appear at once.
  const auto temporary = dir / (name + ".tmp" + std::to_string(::getpid()));
  // What a killed writer left behind would otherwise stay for good.
  removeStaleTemporaries(dir, name + ".tmp");
  bool ok = false;
  {
    // The inner block has the stream flushed and closed before the rename, so the final name is
    // never given to a file that still has data in its buffer.
    File file;
    file.f = std::fopen(temporary.c_str(), "wbe");
    if (!file.f)
      return false;
    std::setvbuf(file.f, nullptr, _IOFBF, 1 << 20);
    const std::uint64_t keyLength = key.size();
    try {
      // The same order as in read(). The chain stops at the first failure, so the end mark is
      // written only after a complete payload.
      ok = put(file.f, kMagic, sizeof kMagic - 1) && putCount(file.f, keyLength) &&
           put(file.f, key.data(), key.size()) && write(file.f) &&
           put(file.f, kEndMark, sizeof kEndMark - 1);
    } catch (const std::exception &) {
      ok = false;
    }
    // The call stands before "&& ok" so that it runs even after a failure. A full disk may show up
    // only here or at the close, because the buffer holds back up to 1 MB.
    ok = std::fflush(file.f) == 0 && ok;
    // The exchange sets file.f to null before the close, so File's destructor does not close the
    // stream again.
    ok = std::fclose(std::exchange(file.f, nullptr)) == 0 && ok;
  }
  if (ok) {
    std::filesystem::rename(temporary, dir / name, ec);
    ok = !ec;
  }
  // Covers a failed write and a failed rename alike. An older cache file under the final name is
  // left as it was.
  if (!ok)
    std::filesystem::remove(temporary, ec);
  return ok;
}

} // namespace qvvision
