// SPDX-License-Identifier: Apache-2.0
// Images of the application's own resources, by name ("FC_DragHereImage_00000",
// "TX_Checkerboard (0-00-00-00)", progress and about animation frames, "tavolux").
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <vector>

class Draw {
public:
  // The named image; a null QImage when there is none. With devicePixelRatio above 1 the
  // double-resolution variant ("<name>@2x") is returned when it exists, its device pixel
  // ratio set to 2 so that it paints at the same logical size, crisp on HiDPI screens.
  static QImage getImage(const QString &name, qreal devicePixelRatio = 1.0);
  // The PNG bytes of the named image as stored; empty when there is none.
  static QByteArray getImageData(const QString &name);
  // An animation's frames: prefix + "00000", prefix + "00001", ... up to the first missing
  // number.
  static std::vector<QImage> getFrames(const QString &prefix, qreal devicePixelRatio = 1.0);
  // The name of frame `index` of an animation: the prefix followed by five digits.
  static QString frameName(const QString &prefix, int index);
  // The application icon ("tavolux", 256 and 512 pixels) for windows and the desktop.
  static QIcon applicationIcon();
  // Registers the resources compiled into this library (done by every call above; needed only
  // by code that opens ":/..." paths of its own).
  static void registerResources();
};
