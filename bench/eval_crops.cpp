// SPDX-License-Identifier: Apache-2.0
// Quality of the analysis and of the built-in crops on photographs with hand-drawn boxes:
// the development set (../shared/testdata/dev: face, subject and pet groups), the photos of
// ../shared/testdata and dlib's sample group photos.
//
// For the largest crop of each plain built-in ratio (all but the close-up sizes), per group and
// in total: how often the largest face is kept whole and how often some face is cut; face recall
// per height band and reports that match no face; how often subject and animal boxes are kept;
// pet recall. The containment figures are printed beside a centre crop, libvips' attention crop
// and smartcrop.js of the same size on the same photo, beside the face-centroid peer (a crop of
// that size centred on the area-weighted centroid of the faces our analysis found, or of the
// photo's strongest corners where it found none: what an image server's "smart" crop does with a
// face detector), and beside the limit: the best position of that crop that the true boxes allow.
//
//   eval_crops [--verbose] [--dev] [--no-peers] [--group NAME] [--known-faces MIN_PX]
//              [--known-subjects] [--classical] [--regions-cache DIR]
//
// --dev: the development set only; --no-peers: our crops only (faster while developing);
// --group: only the groups whose name contains NAME; --known-faces: our crops as they would be if
// every labelled face at least MIN_PX tall were found (those no report finds are given to the crop
// engine as faces), to tell what face recall costs the crops from what their placement does;
// --known-subjects: likewise for subjects, the labelled subject and animal boxes given to the crop
// engine as its object regions, largest first, in place of the analysis' own; --classical: the
// learned models left out, as on a machine that has none; --regions-cache: each photo's regions
// read from DIR when an earlier run stored them there, else found and stored, so that placement
// can be tried again in seconds (empty DIR whenever the detectors change: nothing tells).
//
// smartcrop.js is installed with sharp from npm into a scratch folder (TMPDIR/tavolux-smartcrop)
// on the first run; without node, npm or the registry its column is skipped with a note.
#include "kits/common/QVTrace.h"
#include "kits/common/StrUtils.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVVision.h"
#include "kits/vision/QVVisionModels.h"
#include "model/FCSettings.h"
#include "model/FCTarget.h"
#include "model/QVTargetSizeList.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  std::string label; // face, subject, cat_head, dog_head, cat, dog
  QRectF rect;
  bool isAnimal() const { return label != "face" && label != "subject"; }
};

struct Photo {
  fs::path path;
  std::string group;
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

// The regions of a photo from the cache folder, when they were stored there (an earlier run of
// the same detectors); false when not.
bool cachedRegions(const fs::path &file, std::vector<QVSemanticRect> &out) {
  std::ifstream in(file);
  if (!in)
    return false;
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_array())
    return false;
  for (const auto &r : j) {
    QVSemanticRect s(QRectF(r.at(1).get<double>(), r.at(2).get<double>(), r.at(3).get<double>(),
                            r.at(4).get<double>()),
                     r.at(0).get<int>(), r.at(5).get<float>());
    if (r.size() > 6 && !r.at(6).is_null())
      s.quality = r.at(6).get<float>();
    s.learned = r.size() > 7 && r.at(7).get<bool>();
    out.push_back(s);
  }
  return true;
}

void storeRegions(const fs::path &file, const std::vector<QVSemanticRect> &regions) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto &r : regions) {
    nlohmann::json e = {r.kind, r.rect.x(), r.rect.y(), r.rect.width(), r.rect.height(), r.weight};
    e.push_back(r.quality ? nlohmann::json(*r.quality) : nlohmann::json());
    e.push_back(r.learned);
    j.push_back(e);
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream(file) << j.dump();
}

// The columns are found by their header names: the two manifests differ in layout.
std::vector<Photo> manifestPhotos(const fs::path &folder, const std::string &prefix,
                                  std::vector<std::string> *sources) {
  std::vector<Photo> out;
  std::ifstream in(folder / "manifest.tsv");
  std::string line;
  if (!std::getline(in, line))
    return out;
  const auto header = split(line, '\t');
  auto column = [&](std::initializer_list<const char *> names) {
    for (const char *n : names)
      for (size_t i = 0; i < header.size(); ++i)
        if (header[i] == n)
          return int(i);
    return -1;
  };
  const int cFile = column({"file"}), cPath = column({"path_in_source"});
  const int cGroup = column({"group", "category"});
  const int cTruth = column({"gt_boxes_xywh", "ground_truth"});
  if (cFile < 0 || cGroup < 0 || cTruth < 0)
    return out;
  while (std::getline(in, line)) {
    const auto cols = split(line, '\t');
    if (int(cols.size()) <= std::max({cFile, cGroup, cTruth}) ||
        !fs::exists(folder / cols[size_t(cFile)]))
      continue;
    if (sources && cPath >= 0 && cPath < int(cols.size()))
      sources->push_back(cols[size_t(cPath)]);
    out.push_back({folder / cols[size_t(cFile)], prefix + split(cols[size_t(cGroup)], ';').front(),
                   parseTruth(cols[size_t(cTruth)])});
  }
  return out;
}

// dlib's imglab XML: <image file='x.jpg' ...> then <box top='' left='' width='' height=''/>.
std::vector<Photo> dlibPhotos(const fs::path &folder, const std::vector<std::string> &known) {
  std::vector<Photo> out;
  const std::regex imageRe("<image file='([^']+)'");
  const std::regex boxRe("<box top='(-?\\d+)' left='(-?\\d+)' width='(\\d+)' height='(\\d+)'");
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
        current->truth.push_back(
            {"face", QRectF(std::stod(m[2]), std::stod(m[1]), std::stod(m[3]), std::stod(m[4]))});
      }
    }
  }
  return out;
}

double area(const QRectF &r) {
  return r.isEmpty() ? 0.0 : r.width() * r.height();
}

double iou(const QRectF &a, const QRectF &b) {
  const double inter = area(a & b);
  const double uni = area(a) + area(b) - inter;
  return uni > 0 ? inter / uni : 0;
}

// Where the largest of a non-empty list of boxes stands, and the box.
size_t largestAt(const std::vector<QRectF> &boxes) {
  return size_t(
      std::max_element(boxes.begin(), boxes.end(),
                       [](const QRectF &a, const QRectF &b) { return area(a) < area(b); }) -
      boxes.begin());
}
QRectF largestOf(const std::vector<QRectF> &boxes) {
  return boxes[largestAt(boxes)];
}

// The share of box that lies inside crop.
double inside(const QRectF &crop, const QRectF &box) {
  const double a = area(box);
  return a > 0 ? area(crop & box) / a : 0.0;
}

bool fits(const QRectF &crop, const QRectF &box) {
  return box.width() <= crop.width() + 0.5 && box.height() <= crop.height() + 0.5;
}

// A face that a crop shows in part: 10 to 90 % of it inside.
bool cuts(const QRectF &crop, const QRectF &face) {
  const double v = inside(crop, face);
  return v > 0.1 && v < 0.9;
}

// A reported box finds a labelled one when they overlap at IoU >= 0.4 or the report covers 60 %
// of the label.
bool finds(const QRectF &report, const QRectF &label) {
  return iou(report, label) >= 0.4 || inside(report, label) >= 0.6;
}
// A report matches some label when it finds it or lies mostly inside it (a box of the face's
// middle part).
bool matchesAny(const QRectF &report, const std::vector<QRectF> &labels) {
  return std::any_of(labels.begin(), labels.end(),
                     [&](const QRectF &l) { return finds(report, l) || inside(l, report) >= 0.6; });
}

constexpr int kBands = 4;
int bandOf(const QRectF &face) {
  const double h = face.height();
  return h < 20 ? 0 : h < 40 ? 1 : h < 80 ? 2 : 3;
}

struct Frac {
  int num = 0, den = 0;
  void add(bool hit, bool counted = true) {
    if (!counted)
      return;
    ++den;
    num += hit ? 1 : 0;
  }
  void operator+=(const Frac &o) {
    num += o.num;
    den += o.den;
  }
};

std::string pct(const Frac &f) {
  if (f.den == 0)
    return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * f.num / f.den);
  return buf;
}
std::string ratio(const Frac &f) {
  if (f.den == 0)
    return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d", f.num, f.den);
  return buf;
}

// How one way of cropping does on one group.
struct CropScore {
  Frac faceWhole; // largest face at least 97 % inside, over the crops where it fits
  Frac faceCut;   // crops with some face 10-90 % inside, over the crops of photos with faces
  Frac subject;   // subject boxes at least 90 % inside, over the pairs where the box fits
  Frac animal;    // pet boxes (heads or whole animals) likewise
  void add(const QRectF &crop, const std::vector<QRectF> &faces, const std::vector<Box> &truth) {
    if (!faces.empty()) {
      const QRectF largest = largestOf(faces);
      faceWhole.add(inside(crop, largest) >= 0.97, fits(crop, largest));
      faceCut.add(
          std::any_of(faces.begin(), faces.end(), [&](const QRectF &f) { return cuts(crop, f); }));
    }
    for (const auto &b : truth) {
      if (b.label == "subject")
        subject.add(inside(crop, b.rect) >= 0.9, fits(crop, b.rect));
      else if (b.isAnimal())
        animal.add(inside(crop, b.rect) >= 0.9, fits(crop, b.rect));
    }
  }
  void operator+=(const CropScore &o) {
    faceWhole += o.faceWhole;
    faceCut += o.faceCut;
    subject += o.subject;
    animal += o.animal;
  }
};

enum Method { kOurs, kCentre, kVips, kSmartcrop, kCentroid, kLimit, kMethods };
const char *kMethodNames[kMethods] = {"ours",         "centre",        "libvips",
                                      "smartcrop.js", "face centroid", "limit"};

// The best that any placement of a crop of this size could do with the true boxes: every
// position tried (41 steps along each free axis), and the one kept that, in this order, keeps
// the largest face whole, cuts no face, and keeps the most subject and animal boxes whole.
QRectF limitCrop(const QRectF &image, const QSizeF &size, const std::vector<QRectF> &faces,
                 const std::vector<Box> &truth) {
  const int steps = 41;
  const double freeX = std::max(0.0, image.width() - size.width());
  const double freeY = std::max(0.0, image.height() - size.height());
  const QRectF *largest = faces.empty() ? nullptr : &faces[largestAt(faces)];
  QRectF best;
  double bestScore = -1;
  for (int i = 0; i < (freeX > 0 ? steps : 1); ++i)
    for (int j = 0; j < (freeY > 0 ? steps : 1); ++j) {
      const QRectF crop(image.left() + freeX * i / (steps - 1),
                        image.top() + freeY * j / (steps - 1), size.width(), size.height());
      double score = 0;
      if (largest && fits(crop, *largest) && inside(crop, *largest) >= 0.97)
        score += 1000;
      if (!std::any_of(faces.begin(), faces.end(), [&](const QRectF &f) { return cuts(crop, f); }))
        score += 100;
      for (const auto &b : truth)
        if (b.label != "face" && inside(crop, b.rect) >= 0.9)
          score += 1;
      if (score > bestScore) {
        bestScore = score;
        best = crop;
      }
    }
  return best;
}

struct Tally {
  int photos = 0;
  Frac faceBand[kBands]; // labelled faces found, per height band
  int faceReports = 0, faceUnmatched = 0;
  Frac catHeads, dogHeads;
  int petReports = 0, petUnmatched = 0;
  // Reports on photos whose faces (or pets) were not labelled: their own photos' unmatched count
  // cannot see a false face on a dog or a false cat in a crowd.
  int facesUnlabelled = 0, petsUnlabelled = 0;
  CropScore crops[kMethods];
  // Where our face figures are lost: crops that leave out a fitting largest face, and crops that
  // cut some face, each split by whether the detectors found the faces concerned.
  struct FaceLosses {
    int lost = 0, lostMissed = 0, lostNoneFound = 0;
    int cut = 0, cutFound = 0, cutNoneFound = 0;
    void operator+=(const FaceLosses &o) {
      lost += o.lost;
      lostMissed += o.lostMissed;
      lostNoneFound += o.lostNoneFound;
      cut += o.cut;
      cutFound += o.cutFound;
      cutNoneFound += o.cutNoneFound;
    }
  } faceLosses;
  void operator+=(const Tally &o) {
    photos += o.photos;
    for (int i = 0; i < kBands; ++i)
      faceBand[i] += o.faceBand[i];
    faceReports += o.faceReports;
    faceUnmatched += o.faceUnmatched;
    catHeads += o.catHeads;
    dogHeads += o.dogHeads;
    petReports += o.petReports;
    petUnmatched += o.petUnmatched;
    facesUnlabelled += o.facesUnlabelled;
    petsUnlabelled += o.petsUnlabelled;
    for (int m = 0; m < kMethods; ++m)
      crops[m] += o.crops[m];
    faceLosses += o.faceLosses;
  }
  Frac faceRecall40() const {
    Frac f = faceBand[2];
    f += faceBand[3];
    return f;
  }
};

// libvips' attention crop of the photo as displayed; the crop's place is read from the output's
// offsets.
QRectF vipsAttentionCrop(const vips::VImage &displayed, int w, int h) {
  using vips::VImage;
  VImage out =
      displayed.smartcrop(w, h, VImage::option()->set("interesting", VIPS_INTERESTING_ATTENTION));
  return QRectF(-out.xoffset(), -out.yoffset(), w, h);
}

// The centroid of the strongest corners of the photo (OpenCV's goodFeaturesToTrack on a grey copy
// whose long side is 512 px), in the photo's coordinates: where a crop goes that knows no face.
QPointF cornerCentroid(const vips::VImage &displayed) {
  using vips::VImage;
  const double scale = std::min(1.0, 512.0 / std::max(displayed.width(), displayed.height()));
  VImage grey = displayed.colourspace(VIPS_INTERPRETATION_B_W);
  if (grey.bands() > 1)
    grey = grey.extract_band(0);
  grey = grey.resize(scale).cast(VIPS_FORMAT_UCHAR);
  size_t bytes = 0;
  void *pixels = grey.write_to_memory(&bytes);
  const cv::Mat mat(grey.height(), grey.width(), CV_8UC1, pixels);
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(mat, corners, 50, 0.01, std::max(mat.cols, mat.rows) / 100.0);
  g_free(pixels);
  const QPointF middle(displayed.width() / 2.0, displayed.height() / 2.0);
  if (corners.empty())
    return middle;
  double x = 0, y = 0;
  for (const auto &c : corners) {
    x += c.x;
    y += c.y;
  }
  const double sx = double(displayed.width()) / mat.cols,
               sy = double(displayed.height()) / mat.rows;
  return QPointF((x / corners.size() + 0.5) * sx, (y / corners.size() + 0.5) * sy);
}

// The face-centroid peer: a crop of the given size centred on the area-weighted centroid of the
// faces our own analysis found, else on the corners' centroid, kept inside the photo.
QRectF centroidCrop(const QRectF &image, const QSizeF &size, const std::vector<QRectF> &faces,
                    const QPointF &corners) {
  double x = 0, y = 0, sum = 0;
  for (const QRectF &f : faces) {
    const double a = area(f);
    x += f.center().x() * a;
    y += f.center().y() * a;
    sum += a;
  }
  const QPointF c = sum > 0 ? QPointF(x / sum, y / sum) : corners;
  return QRectF(std::clamp(c.x() - size.width() / 2, image.left(), image.right() - size.width()),
                std::clamp(c.y() - size.height() / 2, image.top(), image.bottom() - size.height()),
                size.width(), size.height());
}

// smartcrop.js driven by node: sharp decodes (auto-rotated) and resamples, smartcrop scores.
// Reads "file<TAB>width<TAB>height" lines and answers "x y w h" per line.
const char *kSmartcropDriver = R"JS(
const smartcrop = require('smartcrop');
const sharp = require('sharp');
const fs = require('fs');
const cache = new Map();
const iop = {
  open: async (file) => {
    const m = await sharp(file).rotate().toBuffer({resolveWithObject: true});
    return {file, width: m.info.width, height: m.info.height};
  },
  resample: async (img, w, h) => {
    img = await img;
    return {file: img.file, width: ~~w, height: ~~h, resampled: true};
  },
  getData: async (img) => {
    img = await img;
    const key = img.file + ' ' + img.width + 'x' + img.height;
    if (!cache.has(key)) {
      let s = sharp(img.file).rotate();
      if (img.resampled) s = s.resize(img.width, img.height, {fit: 'fill'});
      const {data, info} = await s.ensureAlpha().raw().toBuffer({resolveWithObject: true});
      cache.set(key, new smartcrop.ImgData(info.width, info.height, data));
    }
    return cache.get(key);
  },
};
(async () => {
  const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l);
  const out = [];
  for (const l of lines) {
    const [file, w, h] = l.split('\t');
    try {
      const r = await smartcrop.crop(file, {width: +w, height: +h, imageOperations: iop});
      const c = r.topCrop;
      out.push([c.x, c.y, c.width, c.height].join(' '));
    } catch (e) {
      out.push('error');
    }
  }
  fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
})();
)JS";

// The scratch folder with smartcrop.js and sharp installed; empty with a note when it cannot be
// had.
fs::path smartcropFolder(std::string *note) {
  if (std::system("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1") != 0) {
    *note = "node or npm not found: smartcrop.js skipped";
    return {};
  }
  const char *tmp = std::getenv("TMPDIR");
  const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / "tavolux-smartcrop";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::exists(folder / "node_modules/smartcrop") ||
      !fs::exists(folder / "node_modules/sharp")) {
    std::printf("eval_crops: installing smartcrop.js and sharp from npm into %s\n", folder.c_str());
    const std::string cmd = "cd '" + folder.string() +
                            "' && (test -f package.json || npm init -y >/dev/null) && "
                            "npm install --no-audit --no-fund smartcrop sharp >npm.log 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      *note = "npm install of smartcrop.js and sharp failed (see " + (folder / "npm.log").string() +
              "): smartcrop.js skipped";
      return {};
    }
  }
  std::ofstream(folder / "driver.js") << kSmartcropDriver;
  const std::string check = "cd '" + folder.string() +
                            "' && node -e \"require('sharp');require('smartcrop')\" 2>/dev/null";
  if (std::system(check.c_str()) != 0) {
    *note = "sharp does not load (no prebuilt binary for this machine): smartcrop.js skipped";
    return {};
  }
  return folder;
}

struct Job {
  fs::path file;
  int w, h;
};
// One node run for every crop asked: crops in request order, empty rectangles for failures.
std::vector<QRectF> runSmartcrop(const fs::path &folder, const std::vector<Job> &jobs) {
  std::vector<QRectF> out(jobs.size());
  const fs::path in = folder / "jobs.tsv", result = folder / "crops.txt";
  {
    std::ofstream f(in);
    for (const auto &j : jobs)
      f << fs::absolute(j.file).string() << '\t' << j.w << '\t' << j.h << '\n';
  }
  fs::remove(result);
  const std::string cmd = "cd '" + folder.string() + "' && node driver.js '" + in.string() + "' '" +
                          result.string() + "'";
  if (std::system(cmd.c_str()) != 0)
    return out;
  std::ifstream f(result);
  std::string line;
  for (size_t i = 0; i < jobs.size() && std::getline(f, line); ++i) {
    double x, y, w, h;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4)
      out[i] = QRectF(x, y, w, h);
  }
  return out;
}

void printTables(const std::map<std::string, Tally> &byGroup, bool peers, bool haveSmartcrop) {
  Tally total;
  for (const auto &[name, t] : byGroup)
    total += t;
  auto rows = [&](auto &&row) {
    for (const auto &[name, t] : byGroup)
      row(name, t);
    row(std::string("total"), total);
  };

  std::printf("\nDetection: a labelled box is found by a report at IoU >= 0.4 or covering 60%% "
              "of it\n");
  std::printf("%-16s %6s | %-9s %-9s %-9s %-9s | %-14s | %9s | %9s %9s | %-23s | %s\n", "group",
              "photos", "<20", "20-40", "40-80", ">80", "recall >=40px", "unmatched", "cat heads",
              "dog heads", "pet reports (unmatched)", "faces / pets on unlabelled photos");
  rows([](const std::string &name, const Tally &t) {
    const Frac r40 = t.faceRecall40();
    char unmatched[32] = "-";
    if (t.faceReports > 0)
      std::snprintf(unmatched, sizeof unmatched, "%d=%.1f%%", t.faceUnmatched,
                    100.0 * t.faceUnmatched / t.faceReports);
    const std::string pets =
        std::to_string(t.petReports) + " (" + std::to_string(t.petUnmatched) + ")";
    std::printf("%-16s %6d | %-9s %-9s %-9s %-9s | %-14s | %9s | %9s %9s | %-23s | %d / %d\n",
                name.c_str(), t.photos, pct(t.faceBand[0]).c_str(), pct(t.faceBand[1]).c_str(),
                pct(t.faceBand[2]).c_str(), pct(t.faceBand[3]).c_str(),
                (pct(r40) + " " + ratio(r40)).c_str(), unmatched, pct(t.catHeads).c_str(),
                pct(t.dogHeads).c_str(), pets.c_str(), t.facesUnlabelled, t.petsUnlabelled);
  });

  std::printf("\nCrops (largest crop of each plain built-in ratio)\n"
              "face whole = largest face >= 97%% inside, over crops where it fits; "
              "face cut = crops with a face 10-90%% inside;\n"
              "subject / animal = boxes >= 90%% inside, over pairs where the box fits\n");
  std::vector<int> methods = {kOurs};
  if (peers)
    methods.insert(methods.end(), {kCentre, kVips, kSmartcrop, kCentroid});
  methods.push_back(kLimit);
  for (const char *what : {"face whole", "face cut", "subject", "animal"}) {
    std::printf("%-16s %-11s", "group", what);
    for (int m : methods)
      std::printf(" | %-20s", kMethodNames[m]);
    std::printf("\n");
    rows([&](const std::string &name, const Tally &t) {
      const Frac CropScore::*field = std::strcmp(what, "face whole") == 0 ? &CropScore::faceWhole
                                     : std::strcmp(what, "face cut") == 0 ? &CropScore::faceCut
                                     : std::strcmp(what, "subject") == 0  ? &CropScore::subject
                                                                          : &CropScore::animal;
      if ((t.crops[kOurs].*field).den == 0)
        return;
      std::printf("%-16s %-11s", name.c_str(), "");
      for (int m : methods) {
        const Frac &f = t.crops[m].*field;
        const bool skipped = m == kSmartcrop && !haveSmartcrop;
        std::printf(" | %-20s", skipped ? "skipped" : (pct(f) + " " + ratio(f)).c_str());
      }
      std::printf("\n");
    });
  }
  std::printf("\nWhere our face crops are lost: a largest face left out although it fits, or some "
              "face cut; 'missed' = no report finds that face, 'no face found' = none on the "
              "photo\n");
  std::printf("%-16s | %-11s %-9s %-14s | %-11s %-17s %-14s\n", "group", "face left", "missed",
              "no face found", "face cut", "cuts a found face", "no face found");
  rows([](const std::string &name, const Tally &t) {
    const Tally::FaceLosses &l = t.faceLosses;
    if (t.crops[kOurs].faceCut.den == 0)
      return; // no photo with faces
    std::printf("%-16s | %-11d %-9d %-14d | %-11d %-17d %-14d\n", name.c_str(), l.lost,
                l.lostMissed, l.lostNoneFound, l.cut, l.cutFound, l.cutNoneFound);
  });
  if (peers) {
    // The face-centroid peer sees the faces ours sees: what placement adds over a centroid.
    const CropScore &o = total.crops[kOurs], &c = total.crops[kCentroid];
    auto share = [](const Frac &f) { return f.den > 0 ? 100.0 * f.num / f.den : 0.0; };
    std::printf(
        "\nagainst the face-centroid peer: largest face whole %+.1f points; crops cutting a "
        "face %.0f%% of the peer's\n",
        share(o.faceWhole) - share(c.faceWhole),
        share(c.faceCut) > 0 ? 100.0 * share(o.faceCut) / share(c.faceCut) : 0.0);
  }
  std::printf("\ntargets (development set): faces >= 40 px found >= 97%%, 20-40 px >= 88%%, "
              "unmatched reports <= 5%%; largest face whole >= 95%%, face cut <= 6%%; against the "
              "face-centroid peer >= 3 points more largest face whole and <= 60%% of its crops "
              "cutting a face; animals >= 97%%, subjects >= 88%%\n");
}

} // namespace

int main(int argc, char **argv) {
  bool verbose = false, devOnly = false, peers = true;
  std::string groupFilter;
  double knownFacesFrom = -1; // off
  bool knownSubjects = false;
  fs::path regionsCache;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0)
      verbose = true;
    else if (std::strcmp(argv[i], "--dev") == 0)
      devOnly = true;
    else if (std::strcmp(argv[i], "--no-peers") == 0)
      peers = false;
    else if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc)
      groupFilter = argv[++i];
    else if (std::strcmp(argv[i], "--known-faces") == 0 && i + 1 < argc &&
             strUt_parseDouble(argv[i + 1], knownFacesFrom) && knownFacesFrom >= 0)
      ++i;
    else if (std::strcmp(argv[i], "--known-subjects") == 0)
      knownSubjects = true;
    else if (std::strcmp(argv[i], "--classical") == 0)
      qvvision::Models::setLearnedEnabled(false);
    else if (std::strcmp(argv[i], "--regions-cache") == 0 && i + 1 < argc)
      regionsCache = argv[++i];
    else {
      std::printf("usage: eval_crops [--verbose] [--dev] [--no-peers] [--group NAME] "
                  "[--known-faces MIN_PX] [--known-subjects] [--classical] "
                  "[--regions-cache DIR]\n");
      return 2;
    }
  }
  if (VIPS_INIT(argv[0]))
    return 1;
  // A missing model is fetched as the command line would.
  if (qvvision::Models::learnedEnabled())
    qvvision::ModelStore::obtain(*qvvision::ModelStore::spec("detr-resnet-50"), true);
  qvSetTraceSink(QVTraceSink::none); // the crop engine's trace lines would bury the table
  const fs::path shared = TAVOLUX_SHARED_TESTDATA;
  std::vector<Photo> photos;
  if (fs::exists(shared / "dev/manifest.tsv"))
    photos = manifestPhotos(shared / "dev", "dev-", nullptr);
  else
    std::printf("eval_crops: %s not found, the development set skipped\n",
                (shared / "dev").c_str());
  if (!devOnly) {
    std::vector<std::string> sources;
    if (fs::exists(shared / "manifest.tsv")) {
      const auto more = manifestPhotos(shared, "", &sources);
      photos.insert(photos.end(), more.begin(), more.end());
    }
    const auto more = dlibPhotos("/usr/share/doc/libdlib19.1/examples/faces", sources);
    photos.insert(photos.end(), more.begin(), more.end());
  }
  if (!groupFilter.empty())
    std::erase_if(photos,
                  [&](const Photo &p) { return p.group.find(groupFilter) == std::string::npos; });
  if (photos.empty()) {
    std::printf("eval_crops: no photographs found, skipped\n");
    return 0;
  }

  std::vector<QVTargetSizePtr> sizes;
  for (const auto &size : QVTargetSizeList::defaultList())
    if (!size->autoCloseUp().perform && size->targetType == QVTargetSize::TargetType::ratio)
      sizes.push_back(size);
  const auto weights = FCSettings::Analysis::defaultWeights();

  std::string smartcropNote;
  fs::path smartcrop;
  if (peers)
    smartcrop = smartcropFolder(&smartcropNote);
  std::vector<Job> jobs;
  struct Pending {
    std::string group;
    QRectF image; // the photo as displayed, which the crop must stay in
    std::vector<QRectF> faces;
    std::vector<Box> truth;
  };
  std::vector<Pending> pending; // one per job: what its smartcrop crop is scored against

  std::map<std::string, Tally> byGroup;
  double analysisSeconds = 0;
  for (const auto &photo : photos) {
    const auto image = QVImage::open(photo.path);
    if (!image) {
      std::printf("eval_crops: cannot open %s\n", photo.path.c_str());
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<QVSemanticRect> regions;
    const fs::path cached = regionsCache.empty()
                                ? fs::path()
                                : regionsCache / (photo.path.filename().string() + ".json");
    if (cached.empty() || !cachedRegions(cached, regions)) {
      regions = QVVision::getSemanticRects(*image, true, true, true);
      if (!cached.empty())
        storeRegions(cached, regions);
    }
    analysisSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<QRectF> faces, pets, truthFaces, truthPets;
    for (const auto &r : regions) {
      if (r.kind == kFace)
        faces.push_back(r.rect);
      if (r.kind == kPet)
        pets.push_back(r.rect);
    }
    Tally t;
    t.photos = 1;
    for (const auto &b : photo.truth) {
      if (b.label == "face")
        truthFaces.push_back(b.rect);
      if (b.label == "cat_head" || b.label == "dog_head")
        truthPets.push_back(b.rect);
      if (b.label == "cat_head")
        t.catHeads.add(std::any_of(pets.begin(), pets.end(),
                                   [&](const QRectF &p) { return finds(p, b.rect); }));
      if (b.label == "dog_head")
        t.dogHeads.add(std::any_of(pets.begin(), pets.end(),
                                   [&](const QRectF &p) { return finds(p, b.rect); }));
    }
    // Only the listed faces are boxed: reports count as unmatched only on photos whose faces
    // were boxed, pet reports only on photos whose pet was.
    // Which labelled faces some report finds: recall, the known faces and the loss table ask.
    std::vector<char> truthFound;
    for (const auto &f : truthFaces)
      truthFound.push_back(
          std::any_of(faces.begin(), faces.end(), [&](const QRectF &r) { return finds(r, f); }));
    if (!truthFaces.empty()) {
      for (size_t i = 0; i < truthFaces.size(); ++i)
        t.faceBand[bandOf(truthFaces[i])].add(truthFound[i]);
      t.faceReports = int(faces.size());
      for (const auto &r : faces)
        t.faceUnmatched += matchesAny(r, truthFaces) ? 0 : 1;
    }
    if (!truthPets.empty()) {
      t.petReports = int(pets.size());
      for (const auto &r : pets)
        t.petUnmatched += matchesAny(r, truthPets) ? 0 : 1;
    }
    const bool animalsLabelled = std::any_of(photo.truth.begin(), photo.truth.end(),
                                             [](const Box &b) { return b.isAnimal(); });
    if (truthFaces.empty())
      t.facesUnlabelled = int(faces.size());
    if (!animalsLabelled)
      t.petsUnlabelled = int(pets.size());

    vips::VImage displayed;
    QPointF corners;
    if (peers) {
      displayed = vips::VImage::new_from_file(
                      photo.path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM))
                      .autorot();
      if (faces.empty())
        corners = cornerCentroid(displayed);
    }
    auto cropRegions = regions;
    if (knownFacesFrom >= 0)
      for (size_t i = 0; i < truthFaces.size(); ++i)
        if (truthFaces[i].height() >= knownFacesFrom && !truthFound[i]) {
          // Labelled boxes end tight at the face, as the learned detector's do.
          QVSemanticRect known{truthFaces[i], kFace, 1.f};
          known.learned = true;
          cropRegions.push_back(known);
        }
    if (knownSubjects) {
      std::vector<QRectF> boxes;
      for (const auto &b : photo.truth)
        if (b.label != "face")
          boxes.push_back(b.rect);
      std::stable_sort(boxes.begin(), boxes.end(),
                       [](const QRectF &a, const QRectF &b) { return area(a) > area(b); });
      if (!boxes.empty()) {
        std::erase_if(cropRegions, [](const QVSemanticRect &r) { return r.kind == kObject; });
        for (const auto &b : boxes)
          cropRegions.push_back(QVSemanticRect{b, kObject, 1.f});
      }
    }
    for (const auto &size : sizes) {
      FCTarget target(image, size, weights, cropRegions);
      const QRectF crop = target.getFinalCropRect();
      t.crops[kOurs].add(crop, truthFaces, photo.truth);
      t.crops[kLimit].add(limitCrop(image->rect(), crop.size(), truthFaces, photo.truth),
                          truthFaces, photo.truth);
      if (!truthFaces.empty()) {
        // Whether a lost face was found: a miss asks for recall, a find for placement.
        const size_t at = largestAt(truthFaces);
        const QRectF &largest = truthFaces[at];
        if (fits(crop, largest) && inside(crop, largest) < 0.97) {
          ++t.faceLosses.lost;
          t.faceLosses.lostMissed += truthFound[at] ? 0 : 1;
          t.faceLosses.lostNoneFound += faces.empty() ? 1 : 0;
          if (verbose)
            std::printf("  largest face not kept: %s %s (%.0f%% inside, %.0f px tall, %s)\n",
                        photo.path.filename().c_str(), size->title.c_str(),
                        100 * inside(crop, largest), largest.height(),
                        truthFound[at] ? "found" : "missed");
        }
        bool cut = false, cutFound = false;
        for (size_t i = 0; i < truthFaces.size(); ++i)
          if (cuts(crop, truthFaces[i])) {
            cut = true;
            cutFound = cutFound || truthFound[i];
          }
        if (cut) {
          ++t.faceLosses.cut;
          t.faceLosses.cutFound += cutFound ? 1 : 0;
          t.faceLosses.cutNoneFound += faces.empty() ? 1 : 0;
        }
      }
      if (verbose) {
        for (const auto &b : photo.truth) {
          if (b.label == "face" || !fits(crop, b.rect) || inside(crop, b.rect) >= 0.9)
            continue;
          std::printf("  %s not kept: %s %s (%.0f%% inside)\n", b.label.c_str(),
                      photo.path.filename().c_str(), size->title.c_str(),
                      100 * inside(crop, b.rect));
        }
      }
      if (!peers)
        continue;
      const QRectF centred(image->rect().center().x() - crop.width() / 2,
                           image->rect().center().y() - crop.height() / 2, crop.width(),
                           crop.height());
      t.crops[kCentre].add(centred, truthFaces, photo.truth);
      t.crops[kCentroid].add(centroidCrop(image->rect(), crop.size(), faces, corners), truthFaces,
                             photo.truth);
      const int w = std::clamp(int(std::lround(crop.width())), 1, displayed.width());
      const int h = std::clamp(int(std::lround(crop.height())), 1, displayed.height());
      t.crops[kVips].add(vipsAttentionCrop(displayed, w, h), truthFaces, photo.truth);
      if (!smartcrop.empty()) {
        jobs.push_back({photo.path, w, h});
        pending.push_back({photo.group, image->rect(), truthFaces, photo.truth});
      }
    }
    if (verbose) {
      // The main subject box (the first object region) against the union of the subject and
      // animal boxes.
      QRectF main, truthUnion;
      for (const auto &r : regions)
        if (r.kind == kObject) {
          main = r.rect;
          break;
        }
      for (const auto &b : photo.truth)
        if (b.label != "face")
          truthUnion |= b.rect;
      std::printf("%-48s %-12s faces %zu/%zu, pets %zu/%zu, main subject IoU %.2f holds %.0f%% "
                  "size %.0f%%\n",
                  photo.path.filename().c_str(), photo.group.c_str(), faces.size(),
                  truthFaces.size(), pets.size(), truthPets.size(), iou(main, truthUnion),
                  100 * inside(main, truthUnion), 100 * area(main) / area(image->rect()));
    }
    byGroup[photo.group] += t;
  }

  if (!smartcrop.empty()) {
    const auto crops = runSmartcrop(smartcrop, jobs);
    int failed = 0;
    for (size_t i = 0; i < crops.size(); ++i) {
      if (crops[i].isEmpty()) {
        ++failed;
        continue;
      }
      // smartcrop.js rounds its crop down, often a pixel or three short of the size asked, and a
      // box as tall (or wide) as the photo would then no longer fit: its crop is scored at the
      // size the other methods have, around the same centre, so that all are judged on the same
      // pairs.
      const QRectF &bounds = pending[i].image;
      const double w = std::min<double>(jobs[i].w, bounds.width());
      const double h = std::min<double>(jobs[i].h, bounds.height());
      const QRectF sized(
          std::clamp(crops[i].center().x() - w / 2, bounds.left(), bounds.right() - w),
          std::clamp(crops[i].center().y() - h / 2, bounds.top(), bounds.bottom() - h), w, h);
      byGroup[pending[i].group].crops[kSmartcrop].add(sized, pending[i].faces, pending[i].truth);
    }
    if (failed > 0)
      std::printf("eval_crops: smartcrop.js gave no crop for %d of %zu requests\n", failed,
                  crops.size());
  }
  printTables(byGroup, peers, !smartcrop.empty());
  std::printf("\n%zu sizes:", sizes.size());
  for (const auto &s : sizes)
    std::printf(" %s", s->title.c_str());
  std::printf("\nanalysis: %.2f s per photo on average (analysis size, all detectors%s)\n",
              analysisSeconds / std::max<size_t>(1, photos.size()),
              regionsCache.empty() ? "" : "; regions read from the cache where stored");
  if (knownFacesFrom >= 0)
    std::printf("known faces: our crops were placed as if every labelled face at least %.0f px "
                "tall had been found (the detection table is the analysis' own)\n",
                knownFacesFrom);
  if (knownSubjects)
    std::printf("known subjects: our crops were placed on the labelled subject and animal boxes "
                "instead of the analysis' object regions (the detection table is the analysis' "
                "own)\n");
  if (peers && knownFacesFrom >= 0)
    std::printf("face centroid: on the faces the analysis found, never the known ones\n");
  if (peers)
    std::printf("smartcrop.js: %s\n", smartcropNote.empty()
                                          ? "installed from npm with sharp (pixels from sharp)"
                                          : smartcropNote.c_str());
  return 0;
}
