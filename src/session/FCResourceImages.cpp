// SPDX-License-Identifier: Apache-2.0
// The images are compiled into the session library with Qt's resource system under
// ":/session/", apart from the widget kit's copy, so that headless programs have them too.
#include "session/FCResourceImages.h"

#include <QFile>
#include <QString>

static void initSessionResources() {
  Q_INIT_RESOURCE(tavolux_session_images);
}

std::string FCResourceImages::getImageData(const std::string &name) {
  static const bool registered = [] {
    initSessionResources();
    return true;
  }();
  (void)registered;
  if (name.empty() || name.find('/') != std::string::npos)
    return {};
  QFile file(QStringLiteral(":/session/") + QString::fromStdString(name) + QStringLiteral(".png"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QVImagePtr FCResourceImages::getImage(const std::string &name) {
  const std::string bytes = getImageData(name);
  if (bytes.empty())
    return nullptr;
  return QVImage::fromEncoded(bytes, false);
}
