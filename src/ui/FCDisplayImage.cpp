// SPDX-License-Identifier: Apache-2.0
// Display copies, cached by image identity (the kit's shared pixel handle) and size.
#include "ui/FCDisplayImage.h"

#include "kits/common/QVProcessState.h"
#include "kits/common/Queue.h"
#include "kits/common/XMain.h"

#include <QPointer>
#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using ImplRef = std::weak_ptr<QVImage::Impl>;

struct Key {
  const void *raw = nullptr;
  ImplRef ref; // tells a live image from a new one that reuses a freed address
  int side = 0;
  bool matches(const QVImagePtr &image, int longestSide) const {
    return raw == image->impl().get() && side == longestSide && !ref.expired();
  }
};

struct Entry {
  Key key;
  QImage copy;
};

struct Waiter {
  QPointer<QObject> context;
  FCDisplayImage::Ready ready;
};

struct Pending {
  Key key;
  std::vector<Waiter> waiters;
};

// Two images in flight at most (the one shown and the one arriving), each in two sizes.
constexpr std::size_t kKeep = 4;

struct Cache {
  std::mutex mutex;
  std::deque<Entry> entries; // most recent first
  std::vector<Pending> pending;
};

Cache &cache() {
  static Cache *c = new Cache; // never freed: worker threads may outlive main()
  return *c;
}

void deliver(std::vector<Waiter> waiters, const QImage &copy) {
  XMain::execute(true, [waiters = std::move(waiters), copy] {
    for (const Waiter &w : waiters)
      if (w.context && w.ready)
        w.ready(copy);
  });
}

} // namespace

QImage FCDisplayImage::make(const QVImage &image, int longestSide) {
  const QVPixelBuffer buf = image.reducedCopy(longestSide);
  if (buf.empty())
    return {};
  const QImage::Format format = buf.bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  if (buf.bands != 3 && buf.bands != 4)
    return {};
  const QImage view(buf.data.data(), buf.width, buf.height, buf.width * buf.bands, format);
  // The formats QPainter draws fastest; the conversion also copies out of buf.
  return view.convertToFormat(buf.bands == 4 ? QImage::Format_ARGB32_Premultiplied
                                             : QImage::Format_RGB32);
}

QImage FCDisplayImage::cached(const QVImagePtr &image, int longestSide) {
  if (!image)
    return {};
  Cache &c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (const Entry &e : c.entries)
    if (e.key.matches(image, longestSide))
      return e.copy;
  return {};
}

void FCDisplayImage::request(const QVImagePtr &image, int longestSide, QObject *context,
                             Ready ready) {
  if (!image) {
    deliver({Waiter{context, std::move(ready)}}, QImage());
    return;
  }
  // A cached copy is handed over at once on the main thread (outside the lock: the callback
  // may ask again).
  if (QImage copy = cached(image, longestSide); !copy.isNull()) {
    if (XMain::isMainThread()) {
      if (context && ready)
        ready(copy);
    } else {
      deliver({Waiter{context, std::move(ready)}}, copy);
    }
    return;
  }
  Cache &c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    for (Pending &p : c.pending)
      if (p.key.matches(image, longestSide)) {
        p.waiters.push_back(Waiter{context, std::move(ready)});
        return;
      }
    Pending p;
    p.key = Key{image->impl().get(), image->impl(), longestSide};
    p.waiters.push_back(Waiter{context, std::move(ready)});
    c.pending.push_back(std::move(p));
  }
  Queue::execute(true, [image, longestSide] {
    QImage copy = make(*image, longestSide);
    Cache &c = cache();
    std::vector<Waiter> waiters;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      auto it = std::find_if(c.pending.begin(), c.pending.end(),
                             [&](const Pending &p) { return p.key.matches(image, longestSide); });
      if (it != c.pending.end()) {
        waiters = std::move(it->waiters);
        if (!copy.isNull()) {
          c.entries.push_front(Entry{it->key, copy});
          if (c.entries.size() > kKeep)
            c.entries.pop_back();
        }
        c.pending.erase(it);
      }
    }
    deliver(std::move(waiters), copy);
  });
}

QRectF FCDisplayImage::toDisplay(const QRectF &rect, const QSizeF &imageSize,
                                 const QSizeF &copySize) {
  if (imageSize.isEmpty())
    return {};
  const double sx = copySize.width() / imageSize.width();
  const double sy = copySize.height() / imageSize.height();
  return QRectF(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy);
}

QRectF FCDisplayImage::toImage(const QRectF &rect, const QSizeF &imageSize,
                               const QSizeF &copySize) {
  if (copySize.isEmpty())
    return {};
  return toDisplay(rect, copySize, imageSize);
}

void FCDisplayImage::clearForTesting() {
  Cache &c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.entries.clear();
}

namespace {
// Tests start every case with no display copies kept.
[[maybe_unused]] const bool g_resetRegistered =
    qvProcessState::registerReset(qvProcessState::Layer::ui, &FCDisplayImage::clearForTesting);
} // namespace
