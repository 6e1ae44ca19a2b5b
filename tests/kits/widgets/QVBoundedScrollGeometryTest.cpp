// SPDX-License-Identifier: Apache-2.0
// The bounded scroll view's arithmetic: viewport, document, scroll bounds, drag, zoom limits.
#include "kits/widgets/QVBoundedScrollGeometry.h"

#include <gtest/gtest.h>
#include <ostream>

using G = QVBoundedScrollGeometry;

namespace {

// One row for viewportRect: the frame, the width-to-height ratio asked for, and the rectangle
// expected within that frame.
struct ViewportCase {
  const char *name;
  QSizeF frame;
  double ratio;
  QRectF expected;
};

// GoogleTest finds this overload by argument type and prints the row's name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const ViewportCase &c, std::ostream *os) {
  *os << c.name;
}

// Adds nothing but the row type: GoogleTest ties each parameterised suite to a fixture class, so
// every case struct has its own.
class ViewportTest : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(ViewportTest, LargestRectangleOfTheRatioCentredInTheFrame) {
  const ViewportCase &c = GetParam();
  const QRectF r = G::viewportRect(c.frame, c.ratio);
  EXPECT_DOUBLE_EQ(r.x(), c.expected.x());
  EXPECT_DOUBLE_EQ(r.y(), c.expected.y());
  EXPECT_DOUBLE_EQ(r.width(), c.expected.width());
  EXPECT_DOUBLE_EQ(r.height(), c.expected.height());
}

// For 16:9 in 900 x 900 the width is the limit: the height is 900 / (16 / 9) = 506.25 and the rest
// is halved, (900 - 506.25) / 2 = 196.875. A ratio of zero gives an empty rectangle that still
// sits at the frame's centre, (400, 300).
INSTANTIATE_TEST_SUITE_P(
    Rows, ViewportTest,
    ::testing::Values(
        ViewportCase{"wide_in_square", {900, 900}, 16.0 / 9.0, {0, 196.875, 900, 506.25}},
        ViewportCase{"tall_in_square", {900, 900}, 9.0 / 16.0, {196.875, 0, 506.25, 900}},
        ViewportCase{"square_in_wide", {1200, 600}, 1.0, {300, 0, 600, 600}},
        ViewportCase{"same_ratio_fills", {800, 600}, 4.0 / 3.0, {0, 0, 800, 600}},
        ViewportCase{"zero_ratio_is_empty", {800, 600}, 0.0, {400, 300, 0, 0}},
        ViewportCase{"empty_frame", {0, 0}, 1.5, {0, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// One row for documentSize, the size of the whole scaled image in view points. The frame and ratio
// fix the viewport, the image size is in pixels, and zoom multiplies the scale at which the image
// just covers the viewport.
struct DocumentCase {
  const char *name;
  QSizeF frame, image;
  double ratio, zoom;
  QSizeF expected;
};

void PrintTo(const DocumentCase &c, std::ostream *os) {
  *os << c.name;
}

class DocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentTest, ImageCoversTheViewportAtZoomOne) {
  const DocumentCase &c = GetParam();
  const QSizeF d = G::documentSize(c.frame, c.image, c.ratio, c.zoom);
  EXPECT_DOUBLE_EQ(d.width(), c.expected.width());
  EXPECT_DOUBLE_EQ(d.height(), c.expected.height());
}

// Zoom is not clamped here: 0.5 gives 600 x 450, less than the viewport. Without an image there is
// nothing to scale, so the frame comes back and the zoom of 3 has no effect.
INSTANTIATE_TEST_SUITE_P(
    Rows, DocumentTest,
    ::testing::Values(
        // Ratio 1 is not wider than 4:3, so the height decides: scale 900 / 3000.
        DocumentCase{"square_viewport_zoom1", {900, 900}, {4000, 3000}, 1.0, 1.0, {1200, 900}},
        DocumentCase{"square_viewport_zoom2", {900, 900}, {4000, 3000}, 1.0, 2.0, {2400, 1800}},
        // 16:9 is wider than 4:3: the width decides (900 / 4000).
        DocumentCase{"wide_viewport", {900, 900}, {4000, 3000}, 16.0 / 9.0, 1.0, {900, 675}},
        DocumentCase{"below_one_is_smaller", {900, 900}, {4000, 3000}, 1.0, 0.5, {600, 450}},
        DocumentCase{"no_image_is_the_frame", {640, 480}, {0, 0}, 1.0, 3.0, {640, 480}}),
    [](const auto &info) { return std::string(info.param.name); });

// One row for scrollPosition: the centre asked for is in image pixels and may lie outside the
// image, while the result is the viewport's top left in document points.
struct ScrollCase {
  const char *name;
  QPointF center;
  double zoom;
  QPointF expected;
};

void PrintTo(const ScrollCase &c, std::ostream *os) {
  *os << c.name;
}

class ScrollTest : public ::testing::TestWithParam<ScrollCase> {};

// A 4000 x 3000 image with ratio 1 in a 900 x 900 view: viewport 900 x 900.
TEST_P(ScrollTest, ViewportStaysInsideTheImage) {
  // Chains the functions as a view needs them: the document and viewport sizes come first, because
  // the scroll position is scaled by the one and bounded by both.
  const ScrollCase &c = GetParam();
  const QSizeF frame(900, 900), image(4000, 3000);
  const QSizeF d = G::documentSize(frame, image, 1.0, c.zoom);
  const QSizeF v = G::viewportSize(frame, 1.0);
  const QPointF s = G::scrollPosition(c.center, image, d, v);
  EXPECT_DOUBLE_EQ(s.x(), c.expected.x());
  EXPECT_DOUBLE_EQ(s.y(), c.expected.y());
}

// The centre is scaled to document points, less half the viewport, then held between 0 and D - V.
// At zoom 2 the scale is 0.6, so 2000 gives 1200 - 450 = 750, while 100 gives 60 - 450 = -390 and
// is raised to 0. At zoom 1 the largest x is 1200 - 900 = 300, and y has no room at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScrollTest,
    ::testing::Values(ScrollCase{"centre_of_image", {2000, 1500}, 1.0, {150, 0}},
                      ScrollCase{"beyond_top_left_is_the_corner", {-500, -500}, 1.0, {0, 0}},
                      ScrollCase{"beyond_bottom_right", {9000, 9000}, 1.0, {300, 0}},
                      ScrollCase{"zoom2_free_inside", {2000, 1500}, 2.0, {750, 450}},
                      ScrollCase{"zoom2_left_edge", {100, 1500}, 2.0, {0, 450}},
                      // Document 600 x 450 in a 900 x 900 viewport: the upper bound wins, D - V.
                      ScrollCase{
                          "smaller_document_goes_negative", {2000, 1500}, 0.5, {-300, -450}}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs the chain forwards and then back. At 0.6 points per pixel the scroll position is (750,
// 450), which maps back to (1250, 750), and the 900-point viewport spans 900 / 0.6 = 1500 pixels.
TEST(BoundedScrollGeometry, VisibleRectangleMapsBackToImagePixels) {
  const QSizeF frame(900, 900), image(4000, 3000);
  const QSizeF d = G::documentSize(frame, image, 1.0, 2.0); // 2400 x 1800
  const QSizeF v = G::viewportSize(frame, 1.0);
  const QPointF s = G::scrollPosition({2000, 1500}, image, d, v);
  const QRectF r = G::visibleImageRect(s, v, d, image);
  EXPECT_DOUBLE_EQ(r.x(), 1250);
  EXPECT_DOUBLE_EQ(r.y(), 750);
  EXPECT_DOUBLE_EQ(r.width(), 1500);
  EXPECT_DOUBLE_EQ(r.height(), 1500);
  // A document smaller than the viewport is visible whole.
  const QSizeF small = G::documentSize(frame, image, 1.0, 0.5);
  // The scroll position is negative here, (-300, -450), and at 0.15 points per pixel the viewport
  // would span 6000 pixels each way. The result must therefore be cut to the image's own bounds.
  const QRectF whole =
      G::visibleImageRect(G::scrollPosition({2000, 1500}, image, small, v), v, small, image);
  EXPECT_EQ(whole, QRectF(0, 0, 4000, 3000));
}

TEST(BoundedScrollGeometry, DragMovesTheCentreAgainstThePointerAndStaysUnbounded) {
  const QSizeF image(4000, 3000), d(1200, 900); // 1/0.3 image pixels per point
  // Pointer 30 points right and 60 down: the centre moves 100 left and 200 up.
  QPointF c = G::dragCenter({2000, 1500}, {100, 100}, {130, 160}, image, d);
  EXPECT_NEAR(c.x(), 1900, 1e-9);
  EXPECT_NEAR(c.y(), 1300, 1e-9);
  // Past the edge the request keeps growing; the way back first undoes the excess.
  c = G::dragCenter({0, 0}, {0, 0}, {300, 0}, image, d);
  EXPECT_NEAR(c.x(), -1000, 1e-9);
  const QSizeF v(900, 900);
  EXPECT_DOUBLE_EQ(G::scrollPosition(c, image, d, v).x(), 0);
  // Moving back 150 points returns 500 pixels, so the centre goes from -1000 to -500 and the
  // scroll position still rests at 0. Had the centre been clamped during the drag, the image would
  // move before the pointer was back where it left the edge.
  c = G::dragCenter(c, {300, 0}, {150, 0}, image, d);
  EXPECT_DOUBLE_EQ(G::scrollPosition(c, image, d, v).x(), 0);
}

struct PinchCase {
  float zoom;
  double magnification;
  float expected;
};

// The new zoom is zoom * (1 + magnification), held to 1 to 10: 8 * 1.5 = 12 becomes 10. The 1e300
// row needs the limit applied before the value is narrowed to float, which cannot hold it.
TEST(BoundedScrollGeometry, PinchKeepsZoomWithinOneToTen) {
  const PinchCase rows[] = {
      {8.0f, 0.5, 10.0f},  // 12 clamped
      {1.5f, -0.5, 1.0f},  // 0.75 clamped
      {2.0f, 0.25, 2.5f},  // inside the range
      {1.0f, -1.0, 1.0f},  // collapse to zero
      {10.0f, 0.0, 10.0f}, // the upper edge itself
      {3.0f, 1e300, 10.0f} // overflow of float
  };
  for (const PinchCase &r : rows)
    EXPECT_FLOAT_EQ(G::pinchZoom(r.zoom, r.magnification), r.expected)
        << "zoom " << r.zoom << " magnification " << r.magnification;
}

// Qt reports 120 for one notch of a common wheel. The result is a magnification that pinchZoom
// takes as it is, so a notch up from 2.0 gives 2.0 * 1.1 = 2.2.
TEST(BoundedScrollGeometry, OneWheelNotchIsATenth) {
  EXPECT_DOUBLE_EQ(G::wheelMagnification(120), 0.1);
  EXPECT_DOUBLE_EQ(G::wheelMagnification(-240), -0.2);
  EXPECT_FLOAT_EQ(G::pinchZoom(2.0f, G::wheelMagnification(120)), 2.2f);
}

// Left and top round up, right and bottom round down. In the second row x runs from 0.5 to 900.5,
// so whole points from 1 to 900 remain, a width of 899. From 0.2 to 0.7 the edges would cross,
// which has to give an empty rectangle, as do NaN and infinity.
TEST(BoundedScrollGeometry, InnerRectKeepsOnlyWholePointsInside) {
  const struct {
    QRectF rect;
    QRect expected;
  } rows[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}},
      {{0.5, 196.875, 900, 506.25}, {1, 197, 899, 506}},
      {{-3.5, -2.25, 4, 4}, {-3, -2, 3, 3}},
      {{0.2, 0, 0.5, 5}, {}},   // narrower than a point
      {{0, 0, qQNaN(), 5}, {}}, // no geometry
      {{0, 0, qInf(), qInf()}, {}},
  };
  for (const auto &r : rows)
    EXPECT_EQ(G::innerRect(r.rect), r.expected) << r.rect.x() << ", " << r.rect.width();
}

// A zoom about a point keeps that point where it was on screen: the point under the pointer
// before the zoom is the one under it after.
TEST(BoundedScrollGeometry, ZoomAboutAPointKeepsThePointUnderThePointer) {
  const QSizeF image(4000, 3000), frame(900, 900);
  const QRectF vp = G::viewportRect(frame, 1.0);
  const struct {
    double from, to;
    // Away from the edges the scroll position is not clamped; a clamp would shift the image under
    // the pointer and the point could not be kept.
    QPointF center;  // image pixels, well inside at both zooms
    QPointF pointer; // view points
  } rows[] = {
      {2.0, 3.0, {2000, 1500}, {700, 200}},
      {3.0, 2.0, {1800, 1400}, {100, 850}},
      {2.0, 2.2, {2100, 1600}, {450, 450}}, // at the middle: the centre stays
      {5.0, 9.0, {1000, 900}, {10, 10}},
  };
  for (const auto &r : rows) {
    // Finds the image point under the row's pointer for a given zoom and centre by way of the
    // document size and scroll position, so zoomCenter is checked against the other functions and
    // not against its own formula.
    const auto under = [&](double zoom, const QPointF &center) {
      const QSizeF d = G::documentSize(frame, image, 1.0, zoom);
      return G::imagePoint(r.pointer, vp.topLeft(), G::scrollPosition(center, image, d, vp.size()),
                           d, image);
    };
    const QPointF anchor = under(r.from, r.center);
    // The centre's distance from the anchor shrinks by from / to. In the first row the anchor's x
    // is 2000 + 250 / 0.6 = 2416.67, so the new centre is 2416.67 - 416.67 * 2 / 3 = 2138.89.
    const QPointF after = G::zoomCenter(r.center, anchor, r.from, r.to);
    EXPECT_NEAR(under(r.to, after).x(), anchor.x(), 1e-6) << r.from << " to " << r.to;
    EXPECT_NEAR(under(r.to, after).y(), anchor.y(), 1e-6) << r.from << " to " << r.to;
  }
  // No usable zoom: the centre stays.
  EXPECT_EQ(G::zoomCenter({10, 20}, {0, 0}, 0.0, 2.0), QPointF(10, 20));
  EXPECT_EQ(G::zoomCenter({10, 20}, {0, 0}, 2.0, qQNaN()), QPointF(10, 20));
}

TEST(BoundedScrollGeometry, GuidesAreTheThirdsAndTheCentreLinesOfTheViewport) {
  const auto lines = G::guideLines(QRectF(30, 60, 900, 300));
  // Lines are compared by index, so their order counts: upright thirds, level thirds, then the two
  // centre lines. The viewport's offset is included: 30 + 900 / 3 = 330 and 60 + 300 / 2 = 210.
  const QLineF expected[] = {{330, 60, 330, 360}, {630, 60, 630, 360}, {30, 160, 930, 160},
                             {30, 260, 930, 260}, {480, 60, 480, 360}, {30, 210, 930, 210}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].x1(), expected[i].x1(), 1e-9) << i;
    EXPECT_NEAR(lines[i].y1(), expected[i].y1(), 1e-9) << i;
    EXPECT_NEAR(lines[i].x2(), expected[i].x2(), 1e-9) << i;
    EXPECT_NEAR(lines[i].y2(), expected[i].y2(), 1e-9) << i;
  }
}

} // namespace
