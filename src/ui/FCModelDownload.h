// SPDX-License-Identifier: Apache-2.0
// The window and the learned models: asks its user once, on the first start without the object
// detector's model, whether to download it (its size and where from), remembers the answer,
// and downloads it in the background with its progress on show; analyses use the classical
// detectors until it is in place; quitting ends the download. Also the one line that says which
// detectors run.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace FCModelDownload {
// Key of the remembered answer: "yes" or "no"; absent until the user answered.
inline constexpr const char *kAnswerKey = "Tavolux.modelDownload";

// Off the main thread: whether the model can be had without a download; then, on the main
// thread, the question (unless answered before, or offline) and the download.
void offerIfMissing(QWidget *window);
// Off the main thread, then done(text, why) on it: which detectors run, in one short line, and
// where the learned model was found or why it was not.
void describeDetectors(QObject *context,
                       std::function<void(const QString &text, const QString &why)> done);
} // namespace FCModelDownload
