// Quality of the analysis and of the eleven built-in crops on photographs with hand-drawn boxes:
// ../shared/testdata (manifest.tsv) and dlib's sample group photos (boxes in its XML files).
// Prints, per category and in total: face recall and precision (IoU >= 0.4), pet-head recall,
// and how often crops keep faces whole, next to a plain centre crop and libvips' attention crop
// of the same size on the same photo.
//
//   eval_crops [--verbose]
#include "kits/common/QVTrace.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVVision.h"
#include "model/FCSettings.h"
#include "model/FCTarget.h"
#include "model/QVTargetSizeList.h"

#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Box {
  std::string label; // face, cat_head, dog_head
  QRectF rect;
};

struct Photo {
  fs::path path;
  std::string category;
  std::vector<Box> truth;
};

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep))
    out.push_back(item);
  if (!s.empty() && s.back() == sep)
    out.emplace_back();
  return out;
}

// "face:178,70,97,105|cat_head:30,0,390,300"
std::vector<Box> parseTruth(const std::string &field) {
  std::vector<Box> out;
  for (const auto &item : split(field, '|')) {
    const auto colon = item.find(':');
    if (colon == std::string::npos)
      continue;
    const auto v = split(item.substr(colon + 1), ',');
    if (v.size() != 4)
      continue;
    out.push_back({item.substr(0, colon),
                   QRectF(std::stod(v[0]), std::stod(v[1]), std::stod(v[2]), std::stod(v[3]))});
  }
  return out;
}

std::vector<Photo> manifestPhotos(const fs::path &folder, std::vector<std::string> *sources) {
  std::vector<Photo> out;
  std::ifstream in(folder / "manifest.tsv");
  std::string line;
  std::getline(in, line); // header
  while (std::getline(in, line)) {
    const auto cols = split(line, '\t');
    if (cols.size() < 9 || !fs::exists(folder / cols[0]))
      continue;
    sources->push_back(cols[2]);
    out.push_back({folder / cols[0], split(cols[5], ';').front(), parseTruth(cols[8])});
  }
  return out;
}

// dlib's imglab XML: <image file='x.jpg' ...> then <box top='' left='' width='' height=''/>.
std::vector<Photo> dlibPhotos(const fs::path &folder, const std::vector<std::string> &known) {
  std::vector<Photo> out;
  const std::regex imageRe("<image file='([^']+)'");
  const std::regex boxRe(
      "<box top='(-?\\d+)' left='(-?\\d+)' width='(\\d+)' height='(\\d+)'");
  for (const char *xml : {"training.xml", "testing.xml"}) {
    std::ifstream in(folder / xml);
    std::string line;
    Photo *current = nullptr;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, imageRe)) {
        const std::string file = m[1];
        // Photos already in the test set are counted once, there.
        const bool dup = std::any_of(known.begin(), known.end(), [&](const std::string &s) {
          return s.find("faces/" + file) != std::string::npos;
        });
        current = nullptr;
        if (!dup && fs::exists(folder / file)) {
          out.push_back({folder / file, "group_dlib", {}});
          current = &out.back();
        }
      } else if (current && std::regex_search(line, m, boxRe)) {
        current->truth.push_back({"face", QRectF(std::stod(m[2]), std::stod(m[1]),
                                                 std::stod(m[3]), std::stod(m[4]))});
      }
    }
  }
  return out;
}

double iou(const QRectF &a, const QRectF &b) {
  const QRectF i = a & b;
  const double inter = i.width() * i.height();
  const double uni = a.width() * a.height() + b.width() * b.height() - inter;
  return uni > 0 ? inter / uni : 0;
}

// How far the hand-drawn boxes reach beyond the matched found ones, per side, in fractions of the
// hand-drawn box (positive: the found box is too small on that side).
struct Overhang {
  double sum[4] = {0, 0, 0, 0}, max[4] = {-1e9, -1e9, -1e9, -1e9};
  int n = 0;
  void add(const QRectF &truth, const QRectF &found) {
    const double v[4] = {(found.top() - truth.top()) / truth.height(),
                         (truth.bottom() - found.bottom()) / truth.height(),
                         (found.left() - truth.left()) / truth.width(),
                         (truth.right() - found.right()) / truth.width()};
    for (int i = 0; i < 4; ++i) {
      sum[i] += v[i];
      max[i] = std::max(max[i], v[i]);
    }
    ++n;
  }
};
Overhang g_overhang;

// Greedy one-to-one matching at IoU >= 0.4; the number of truths matched.
int matched(const std::vector<QRectF> &truth, const std::vector<QRectF> &found,
            Overhang *overhang = nullptr) {
  std::vector<bool> used(found.size(), false);
  int n = 0;
  for (const auto &t : truth) {
    int best = -1;
    double bestIou = 0.4;
    for (size_t i = 0; i < found.size(); ++i) {
      const double v = iou(t, found[i]);
      if (!used[i] && v >= bestIou) {
        best = int(i);
        bestIou = v;
      }
    }
    if (best >= 0) {
      used[size_t(best)] = true;
      if (overhang)
        overhang->add(t, found[size_t(best)]);
      ++n;
    }
  }
  return n;
}

bool containsWhole(const QRectF &crop, const QRectF &face) {
  return crop.adjusted(-0.5, -0.5, 0.5, 0.5).contains(face);
}
bool cuts(const QRectF &crop, const QRectF &face) {
  return crop.intersects(face) && !containsWhole(crop, face);
}

struct CropScore {
  int fitPairs = 0, whole = 0; // pairs where the largest face fits; of those, kept whole
  int pairs = 0, cutting = 0;  // all pairs; of those, cutting some face
  void add(const QRectF &crop, const std::vector<QRectF> &faces, const QRectF &largest) {
    ++pairs;
    if (std::any_of(faces.begin(), faces.end(), [&](const QRectF &f) { return cuts(crop, f); }))
      ++cutting;
    if (largest.width() <= crop.width() + 0.5 && largest.height() <= crop.height() + 0.5) {
      ++fitPairs;
      if (containsWhole(crop, largest))
        ++whole;
    }
  }
};

struct Tally {
  int photos = 0;
  int faceTruth = 0, faceFound = 0, faceMatched = 0;
  int catTruth = 0, catMatched = 0, dogTruth = 0, dogMatched = 0, petFound = 0;
  CropScore ours, centre, vips;
  void add(const Tally &o) {
    photos += o.photos;
    faceTruth += o.faceTruth;
    faceFound += o.faceFound;
    faceMatched += o.faceMatched;
    catTruth += o.catTruth;
    catMatched += o.catMatched;
    dogTruth += o.dogTruth;
    dogMatched += o.dogMatched;
    petFound += o.petFound;
    for (auto [a, b] : {std::pair{&ours, &o.ours}, {&centre, &o.centre}, {&vips, &o.vips}}) {
      a->fitPairs += b->fitPairs;
      a->whole += b->whole;
      a->pairs += b->pairs;
      a->cutting += b->cutting;
    }
  }
};

std::string ratio(int num, int den) {
  if (den == 0)
    return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d/%d", num, den);
  return buf;
}
std::string pct(int num, int den) {
  if (den == 0)
    return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * num / den);
  return buf;
}

// libvips' attention crop of the photo as displayed; the crop's place is read from the output's
// offsets and checked against the pixels it holds.
struct VipsCrop {
  QRectF rect;
  bool checked = false;
};
VipsCrop vipsAttentionCrop(const vips::VImage &displayed, int w, int h) {
  using vips::VImage;
  VImage out = displayed.smartcrop(
      w, h, VImage::option()->set("interesting", VIPS_INTERESTING_ATTENTION));
  const int left = -out.xoffset(), top = -out.yoffset();
  VipsCrop c;
  c.rect = QRectF(left, top, w, h);
  c.checked = displayed.extract_area(left, top, w, h).subtract(out).abs().max() == 0;
  return c;
}

} // namespace

int main(int argc, char **argv) {
  const bool verbose = argc > 1 && std::strcmp(argv[1], "--verbose") == 0;
  if (VIPS_INIT(argv[0]))
    return 1;
  qvSetTraceSink(QVTraceSink::none); // the crop engine's trace lines would bury the table
  const fs::path shared = TAVOLUX_SHARED_TESTDATA;
  const fs::path dlibFolder = "/usr/share/doc/libdlib19.1/examples/faces";
  std::vector<std::string> sources;
  std::vector<Photo> photos;
  if (fs::exists(shared / "manifest.tsv"))
    photos = manifestPhotos(shared, &sources);
  else
    std::printf("eval_crops: %s not found, its photos skipped\n", shared.c_str());
  const auto more = dlibPhotos(dlibFolder, sources);
  photos.insert(photos.end(), more.begin(), more.end());
  if (photos.empty()) {
    std::printf("eval_crops: no photographs found, skipped\n");
    return 0;
  }

  const auto sizes = QVTargetSizeList::defaultList();
  const auto weights = FCSettings::Analysis::defaultWeights();
  std::map<std::string, Tally> byCategory;
  int vipsUnchecked = 0;

  for (const auto &photo : photos) {
    const auto image = QVImage::open(photo.path);
    if (!image) {
      std::printf("eval_crops: cannot open %s\n", photo.path.c_str());
      continue;
    }
    const auto regions = QVVision::getSemanticRects(*image, true, true, true);
    std::vector<QRectF> faces, pets, truthFaces;
    for (const auto &r : regions) {
      if (r.kind == kFace)
        faces.push_back(r.rect);
      if (r.kind == kPet)
        pets.push_back(r.rect);
    }
    Tally t;
    t.photos = 1;
    std::vector<QRectF> cats, dogs;
    for (const auto &b : photo.truth) {
      if (b.label == "face")
        truthFaces.push_back(b.rect);
      if (b.label == "cat_head")
        cats.push_back(b.rect);
      if (b.label == "dog_head")
        dogs.push_back(b.rect);
    }
    // Only the listed faces are boxed: found faces count against precision only on photos
    // whose faces were boxed.
    if (!truthFaces.empty()) {
      t.faceTruth = int(truthFaces.size());
      t.faceFound = int(faces.size());
      t.faceMatched = matched(truthFaces, faces, &g_overhang);
    }
    t.catTruth = int(cats.size());
    t.catMatched = matched(cats, pets);
    t.dogTruth = int(dogs.size());
    t.dogMatched = matched(dogs, pets);
    t.petFound = int(pets.size());

    if (!truthFaces.empty()) {
      const QRectF largest = *std::max_element(
          truthFaces.begin(), truthFaces.end(), [](const QRectF &a, const QRectF &b) {
            return a.width() * a.height() < b.width() * b.height();
          });
      vips::VImage displayed =
          vips::VImage::new_from_file(photo.path.c_str(),
                                      vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM))
              .autorot();
      for (const auto &size : sizes) {
        FCTarget target(image, size, weights, regions);
        const QRectF crop = target.getFinalCropRect();
        t.ours.add(crop, truthFaces, largest);
        const QRectF centred(image->rect().center().x() - crop.width() / 2,
                             image->rect().center().y() - crop.height() / 2, crop.width(),
                             crop.height());
        t.centre.add(centred, truthFaces, largest);
        const int w = std::max(1, int(std::lround(crop.width())));
        const int h = std::max(1, int(std::lround(crop.height())));
        const VipsCrop v = vipsAttentionCrop(displayed, std::min(w, displayed.width()),
                                             std::min(h, displayed.height()));
        if (!v.checked)
          ++vipsUnchecked;
        t.vips.add(v.rect, truthFaces, largest);
        const bool fits = largest.width() <= crop.width() + 0.5 &&
                          largest.height() <= crop.height() + 0.5;
        if (verbose && fits && !containsWhole(crop, largest))
          std::printf("  largest face not whole: %s %s, crop %.0f,%.0f %.0fx%.0f\n",
                      photo.path.filename().c_str(), size->title.c_str(), crop.x(), crop.y(),
                      crop.width(), crop.height());
      }
    }
    if (verbose)
      std::printf("%-32s %-18s faces %zu/%zu matched %d, pets %zu\n",
                  photo.path.filename().c_str(), photo.category.c_str(), faces.size(),
                  truthFaces.size(), t.faceMatched, pets.size());
    byCategory[photo.category].add(t);
  }

  Tally total;
  for (const auto &[name, t] : byCategory)
    total.add(t);

  std::printf("\nDetection (IoU >= 0.4 against the hand-drawn boxes)\n");
  std::printf("%-20s %6s %14s %14s %12s %12s %9s\n", "category", "photos", "face recall",
              "face precis.", "cat heads", "dog heads", "pet boxes");
  auto detRow = [](const std::string &name, const Tally &t) {
    std::printf("%-20s %6d %14s %14s %12s %12s %9d\n", name.c_str(), t.photos,
                (ratio(t.faceMatched, t.faceTruth) + " " + pct(t.faceMatched, t.faceTruth)).c_str(),
                pct(t.faceMatched, t.faceFound).c_str(), ratio(t.catMatched, t.catTruth).c_str(),
                ratio(t.dogMatched, t.dogTruth).c_str(), t.petFound);
  };
  for (const auto &[name, t] : byCategory)
    detRow(name, t);
  detRow("total", total);

  if (g_overhang.n > 0) {
    std::printf("\nhand-drawn face boxes beyond the found ones (fraction of the face; mean / "
                "max): top %.3f / %.3f, bottom %.3f / %.3f, left %.3f / %.3f, right %.3f / "
                "%.3f\n",
                g_overhang.sum[0] / g_overhang.n, g_overhang.max[0],
                g_overhang.sum[1] / g_overhang.n, g_overhang.max[1],
                g_overhang.sum[2] / g_overhang.n, g_overhang.max[2],
                g_overhang.sum[3] / g_overhang.n, g_overhang.max[3]);
  }
  std::printf("\nCrops of the %zu built-in sizes on photos with boxed faces\n", sizes.size());
  std::printf("whole = largest face kept whole, over the pairs where it fits in the crop; "
              "cut = crops cutting any boxed face\n");
  std::printf("%-20s %7s | %8s %8s | %8s %8s | %8s %8s\n", "category", "pairs", "ours whole",
              "cut", "centre", "cut", "libvips", "cut");
  auto cropRow = [](const std::string &name, const Tally &t) {
    if (t.ours.pairs == 0)
      return;
    std::printf("%-20s %7d | %10s %8s | %8s %8s | %8s %8s\n", name.c_str(), t.ours.pairs,
                pct(t.ours.whole, t.ours.fitPairs).c_str(),
                pct(t.ours.cutting, t.ours.pairs).c_str(),
                pct(t.centre.whole, t.centre.fitPairs).c_str(),
                pct(t.centre.cutting, t.centre.pairs).c_str(),
                pct(t.vips.whole, t.vips.fitPairs).c_str(),
                pct(t.vips.cutting, t.vips.pairs).c_str());
  };
  for (const auto &[name, t] : byCategory)
    cropRow(name, t);
  cropRow("total", total);
  std::printf("\nfit pairs: ours %d, centre %d, libvips %d; libvips crops whose place could not "
              "be confirmed from their pixels: %d\n",
              total.ours.fitPairs, total.centre.fitPairs, total.vips.fitPairs, vipsUnchecked);
  std::printf("bar: ours whole >= 98%%, clearly above both baselines\n");
  return 0;
}
