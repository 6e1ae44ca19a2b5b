// SPDX-License-Identifier: Apache-2.0
// Where a crop of a given size goes once the regions' centre of gravity has placed it: moved,
// keeping its size and staying inside the image, so that it keeps faces whole, passes its edges
// between faces, holds a group together where it fits, and, without faces, keeps the main subject
// or the animal's head. Also which face a close-up follows. Pure geometry on region lists, so the
// crop engine and the tests call it alike.
#pragma once

#include "kits/vision/QVSemanticRect.h"

#include <QRectF>
#include <vector>

namespace fcplacement {

// crop moved to keep the faces of weighted (regions weighed by the target's preset) whole. The
// faces are ranked by their area times their weight; in this order of importance the crop: cuts
// no face where some position of it cuts none (the edges pass between faces), unless that
// position leaves out the first face and the faces it would cut to keep it come to less than a
// third of its area; keeps the first face whole; cuts neither the head above a face nor a margin
// around its box; holds as much of the group as fits (the smallest and farthest faces are left
// out first); and moves the least from where it was. A first face larger than the crop is
// covered, centred, rather than avoided. Returned unchanged when no face weighs anything.
QRectF keepFacesWhole(const QRectF &crop, const QRectF &image,
                      const std::vector<QVSemanticRect> &weighted);

// Without faces: crop moved by the least amount that keeps whole the pets, then the main subject
// (the first object region), then the other objects, each where it fits with those before it.
// An animal's head too tall for the crop keeps its eyes in the crop; a subject too tall keeps its
// top, one too wide its most salient part.
QRectF keepSubjectWhole(const QRectF &crop, const QRectF &image,
                        const std::vector<QVSemanticRect> &weighted);

// The face a close-up follows, of regions as the analysis gave them (with the detector's score as
// weight and the face's quality): the largest face that the frame does not cut, counted by its
// area times its score and its quality, so a blurred or doubtful face loses to a sharp one of
// about its size. Faces that the frame cuts count only when every face is cut. Null without a
// face.
const QVSemanticRect *closeUpFace(const std::vector<QVSemanticRect> &regions, const QRectF &image);

} // namespace fcplacement
