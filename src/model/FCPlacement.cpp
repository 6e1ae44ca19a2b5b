// SPDX-License-Identifier: Apache-2.0
// Placement of a crop among faces and subjects: the positions a crop can take along each free
// axis are judged at the few places where one of its edges meets a region's edge, which is where
// what it cuts or holds can change.
#include "model/FCPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace fcplacement {

namespace {

constexpr double kEps = 1e-6;

// Where a crop of a given size may lie: the origins between (x0, y0) and (x1, y1).
struct Origins {
  double x0, x1, y0, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

Origins originsIn(const QRectF &image, const QSizeF &crop) {
  return {image.left(), image.right() - crop.width(), image.top(), image.bottom() - crop.height()};
}

// The origins that also keep box whole; unchanged (and false) when none of them does.
bool narrowToKeep(Origins &o, const QSizeF &crop, const QRectF &box) {
  const Origins n{std::max(o.x0, box.right() - crop.width()), std::min(o.x1, box.left()),
                  std::max(o.y0, box.bottom() - crop.height()), std::min(o.y1, box.top())};
  if (n.empty())
    return false;
  o = n;
  return true;
}

bool holds(const QRectF &crop, const QRectF &r) {
  return r.left() >= crop.left() - kEps && r.right() <= crop.right() + kEps &&
         r.top() >= crop.top() - kEps && r.bottom() <= crop.bottom() + kEps;
}

bool overlaps(const QRectF &crop, const QRectF &r) {
  return r.left() < crop.right() - kEps && r.right() > crop.left() + kEps &&
         r.top() < crop.bottom() - kEps && r.bottom() > crop.top() + kEps;
}

// Whether the crop shows part of r but not all of it.
bool cuts(const QRectF &crop, const QRectF &r) {
  return overlaps(crop, r) && !holds(crop, r);
}

bool fits(const QSizeF &crop, const QRectF &r) {
  return r.width() <= crop.width() + kEps && r.height() <= crop.height() + kEps;
}

// A detected face box is tight, and a crop edge that grazes it reads as a cut: edges are kept a
// little away from it. (Development set, learned faces: labelled faces reach past the detected
// box by up to 9 % of its size on a side for nine in ten faces; largest face whole / crops
// cutting a face with no margin 93.0 % / 6.4 %, with 5 % 95.1 % / 5.7 %, with 10 % 95.2 % / 6.0 %,
// with 15 % 95.1 % / 5.8 %; with the classical faces, whose boxes are grown from their landmarks
// already, 87.1 % / 14.2 % without and 86.4 % / 14.3 % with 10 %: they get none.)
constexpr double kMargin = 0.10;
// A face box ends at the brow line or the hairline; the head above it belongs to the face too,
// and a crop edge through the hair cuts the face to anyone who looks at it.
constexpr double kHeadroom = 0.25;
// Leaving the first face out costs this share of what cutting a face of its size costs: the crop
// keeps the face the photo is about even when that cuts a face in the background a third of its
// size or less, never when it cuts one of about its size. (Development set, learned faces,
// largest face whole / crops cutting a face: never left out for a cut, 96.1 % / 7.0 %; cuts
// avoided first, 94.7 % / 5.8 %; a quarter, 94.9 % / 5.9 %; a third, 95.2 % / 6.0 %; a half,
// 95.6 % / 6.4 %.)
constexpr double kLeaveOutFirst = 1.0 / 3.0;

struct Face {
  QRectF box;    // as found
  QRectF outer;  // the box with its margin and the head above it, or as much of that as fits
  double weight; // area times the region's weight: the face's importance
  // Not a face: the main subject (the first object), held where the faces leave a choice. Last
  // in the list.
  bool subject = false;
};

// What a crop position does to the faces, compared in this order.
struct Score {
  double loss = 0;       // weight of the faces cut, plus the first face's share when left out
  double cutFaces = 0;   // weight of the faces whose box the crop cuts
  bool mainHeld = false; // the first face whole (true when it cannot fit)
  double cutOuter = 0;   // weight of the faces whose margin or head it cuts, their box left whole
  double held = 0;       // weight of the faces it holds whole
  bool subjectHeld = false; // the main subject whole (true when it cannot fit)
  double distance = 0;      // how far it moved

  bool betterThan(const Score &o) const {
    // Weights are sums of areas; differences below a thousandth are ties.
    auto differ = [](double a, double b) { return std::abs(a - b) > 1e-3 * (1 + std::abs(b)); };
    if (differ(loss, o.loss))
      return loss < o.loss;
    if (differ(cutFaces, o.cutFaces))
      return cutFaces < o.cutFaces;
    if (mainHeld != o.mainHeld)
      return mainHeld;
    if (differ(cutOuter, o.cutOuter))
      return cutOuter < o.cutOuter;
    if (differ(held, o.held))
      return held > o.held;
    if (subjectHeld != o.subjectHeld)
      return subjectHeld;
    return distance < o.distance - kEps;
  }
};

Score scoreAt(double x, double y, const QSizeF &size, const std::vector<Face> &faces,
              const QPointF &want) {
  const QRectF crop(x, y, size.width(), size.height());
  Score s;
  s.mainHeld = true;
  s.subjectHeld = true;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face &f = faces[i];
    const bool fitsWhole = fits(size, f.box);
    if (f.subject) {
      if (fitsWhole)
        s.subjectHeld = holds(crop, f.box);
      continue;
    }
    if (i == 0 && !fitsWhole)
      continue; // covered by the crop, which cuts it wherever it goes
    if (i == 0)
      s.mainHeld = holds(crop, f.box);
    if (cuts(crop, f.box))
      s.cutFaces += f.weight;
    else if (cuts(crop, f.outer))
      s.cutOuter += f.weight;
    if (holds(crop, f.box))
      s.held += f.weight;
  }
  s.loss = s.cutFaces + (s.mainHeld ? 0.0 : kLeaveOutFirst * faces.front().weight);
  s.distance = std::abs(x - want.x()) + std::abs(y - want.y());
  return s;
}

// The places on one axis, within [lo, hi], where the score of a crop can change: where one of its
// edges meets an edge of a face or of its margin; each takes the better side of the change. With
// the wanted origin itself they are all the origins there is to try.
std::vector<double> axisCandidates(bool horizontal, double lo, double hi, const QSizeF &size,
                                   const std::vector<Face> &faces, const QPointF &want) {
  const double len = horizontal ? size.width() : size.height();
  std::vector<double> out = {std::clamp(horizontal ? want.x() : want.y(), lo, hi), lo, hi};
  for (const Face &f : faces)
    for (const QRectF &r : {f.box, f.outer}) {
      const double a = horizontal ? r.left() : r.top();
      const double b = horizontal ? r.right() : r.bottom();
      for (double v : {a, b, a - len, b - len})
        if (v >= lo - kEps && v <= hi + kEps)
          out.push_back(std::clamp(v, lo, hi));
    }
  return out;
}

// On one axis, with the other origin fixed, the best origin in [lo, hi].
double bestOnAxis(bool horizontal, double other, double lo, double hi, const QSizeF &size,
                  const std::vector<Face> &faces, const QPointF &want) {
  if (hi - lo <= kEps)
    return std::clamp(horizontal ? want.x() : want.y(), lo, hi);
  double best = 0;
  std::optional<Score> bestScore;
  for (double v : axisCandidates(horizontal, lo, hi, size, faces, want)) {
    const Score s =
        horizontal ? scoreAt(v, other, size, faces, want) : scoreAt(other, v, size, faces, want);
    if (!bestScore || s.betterThan(*bestScore)) {
      best = v;
      bestScore = s;
    }
  }
  return best;
}

// Up to this many faces a crop free along both axes tries every pair of places.
constexpr size_t kExactFaces = 16;

} // namespace

QRectF keepFacesWhole(const QRectF &crop, const QRectF &image,
                      const std::vector<QVSemanticRect> &weighted) {
  std::vector<Face> faces;
  for (const QVSemanticRect &r : weighted) {
    if (r.kind != kFace || !(r.weight > 0) || r.rect.isEmpty())
      continue;
    const QRectF &b = r.rect;
    const double share = r.learned ? kMargin : 0.0;
    const double mx = share * b.width(), my = share * b.height();
    const QRectF margin = b.adjusted(-mx, -my, mx, my) & image;
    const QRectF head = margin.adjusted(0, -kHeadroom * b.height(), 0, 0) & image;
    const QRectF outer = fits(crop.size(), head) ? head : fits(crop.size(), margin) ? margin : b;
    faces.push_back({b, outer, b.width() * b.height() * double(r.weight)});
  }
  if (faces.empty())
    return crop;
  std::stable_sort(faces.begin(), faces.end(),
                   [](const Face &a, const Face &b) { return a.weight > b.weight; });
  // Where the faces leave a choice, the main subject is held whole too: a person's body below the
  // face, the thing a face looks at. (Development set, learned faces, subjects whole: 79.8 % to
  // 80.8 %; largest face whole the same, crops cutting a face 6.0 % to 6.1 %; the share of the
  // subject held instead of whole or not: 80.6 %, 6.6 % and animals 0.9 points fewer.)
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kObject && r.weight > 0 && !r.rect.isEmpty()) {
      const QRectF b = r.rect & image;
      faces.push_back({b, b, 0.0, true});
      break;
    }
  Origins o = originsIn(image, crop.size());
  if (o.empty())
    return crop; // larger than the image: nowhere to move
  // A first face larger than the crop is covered: the crop stays inside it on that axis, centred.
  const QRectF &main = faces.front().box;
  if (main.width() > crop.width() + kEps)
    o.x0 = o.x1 = std::clamp(main.center().x() - crop.width() / 2, o.x0, o.x1);
  if (main.height() > crop.height() + kEps)
    o.y0 = o.y1 = std::clamp(main.center().y() - crop.height() / 2, o.y0, o.y1);
  const QPointF want(std::clamp(crop.x(), o.x0, o.x1), std::clamp(crop.y(), o.y0, o.y1));
  double x = want.x(), y = want.y();
  if (o.x1 - o.x0 <= kEps || o.y1 - o.y0 <= kEps) {
    // The largest crop of a ratio is free along one axis only: one pass is exact.
    y = bestOnAxis(false, x, o.y0, o.y1, crop.size(), faces, want);
    x = bestOnAxis(true, y, o.x0, o.x1, crop.size(), faces, want);
  } else if (faces.size() <= kExactFaces) {
    // A zoomed crop is free along both: every row where an edge meets a face, each with its best
    // column.
    Score best = scoreAt(x, y, crop.size(), faces, want);
    for (double row : axisCandidates(false, o.y0, o.y1, crop.size(), faces, want)) {
      const double column = bestOnAxis(true, row, o.x0, o.x1, crop.size(), faces, want);
      const Score s = scoreAt(column, row, crop.size(), faces, want);
      if (s.betterThan(best)) {
        best = s;
        x = column;
        y = row;
      }
    }
  } else {
    // Many faces: each axis settled in turn, twice, rather than every pair of places.
    for (int i = 0; i < 2; ++i) {
      y = bestOnAxis(false, x, o.y0, o.y1, crop.size(), faces, want);
      x = bestOnAxis(true, y, o.x0, o.x1, crop.size(), faces, want);
    }
  }
  // The crop is cut at whole pixels: it goes to a whole-pixel origin next to the one found where
  // that changes nothing it cuts or holds (the nearer to where it was placed first), so the
  // rectangle it reports is the one the pixels come from.
  Score exact = scoreAt(x, y, crop.size(), faces, want);
  exact.distance = 0;
  std::optional<Score> bestWhole;
  double bx = x, by = y;
  for (double cx : {std::floor(x), std::ceil(x)})
    for (double cy : {std::floor(y), std::ceil(y)}) {
      if (cx < o.x0 - kEps || cx > o.x1 + kEps || cy < o.y0 - kEps || cy > o.y1 + kEps)
        continue;
      Score s = scoreAt(cx, cy, crop.size(), faces, want);
      const double d = s.distance;
      s.distance = 0;
      if (exact.betterThan(s))
        continue;
      s.distance = d;
      if (!bestWhole || s.betterThan(*bestWhole)) {
        bestWhole = s;
        bx = cx;
        by = cy;
      }
    }
  x = bx;
  y = by;
  return QRectF(x, y, crop.width(), crop.height());
}

namespace {

// Whether [lo, lo + len] overlaps [a, b] without holding it whole.
bool cutsSpan(double lo, double len, double a, double b) {
  const double hi = lo + len;
  return a < hi && b > lo && (a < lo || b > hi);
}
bool overlapsSpan(double lo, double len, double a, double b) {
  return a < lo + len && b > lo;
}

// The weight of the regions (a subject's parts) that a crop at (x, y) cuts.
double cutWeight(double x, double y, const QSizeF &crop,
                 const std::vector<const QVSemanticRect *> &parts) {
  double sum = 0;
  for (const QVSemanticRect *f : parts) {
    const QRectF &r = f->rect;
    const bool inX = overlapsSpan(x, crop.width(), r.left(), r.right());
    const bool inY = overlapsSpan(y, crop.height(), r.top(), r.bottom());
    if (inX && inY &&
        (cutsSpan(x, crop.width(), r.left(), r.right()) ||
         cutsSpan(y, crop.height(), r.top(), r.bottom())))
      sum += f->weight;
  }
  return sum;
}

// On one axis, the origin in [lo, hi] nearest to `want` at which the crop's edges pass between
// a subject's parts: candidates are want itself and the places where an edge just clears a part.
double leastCutting(double want, double lo, double hi, bool horizontal, double other,
                    const QSizeF &crop, const std::vector<const QVSemanticRect *> &parts) {
  auto cost = [&](double v) {
    return horizontal ? cutWeight(v, other, crop, parts) : cutWeight(other, v, crop, parts);
  };
  double best = std::clamp(want, lo, hi), bestCost = cost(best);
  if (bestCost <= 0)
    return best;
  const double len = horizontal ? crop.width() : crop.height();
  for (const QVSemanticRect *f : parts) {
    const double a = horizontal ? f->rect.left() : f->rect.top();
    const double b = horizontal ? f->rect.right() : f->rect.bottom();
    for (double v : {a, b, a - len, b - len}) {
      if (v < lo || v > hi)
        continue;
      const double c = cost(v);
      if (c < bestCost - 1e-9 ||
          (std::abs(c - bestCost) <= 1e-9 && std::abs(v - want) < std::abs(best - want))) {
        best = v;
        bestCost = c;
      }
    }
  }
  return best;
}

// Where a crop of width `len` starts across a subject [a0, a1] wider than it, within [lo, hi]: of
// centred on the subject and flush with either of its ends, the place that shows most of the
// subject's most salient part (the attention region), so that part is held rather than cut at the
// middle; centred when no end shows more, or without such a part.
double holdSalientPart(double a0, double a1, double lo, double hi, const QRectF *salient,
                       double len) {
  double best = std::clamp((a0 + a1 - len) / 2, lo, hi);
  if (!salient || salient->width() <= 0)
    return best;
  auto shown = [&](double v) {
    return std::max(0.0, std::min(v + len, salient->right()) - std::max(v, salient->left()));
  };
  double most = shown(best);
  for (double v : {a0, a1 - len}) {
    v = std::clamp(v, lo, hi);
    if (shown(v) > most) {
      best = v;
      most = shown(v);
    }
  }
  return best;
}

// An animal's head box reaches from the ear tips to the chin: its eyes lie a little above the
// middle (the cat-face cascades box brow to chin, and the head adds 0.3 of that above and 0.15
// below, which puts the eyes at about 0.45 of the head's height). A crop shorter than the head
// keeps as much of the ears as leaves the eyes at most at its middle, with the nose and mouth
// below them. (Development set: animals' heads whole in 94.0 % of crops, as with the head's top
// kept; holding the eyes at 0.4 of the crop, 93.5 %: a detected head a little taller than the
// crop holds the labelled one only with its top kept.)
constexpr double kPetEyeLine = 0.45;
constexpr double kEyesInCrop = 0.5;

} // namespace

QRectF keepSubjectWhole(const QRectF &crop, const QRectF &image,
                        const std::vector<QVSemanticRect> &weighted) {
  const QRectF *salient = nullptr;
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kAttention && r.weight > 0 && !r.rect.isEmpty()) {
      salient = &r.rect;
      break;
    }
  std::vector<const QVSemanticRect *> keep;
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kPet && r.weight > 0 && !r.rect.isEmpty())
      keep.push_back(&r);
  for (const QVSemanticRect &r : weighted)
    if (r.kind == kObject && r.weight > 0 && !r.rect.isEmpty())
      keep.push_back(&r);
  Origins o = originsIn(image, crop.size());
  if (keep.empty() || o.empty())
    return crop;
  // A subject too wide (or too tall) for the crop is still kept whole on the other axis. From top
  // to bottom a person's or a thing's top is kept (on the development set, animals' heads kept
  // whole 88.7 % of crops against 80.4 % when centred; subjects 78.5 % against 78.0 %), and an
  // animal's head keeps its eyes. Across, the crop goes where it shows most of the subject's most
  // salient part (development set: animals' heads 90.3 % against 89.5 % when centred, subjects
  // 77.6 % against 77.1 %, the largest face on the face group's photos where no face was found
  // 86.2 % against 86.3 %; always holding the end the salient part lies nearer to did better on
  // animals and subjects, 91.2 % and 78.0 %, but lost the largest face of crowds whose faces were
  // not found, 85.2 %).
  double cx = crop.x(), cy = crop.y();
  for (size_t i = 0; i < keep.size(); ++i) {
    const QRectF &box = keep[i]->rect;
    Origins x = o, y = o;
    x.y0 = y.x0 = -std::numeric_limits<double>::infinity();
    x.y1 = y.x1 = std::numeric_limits<double>::infinity();
    const bool fitsX = narrowToKeep(x, crop.size(), QRectF(box.x(), 0, box.width(), 0));
    const bool fitsY = narrowToKeep(y, crop.size(), QRectF(0, box.y(), 0, box.height()));
    // An animal's place on an axis where it does not fit is settled here: the boxes after it may
    // narrow the other axis, but would otherwise drag the crop off its head or its eyes to hold a
    // thing beside it (development set: animals' heads whole 93.7 % to 94.5 %). A thing's parts
    // after it still move the crop to pass between them.
    const bool settle = i == 0 && keep[i]->kind == kPet;
    if (fitsX) {
      o.x0 = x.x0, o.x1 = x.x1;
      // An animal's head is found less surely than a face: the crop is centred on it where it
      // may go, which leaves it room on both sides (94.5 % to 94.8 %; centring it from top to
      // bottom as well, 93.0 %: its ears are what a crop must keep).
      if (settle)
        cx = box.center().x() - crop.width() / 2;
    } else if (i == 0) {
      cx = holdSalientPart(box.left(), box.right(), o.x0, o.x1, salient, crop.width());
      if (settle)
        o.x0 = o.x1 = std::clamp(cx, o.x0, o.x1);
    }
    if (fitsY) {
      o.y0 = y.y0, o.y1 = y.y1;
    } else if (i == 0) {
      if (keep[i]->kind == kPet) {
        const double eyes = box.top() + kPetEyeLine * box.height();
        cy =
            std::clamp(eyes - kEyesInCrop * crop.height(), box.top(), box.bottom() - crop.height());
      } else {
        cy = box.top(); // too tall: a person's head is at its top
      }
      if (settle)
        o.y0 = o.y1 = std::clamp(cy, o.y0, o.y1);
    }
  }
  // Where not all of them fit, the edges pass between the main subject's parts (the objects after
  // it) rather than through one; a crop that cuts none stays where it is. The main subject and the
  // pets are left out of the count: one that does not fit is cut wherever the crop overlaps it,
  // and would only push the crop off it. (Development set: subjects 77.8 % whole against 77.6 %;
  // few photos have parts apart, since the outline often joins subjects that touch.)
  const auto firstObject = std::find_if(keep.begin(), keep.end(),
                                        [](const QVSemanticRect *r) { return r->kind == kObject; });
  const std::vector<const QVSemanticRect *> parts(
      firstObject == keep.end() ? keep.end() : firstObject + 1, keep.end());
  const double y = leastCutting(std::clamp(cy, o.y0, o.y1), o.y0, o.y1, false,
                                std::clamp(cx, o.x0, o.x1), crop.size(), parts);
  const double x =
      leastCutting(std::clamp(cx, o.x0, o.x1), o.x0, o.x1, true, y, crop.size(), parts);
  return QRectF(x, y, crop.width(), crop.height());
}

const QVSemanticRect *closeUpFace(const std::vector<QVSemanticRect> &regions, const QRectF &image) {
  // A face whose box meets the frame is cut by it (the analysis clips its boxes to the image).
  const double slack = std::max(1.0, 0.002 * std::max(image.width(), image.height()));
  auto cutByFrame = [&](const QRectF &r) {
    return r.left() <= image.left() + slack || r.top() <= image.top() + slack ||
           r.right() >= image.right() - slack || r.bottom() >= image.bottom() - slack;
  };
  // A face without a score or a quality (made by hand, or by an analysis that did not score it)
  // counts in full.
  auto worth = [](const QVSemanticRect &f) {
    const double score = f.weight > 0 ? std::min(1.0, double(f.weight)) : 1.0;
    const double quality = f.quality ? std::clamp(double(*f.quality), 0.0, 1.0) : 1.0;
    return f.area() * score * quality;
  };
  const QVSemanticRect *best = nullptr;
  bool bestWhole = false;
  double bestWorth = 0;
  for (const QVSemanticRect &r : regions) {
    if (r.kind != kFace)
      continue;
    const bool whole = !cutByFrame(r.rect);
    const double w = worth(r);
    // Strictly better only, so that of equal faces the earlier one wins.
    if (!best || (whole && !bestWhole) || (whole == bestWhole && w > bestWorth)) {
      best = &r;
      bestWhole = whole;
      bestWorth = w;
    }
  }
  return best;
}

} // namespace fcplacement
