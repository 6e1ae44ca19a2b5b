// SPDX-License-Identifier: Apache-2.0
// The window and the learned models: asks its user once, on the first start with models
// missing, whether to download them (one question for all: what each is for, how big, its
// licence, from where and to where), remembers the answer, and downloads them in the background
// with their progress, rate and time left on show, and the end said; analyses use the classical
// detectors until they are in place; quitting ends the download. The Analysis pane asks the
// same question again on request. Also the one line that says which detectors run.
#pragma once

#include "kits/vision/QVModelStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace FCModelDownload {
// Key of the remembered answer: "yes" or "no"; absent until the user answered.
inline constexpr const char *kAnswerKey = "Tavolux.modelDownload";

// Key of the folder the user chose for model files (searched before the caches); absent or
// empty: none.
inline constexpr const char *kFolderKey = "Tavolux.modelFolder";
// Hands the chosen folder to the model store; at the start, before anything looks a model up.
void applyModelFolder();
// Stores folder (empty: none) and hands it to the store; the next analysis looks again.
void setModelFolder(const QString &folder);
QString modelFolder();

// Off the main thread: which models cannot be had without a download; then, on the main
// thread, the question (unless answered before, or offline) and the download.
void offerIfMissing(QWidget *window);
// The same, asked whatever was answered before (the user asked for it); done(started) on the
// main thread once the question is answered, or at once when nothing is missing.
void offerNow(QWidget *window, std::function<void(bool started)> done = {});
// Downloads the models one after the other behind one progress dialog over window.
void downloadModels(QWidget *window, std::vector<qvvision::ModelSpec> models);
// Off the main thread, then done(text, why, missing) on it: which detectors run, in one short
// line, where each learned model was found or why it was not, and whether a download could
// bring what is missing.
void describeDetectors(
    QObject *context,
    std::function<void(const QString &text, const QString &why, bool missing)> done);
} // namespace FCModelDownload
