// SPDX-License-Identifier: Apache-2.0
// Tavolux: crops photographs into ready-made formats, placed on the content that matters.
// Files given on the command line are opened as if handed over by the file manager.
#include "app/AppDelegate.h"
#include "kits/common/ArgPaths.h"
#include "kits/common/QVAllocator.h"
#include "kits/vision/QVVision.h"
#include "kits/widgets/Draw.h"
#include "ui/FCModelDownload.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <vector>

#ifndef TAVOLUX_VERSION
#define TAVOLUX_VERSION "0.0.0"
#endif

int main(int argc, char **argv) {
  qvAllocator::restartTunedIfNeeded(argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavolux");
  QApplication::setOrganizationName("Quarvel");
  QApplication::setApplicationVersion(TAVOLUX_VERSION);
  // The desktop entry's name (its reverse-DNS id): Wayland matches windows to it.
  QApplication::setDesktopFileName("com.quarvel.tavolux");
  QIcon icon;
  for (qreal dpr : {1.0, 2.0})
    if (const QImage image = Draw::getImage("tavolux", dpr); !image.isNull())
      icon.addPixmap(QPixmap::fromImage(image));
  QApplication::setWindowIcon(icon);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Crops photographs into ready-made formats, placed on the content that matters.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("files", "Images to open: one is opened, several run as a batch.",
                               "[files...]");
  // The parser sees placeholders for arguments that are not UTF-8, so a file name in another
  // encoding reaches the intake with its exact bytes.
  const ArgPaths args(argc, argv);
  parser.process(args.forParser()); // "--" ends the options: later arguments are files

  const std::vector<fs::path> files =
      AppDelegate::filesFromArguments(args, parser.positionalArguments());

  // The user's model folder first: the warm-up below looks the learned models up.
  FCModelDownload::applyModelFolder();
  // The detectors' models load in the background so the first analysis does not wait.
  QVVision::warmUp();

  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  delegate.mainWindow()->show();
  // Once the window (and so the source image panel) exists.
  QTimer::singleShot(0, &delegate, [&delegate, files] { delegate.applicationOpenURLs(files); });
  // Asked once, when the window is up: whether to fetch the object detector's model.
  QTimer::singleShot(0, &delegate,
                     [&delegate] { FCModelDownload::offerIfMissing(delegate.mainWindow()); });
  return app.exec();
}
