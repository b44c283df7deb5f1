// Draws every compiled-in picture: the icon set, the backgrounds, the two
// animations and the window icon. Usage: vesperin_draw_pictures <resources folder>
// (resources/render.sh builds and runs it).
//
// Icons are drawn on a 24-unit grid with one stroke width and round caps and
// joins; normal icons use a neutral ink, hover variants the accent colour.

#include "GifWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>

namespace {

// Shared colours for every picture; each accent and ink pair is chosen per theme by fourWay and
// the themed calls in drawAll, so changing one here recolours every file that uses it.
const QColor kAccent(21, 119, 232);        // on light surfaces
const QColor kAccentBright(26, 133, 255);  // on dark surfaces
const QColor kInkLight(66, 66, 72);        // neutral strokes for the light theme
const QColor kInkDark(222, 222, 228);      // neutral strokes for the dark theme
const QColor kRed(232, 72, 72);
const QColor kRedBright(255, 117, 117);
const QColor kAmber(245, 166, 35);
const QColor kWhite(255, 255, 255);

// Glyph coordinates are in grid units, and render scales the painter so the same coordinates fill
// any pixel size. For example, a 96 px icon scales by 96 / 24 = 4, so the 2-unit stroke becomes 8
// px wide.
constexpr double kGrid = 24.0;
constexpr double kStroke = 2.0;

using Glyph = std::function<void(QPainter&)>;

// Set once by main before drawAll runs; target prefixes every relative path with it.
QString outDir;
// Counts each file written by save, saveBytes or the direct ICO writer, for the summary that main
// prints.
int written = 0;

// Round caps and joins give the glyphs rounded line ends, and make filled shapes that are also
// stroked with this pen come out with rounded corners.
QPen strokePen(const QColor& c, double width = kStroke) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Clears the brush so closed paths stay outlines. The painter keeps pen and brush between calls,
// so each glyph sets both before it draws.
void strokeWith(QPainter& p, const QColor& c, double width = kStroke) {
    p.setPen(strokePen(c, width));
    p.setBrush(Qt::NoBrush);
}

// The counterpart of strokeWith: a fill with no outline.
void fillWith(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
}

// QRandomGenerator::bounded(double) returns a value in [0, hi - lo), so the result lies in [lo,
// hi). For example, uniform(rng, -0.18, 0.18) gives a jitter between -0.18 and just under 0.18.
double uniform(QRandomGenerator& rng, double lo, double hi) { return lo + rng.bounded(hi - lo); }

// Takes the colour by value, so the caller's colour keeps its alpha.
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// A transparent picture of w x h pixels whose painter spans gridW x gridH units.
QImage render(int w, int h, double gridW, double gridH, const Glyph& glyph) {
    // Filled with transparent so every pixel the glyph does not touch keeps alpha 0.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the grid onto the pixels separately per axis. For example, render(96, 72, 32, 24, ...)
    // scales by 3 in both directions.
    p.scale(w / gridW, h / gridH);
    glyph(p);
    // Ends painting before the image is returned, so every stroke is flushed into it.
    p.end();
    return img;
}

// A square icon of px pixels on the shared 24-unit grid.
QImage icon(int px, const Glyph& glyph) { return render(px, px, kGrid, kGrid, glyph); }

// Exits with status 1 at the first failure, so no later picture is drawn after an error.
void fail(const QString& what) {
    std::fprintf(stderr, "draw_pictures: %s\n", qPrintable(what));
    std::exit(1);
}

QString target(const QString& relative) {
    const QString path = outDir + "/" + relative;
    // Creates missing parent folders, such as ChatsWidget, before anything is written there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// Passing nullptr as the format makes Qt choose the format from the file suffix (.png or .jpg). A
// quality of -1 keeps Qt's default, and the JPEG backgrounds pass 88 or 90.
void save(const QImage& img, const QString& relative, int quality = -1) {
    const QString path = target(relative);
    if (!img.save(path, nullptr, quality)) fail("cannot write " + path);
    ++written;
}

void saveBytes(const QByteArray& bytes, const QString& relative) {
    QFile f(target(relative));
    // A short write counts as a failure, as well as an open error.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) fail("cannot write " + f.fileName());
    ++written;
}

// ---------------------------------------------------------------- glyphs

void closeGlyph(QPainter& p, const QColor& ink) {
    // Kept inside the middle 60 %: the smallest close button shows a 32 px icon in 20 px.
    strokeWith(p, ink);
    // The cross spans units 8 to 16 of the 24-unit grid; the round caps add 1 unit at each end.
    p.drawLine(QPointF(8, 8), QPointF(16, 16));
    p.drawLine(QPointF(16, 8), QPointF(8, 16));
}

void chevronDown(QPainter& p, const QColor& ink) {
    strokeWith(p, ink);
    // A V with its apex at (12, 14.5), 4 units wide on each side, used on its own by
    // arrowDownGlyph.
    p.drawPolyline(QPolygonF({QPointF(8, 10.5), QPointF(12, 14.5), QPointF(16, 10.5)}));
}

// A disc centred on the grid on a soft round shadow that falls slightly below it.
void shadowedDisc(QPainter& p, const QColor& disc, double radius, double shadowRadius, double drop, double shadowStart,
                  int shadowAlpha) {
    // The shadow centre is moved down by drop. The gradient is at full shadowAlpha up to the
    // shadowStart fraction of shadowRadius and fades to nothing at the rim. For arrowDownGlyph
    // that is solid to 0.80 × 11.6 = 9.28 units, so the 10-unit disc hides the solid core and only
    // the fading rim shows, mostly below it.
    const QPointF shadowCentre(12, 12 + drop);
    QRadialGradient shadow(shadowCentre, shadowRadius);
    shadow.setColorAt(shadowStart, QColor(0, 0, 0, shadowAlpha));
    shadow.setColorAt(1.00, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    // The shadow is drawn before the disc so the disc covers it.
    p.drawEllipse(shadowCentre, shadowRadius, shadowRadius);
    fillWith(p, disc);
    p.drawEllipse(QPointF(12, 12), radius, radius);
}

void arrowDownGlyph(QPainter& p, const QColor& disc, const QColor& ink, const QColor& badge) {
    // A floating round button; a new message adds a dot.
    shadowedDisc(p, disc, 10, 11.6, 0.7, 0.80, 60);
    chevronDown(p, ink);
    // An invalid QColor, the {} in drawAll's arrow table, skips the badge.
    if (badge.isValid()) {
        // A disc-coloured circle of radius 4.3 is laid under the 3.1-unit dot, leaving a 1.2-unit
        // ring that separates the dot from the chevron and the disc edge.
        fillWith(p, disc);
        p.drawEllipse(QPointF(18.6, 5.6), 4.3, 4.3);
        fillWith(p, badge);
        p.drawEllipse(QPointF(18.6, 5.6), 3.1, 3.1);
    }
}

void paperclipGlyph(QPainter& p, const QColor& ink) {
    // save and restore keep the rotation from affecting anything drawn after the clip.
    p.save();
    // Rotates by 40 degrees about (12, 12). The last translate moves the clip's own centre, (12,
    // 12.5), onto that pivot.
    p.translate(12, 12);
    p.rotate(40);
    p.translate(-12, -12.5);
    QPainterPath clip;
    clip.moveTo(8, 8.5);
    clip.lineTo(8, 17);
    // A sweep of 180 from the 9 o'clock position passes through 6 o'clock: the outer U at the
    // bottom, centred at (12, 17).
    clip.arcTo(QRectF(8, 13, 8, 8), 180, 180);
    clip.lineTo(16, 6.5);
    // From 3 o'clock over 12 o'clock: the narrower inner loop at the top, ending on the inner leg
    // that runs down to (11.5, 15.5).
    clip.arcTo(QRectF(11.5, 4.25, 4.5, 4.5), 0, 180);
    clip.lineTo(11.5, 15.5);
    strokeWith(p, ink);
    p.drawPath(clip);
    p.restore();
}

// twice draws a double tick moved left to make room; otherwise a single, larger tick is drawn.
// Each pass draws the same polylines: first a wider pale stroke, then the ink on top. With halo
// false the first pass is drawn with alpha 0, so only the ink shows.
void ticks(QPainter& p, const QColor& ink, bool twice, bool halo = true) {
    const QPolygonF first = twice ? QPolygonF({QPointF(2.5, 12.5), QPointF(6.5, 16.5), QPointF(14, 9)})
                                  : QPolygonF({QPointF(5.5, 12.5), QPointF(9.5, 16.5), QPointF(18.5, 7.5)});
    // The second tick of a double tick; it starts at (12, 15), so only its short upstroke and long
    // arm show to the right of the first.
    const QPolygonF second({QPointF(12, 15), QPointF(13.5, 16.5), QPointF(21, 9)});
    // A faint pale halo lifts the tick off the grey bubble of the dark theme.
    for (const auto& [colour, width] : {std::pair{QColor(255, 255, 255, halo ? 110 : 0), kStroke + 1.2},
                                        std::pair{ink, kStroke}}) {
        strokeWith(p, colour, width);
        p.drawPolyline(first);
        if (twice) p.drawPolyline(second);
    }
}

// The three bars span x from 9.5 to 22.5, centred on x = 16 of the 32-unit width.
void menuGlyph(QPainter& p, const QColor& ink) {
    // Drawn on a 32 x 24 grid: the button shows it at 40 x 30.
    strokeWith(p, ink);
    for (double y : {7.0, 12.0, 17.0}) p.drawLine(QPointF(9.5, y), QPointF(22.5, y));
}

// Draws the arc from 50 degrees sweeping 290 degrees counter-clockwise, leaving a 70-degree gap in
// the upper right where the arrow head sits.
void reloadGlyph(QPainter& p, const QColor& ink) {
    const QPointF c(12, 12);
    const double r = 6.5;
    const double start = 50;  // degrees, counter-clockwise from three o'clock
    QPainterPath arc;
    arc.arcMoveTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), start);
    arc.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), start, 290);
    strokeWith(p, ink);
    p.drawPath(arc);
    // Arrow head at the start, pointing along the clockwise turn.
    const double a = start * std::numbers::pi / 180;
    // The y term is subtracted because screen y grows downward, while Qt arc angles run
    // counter-clockwise as on screen.
    const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    // The derivative of the start point with respect to the angle is (-sin a, -cos a) times r, so
    // (sin a, cos a) is the clockwise tangent. At 50 degrees that is about (0.77, 0.64).
    const QPointF dir(std::sin(a), std::cos(a));
    const QPointF normal(-dir.y(), dir.x());
    // Both wings sit 3.2 units back along dir and 3.2 units to either side, so the V points
    // clockwise with its apex at the arc's start.
    p.drawPolyline(QPolygonF({tip - dir * 3.2 + normal * 3.2, tip, tip - dir * 3.2 - normal * 3.2}));
}

// A closed dart with a notch at (9.4, 12); sendGlyph fills it and the background doodles stroke
// it.
QPainterPath planePath() {
    QPainterPath plane;
    plane.moveTo(7.5, 6.8);
    plane.lineTo(18.3, 12);
    plane.lineTo(7.5, 17.2);
    plane.lineTo(9.4, 12);
    plane.closeSubpath();
    return plane;
}

void sendGlyph(QPainter& p, const QColor& disc) {
    fillWith(p, disc);
    p.drawEllipse(QPointF(12, 12), 11, 11);
    // The plane is both filled and stroked with the round-join pen, which rounds its three corners
    // and thickens it by 1 unit all round.
    p.setPen(strokePen(kWhite));
    p.setBrush(kWhite);
    // Moves the plane 0.6 units right within the disc, after the disc itself is drawn.
    p.translate(0.6, 0);
    p.drawPath(planePath());
}

// Chat bubble with a tail at the bottom left, inside (left, top, right, bottom).
QPainterPath bubblePath(double left, double top, double right, double bottom) {
    const double d = 8;  // corner diameter
    QPainterPath b;
    b.moveTo(left + 4, bottom);
    b.lineTo(left + 2.5, bottom + 3.5);
    b.lineTo(left + 8, bottom);
    b.lineTo(right - d / 2, bottom);
    b.arcTo(QRectF(right - d, bottom - d, d, d), 270, 90);
    b.lineTo(right, top + d / 2);
    b.arcTo(QRectF(right - d, top, d, d), 0, 90);
    b.lineTo(left + d / 2, top);
    b.arcTo(QRectF(left, top, d, d), 90, 90);
    b.lineTo(left, bottom - d / 2);
    b.arcTo(QRectF(left, bottom - d, d, d), 180, 90);
    b.closeSubpath();
    return b;
}

void startChatGlyph(QPainter& p, const QColor& ink) {
    strokeWith(p, ink);
    // The plus sign below is centred at (12, 10.75), the middle of the bubble's 4.5 to 17 height.
    p.drawPath(bubblePath(4, 4.5, 20, 17));
    p.drawLine(QPointF(12, 8), QPointF(12, 13.5));
    p.drawLine(QPointF(9.25, 10.75), QPointF(14.75, 10.75));
}

void eyeGlyph(QPainter& p, const QColor& ink, bool slashed) {
    QPainterPath eye;
    eye.moveTo(2.5, 12);
    eye.cubicTo(QPointF(6.5, 5.5), QPointF(17.5, 5.5), QPointF(21.5, 12));
    eye.cubicTo(QPointF(17.5, 18.5), QPointF(6.5, 18.5), QPointF(2.5, 12));
    strokeWith(p, ink);
    p.drawPath(eye);
    p.drawEllipse(QPointF(12, 12), 3, 3);
    if (slashed) {
        // Clear erases every pixel under a stroke 3 units wider than the slash, cutting a
        // transparent channel through the eye. The ink slash drawn next leaves a 1.5-unit gap on
        // each side. This relies on the ARGB image that render creates.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        strokeWith(p, Qt::black, kStroke + 3);
        p.drawLine(QPointF(4.5, 4.5), QPointF(19.5, 19.5));
        // The mode is restored before the ink slash; left on Clear, it would erase instead of
        // draw.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        strokeWith(p, ink);
        p.drawLine(QPointF(4.5, 4.5), QPointF(19.5, 19.5));
    }
}

// The lid line, the handle above it, then a body that narrows from 11 to 9.2 units with rounded
// bottom corners, and two inner ribs.
void trashGlyph(QPainter& p, const QColor& ink) {
    strokeWith(p, ink);
    p.drawLine(QPointF(4.5, 7), QPointF(19.5, 7));
    p.drawPolyline(QPolygonF({QPointF(9.5, 7), QPointF(9.5, 4.5), QPointF(14.5, 4.5), QPointF(14.5, 7)}));
    QPainterPath body;
    body.moveTo(6.5, 7);
    body.lineTo(7.4, 18.6);
    body.quadTo(QPointF(7.6, 20.5), QPointF(9.5, 20.5));
    body.lineTo(14.5, 20.5);
    body.quadTo(QPointF(16.4, 20.5), QPointF(16.6, 18.6));
    body.lineTo(17.5, 7);
    p.drawPath(body);
    p.drawLine(QPointF(10.25, 10.5), QPointF(10.25, 16.5));
    p.drawLine(QPointF(13.75, 10.5), QPointF(13.75, 16.5));
}

void dotGlyph(QPainter& p, const QColor& c) {
    fillWith(p, c);
    p.drawEllipse(QPointF(12, 12), 4, 4);
}

// The path starts at the fold (13.5, 3) and ends at (19, 8.5), so closeSubpath draws the diagonal
// cut of the folded corner.
QPainterPath documentPath() {
    QPainterPath doc;
    doc.moveTo(13.5, 3);
    doc.lineTo(7, 3);
    doc.quadTo(QPointF(5, 3), QPointF(5, 5));
    doc.lineTo(5, 19);
    doc.quadTo(QPointF(5, 21), QPointF(7, 21));
    doc.lineTo(17, 21);
    doc.quadTo(QPointF(19, 21), QPointF(19, 19));
    doc.lineTo(19, 8.5);
    doc.closeSubpath();
    return doc;
}

void documentGlyph(QPainter& p, const QColor& ink, bool download) {
    strokeWith(p, ink);
    p.drawPath(documentPath());
    // The inner edges of the folded corner, meeting at (13.5, 8.5).
    p.drawPolyline(QPolygonF({QPointF(13.5, 3), QPointF(13.5, 8.5), QPointF(19, 8.5)}));
    if (download) {
        // A down arrow for documents that still have to be downloaded; the other branch draws two
        // text lines.
        p.drawLine(QPointF(12, 11), QPointF(12, 17.5));
        p.drawPolyline(QPolygonF({QPointF(9.2, 14.7), QPointF(12, 17.5), QPointF(14.8, 14.7)}));
    } else {
        p.drawLine(QPointF(8.5, 13), QPointF(15.5, 13));
        p.drawLine(QPointF(8.5, 16.5), QPointF(13, 16.5));
    }
}

void imageGlyph(QPainter& p, const QColor& ink) {
    // The frame spans x 3.5 to 20.5 and y 4.5 to 19.5.
    const QRectF frame(3.5, 4.5, 17, 15);
    strokeWith(p, ink);
    p.drawRoundedRect(frame, 2.5, 2.5);
    p.drawEllipse(QPointF(15.6, 9.3), 1.7, 1.7);
    p.save();
    // The mountain polyline starts on the frame's left edge and ends at (20.5, 20.5), below the
    // frame. Clipping to the frame inset by 1 unit trims those ends inside the rounded corners.
    // restore then removes the clip.
    p.setClipRect(frame.adjusted(1, 1, -1, -1));
    p.drawPolyline(QPolygonF({QPointF(3.5, 18.5), QPointF(8.5, 13.5), QPointF(12.5, 17.5), QPointF(15, 15),
                              QPointF(20.5, 20.5)}));
    p.restore();
}

void lockGlyph(QPainter& p, const QColor& ink) {
    strokeWith(p, ink);
    p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2.5, 2.5);
    QPainterPath shackle;
    shackle.moveTo(8.5, 10.5);
    shackle.lineTo(8.5, 7.5);
    // A negative sweep runs clockwise on screen: from 9 o'clock over the top to 3 o'clock, giving
    // the shackle's arch centred at (12, 7.5) with radius 3.5.
    shackle.arcTo(QRectF(8.5, 4, 7, 7), 180, -180);
    shackle.lineTo(15.5, 10.5);
    p.drawPath(shackle);
    p.drawLine(QPointF(12, 14.6), QPointF(12, 16.4));
}

// The theme knob: a disc of 10.8 units on a shadow of 12, shifted down by 0.5.
void knobBase(QPainter& p, const QColor& disc) { shadowedDisc(p, disc, 10.8, 12, 0.5, 0.85, 50); }

void sunGlyph(QPainter& p) {
    knobBase(p, kWhite);
    fillWith(p, kAmber);
    p.drawEllipse(QPointF(12, 12), 3.4, 3.4);
    // The knob is shown at 24 px: thinner rays keep them apart.
    strokeWith(p, kAmber, 1.6);
    // Eight rays at 45-degree steps starting at 3 o'clock, each running from 5.6 to 7.4 units out,
    // clear of the 3.4-unit core.
    for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        const QPointF d(std::cos(a), std::sin(a));
        p.drawLine(QPointF(12, 12) + d * 5.6, QPointF(12, 12) + d * 7.4);
    }
}

void moonGlyph(QPainter& p) {
    knobBase(p, QColor(56, 58, 66));
    QPainterPath full;
    full.addEllipse(QPointF(12, 12), 6, 6);
    QPainterPath bite;
    bite.addEllipse(QPointF(15, 9.4), 5, 5);
    fillWith(p, QColor(234, 237, 245));
    // A crescent: the full disc minus a disc offset 3 units right and 2.6 units up.
    p.drawPath(full.subtracted(bite));
    fillWith(p, kAccentBright);
    p.drawEllipse(QPointF(16.2, 14.6), 0.9, 0.9);
    p.drawEllipse(QPointF(18.2, 11.4), 0.6, 0.6);
}

void userGlyph(QPainter& p) {
    QPainterPath round;
    round.addEllipse(QPointF(12, 12), 12, 12);
    // The clip is the whole 24-unit circle. The shoulders ellipse reaches y = 22 + 6.8 = 28.8, so
    // the clip cuts it off at the round edge.
    p.setClipPath(round);
    QLinearGradient bg(QPointF(0, 0), QPointF(0, 24));
    bg.setColorAt(0, kAccentBright);
    bg.setColorAt(1, kAccent);
    p.fillRect(QRectF(0, 0, 24, 24), bg);
    fillWith(p, withAlpha(kWhite, 240));
    p.drawEllipse(QPointF(12, 9.6), 4.2, 4.2);
    p.drawEllipse(QPointF(12, 22), 8, 6.8);
}

void exclamation(QPainter& p, const QColor& c, double top, double bottom) {
    strokeWith(p, c, kStroke + 0.4);
    p.drawLine(QPointF(12, top), QPointF(12, bottom));
    // drawPoint with the round-cap pen gives a dot as wide as the stroke, 3.2 units below the bar.
    p.drawPoint(QPointF(12, bottom + 3.2));
}

void warningGlyph(QPainter& p) {
    QPainterPath tri;
    tri.moveTo(12, 3.5);
    tri.lineTo(21.5, 20);
    tri.lineTo(2.5, 20);
    tri.closeSubpath();
    // The triangle is filled and stroked with the same amber, so the round joins soften its
    // corners and push it 1 unit past the path.
    p.setPen(strokePen(kAmber));
    p.setBrush(kAmber);
    p.drawPath(tri);
    exclamation(p, kWhite, 9, 13.8);
}

void errorGlyph(QPainter& p) {
    fillWith(p, kRed);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    // Reuses the close cross in white on the red disc.
    closeGlyph(p, kWhite);
}

// A red disc with a gap ring, for the bottom-right corner of a larger glyph.
void badge(QPainter& p, const QPointF& c, double r, bool cross) {
    // First erases a disc 1.3 units wider than the badge, so the glyph underneath stops short of
    // the badge with a transparent gap.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    fillWith(p, Qt::black);
    p.drawEllipse(c, r + 1.3, r + 1.3);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    fillWith(p, kRed);
    p.drawEllipse(c, r, r);
    strokeWith(p, kWhite, 1.6);
    // Cross arms reach k along each axis; for example, r = 4.6 gives k of about 1.93.
    const double k = r * 0.42;
    if (cross) {
        p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
        p.drawLine(c + QPointF(k, -k), c + QPointF(-k, k));
    } else {
        // The exclamation mark: a bar from 0.5r above the centre to 0.12r below it, then a dot at
        // 0.5r below.
        p.drawLine(c + QPointF(0, -r * 0.5), c + QPointF(0, r * 0.12));
        p.drawPoint(c + QPointF(0, r * 0.5));
    }
}

void networkErrorGlyph(QPainter& p) {
    const QPointF base(10.5, 18);
    strokeWith(p, kAccent);
    // Three arcs of 90 degrees, from 45 to 135 degrees, form quarter rings opening upward around
    // base. The badge later erases the lower right of the outer ones.
    for (double r : {4.5, 8.5, 12.5}) {
        QPainterPath arc;
        const QRectF box(base.x() - r, base.y() - r, 2 * r, 2 * r);
        arc.arcMoveTo(box, 45);
        arc.arcTo(box, 45, 90);
        p.drawPath(arc);
    }
    strokeWith(p, kAccent, kStroke + 0.6);
    // A thicker round pen makes the point a dot at the rings' centre.
    p.drawPoint(base);
    badge(p, QPointF(18.5, 18), 4.6, true);
}

void configErrorGlyph(QPainter& p) {
    // The document outline in accent; the badge of radius 5 at (18, 18) then clears and covers its
    // lower-right corner.
    documentGlyph(p, kAccent, false);
    badge(p, QPointF(18, 18), 5, false);
}

void logoGlyph(QPainter& p) {
    QLinearGradient bg(QPointF(2, 2), QPointF(22, 22));
    bg.setColorAt(0, kAccentBright);
    bg.setColorAt(1, kAccent);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    // A rounded square inset 1 unit from the grid edge, with a diagonal gradient from the bright
    // to the normal accent.
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 5.5, 5.5);
    p.setPen(strokePen(kWhite));
    p.setBrush(kWhite);
    // The bubble is both filled and stroked in white, which rounds its tail and thickens it.
    p.drawPath(bubblePath(5.5, 6, 18.5, 16));
    // Keyhole: what is said stays between the two ends.
    fillWith(p, kAccent);
    // The keyhole is drawn in accent on the white bubble: a round head, then a trapezoid stem
    // widening from 1.4 to 2.6 units.
    p.drawEllipse(QPointF(12, 9.9), 1.7, 1.7);
    QPainterPath stem;
    stem.moveTo(11.3, 10.5);
    stem.lineTo(12.7, 10.5);
    stem.lineTo(13.3, 13.6);
    stem.lineTo(10.7, 13.6);
    stem.closeSubpath();
    p.drawPath(stem);
}

// Placeholder of the avatar picker, on a 96-unit grid (shown at about 450 px).
void loadPhotoGlyph(QPainter& p, const QColor& ink, const QColor& accent) {
    // A faint disc (alpha 16) under a dashed outline of the same circle. Qt dash patterns are in
    // multiples of the pen width, so dashes are 3 widths long with gaps of 3.2.
    fillWith(p, withAlpha(accent, 16));
    p.drawEllipse(QPointF(48, 48), 44, 44);
    QPen dashed = strokePen(ink);
    dashed.setDashPattern({3, 3.2});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(48, 48), 44, 44);

    p.save();
    constexpr double kCamera = 2.1;
    // Places the camera's 24-unit grid, scaled by 2.1, so that its point (12, 12) lands at (48,
    // 47) of the 96-unit grid.
    p.translate(48 - kCamera * 12, 47 - kCamera * 12);
    p.scale(kCamera, kCamera);
    // Camera, stroke kept at 2 units of the outer grid.
    QPainterPath camera;
    camera.moveTo(8, 7);
    camera.lineTo(9.4, 5);
    camera.lineTo(14.6, 5);
    camera.lineTo(16, 7);
    camera.lineTo(18.5, 7);
    camera.quadTo(QPointF(21, 7), QPointF(21, 9.5));
    camera.lineTo(21, 16.5);
    camera.quadTo(QPointF(21, 19), QPointF(18.5, 19));
    camera.lineTo(5.5, 19);
    camera.quadTo(QPointF(3, 19), QPointF(3, 16.5));
    camera.lineTo(3, 9.5);
    camera.quadTo(QPointF(3, 7), QPointF(5.5, 7));
    camera.closeSubpath();
    // The stroke width is divided by the camera scale, so after scaling it stays 2 outer units
    // like the other strokes.
    strokeWith(p, ink, kStroke / kCamera);
    p.drawPath(camera);
    p.drawEllipse(QPointF(12, 12.8), 3.6, 3.6);
    p.restore();

    // A plus badge at the lower right of the circle, drawn after restore, on the outer grid.
    fillWith(p, accent);
    p.drawEllipse(QPointF(70, 70), 9, 9);
    strokeWith(p, kWhite);
    p.drawLine(QPointF(70, 65.5), QPointF(70, 74.5));
    p.drawLine(QPointF(65.5, 70), QPointF(74.5, 70));
}

// ---------------------------------------------------------------- backgrounds

// The outline glyphs scattered over the tiled backgrounds.
const std::vector<std::function<void(QPainter&, const QColor&)>>& doodles() {
    // Built once, on the first call. patternTile picks glyphs by index from the seeded generator,
    // so changing the order or count changes every tile drawn with the same seeds.
    static const std::vector<std::function<void(QPainter&, const QColor&)>> all = {
        lockGlyph,
        [](QPainter& p, const QColor& c) { strokeWith(p, c); p.drawPath(bubblePath(4, 5, 20, 16.5)); },
        [](QPainter& p, const QColor& c) { strokeWith(p, c); p.drawPath(planePath()); },
        paperclipGlyph,
        [](QPainter& p, const QColor& c) { eyeGlyph(p, c, false); },
        [](QPainter& p, const QColor& c) {
            QPolygonF star;
            // Ten vertices alternate between radius 8 and 3.4, starting at the top (-π/2) and
            // stepping 36 degrees, giving a five-pointed star centred at (12, 12.6).
            for (int i = 0; i < 10; ++i) {
                const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
                const double r = i % 2 ? 3.4 : 8;
                star << QPointF(12 + r * std::cos(a), 12.6 + r * std::sin(a));
            }
            strokeWith(p, c);
            p.drawPolygon(star);
        },
        [](QPainter& p, const QColor& c) { strokeWith(p, c); p.drawEllipse(QPointF(12, 12), 3, 3); },
        [](QPainter& p, const QColor& c) { ticks(p, c, true, false); },
    };
    return all;
}

// A seamless tile: every glyph is also drawn shifted by the tile size, so what
// leaves one edge comes back at the opposite one.
QImage patternTile(int size, int cells, const QColor& base, const QColor& ink, quint32 seed) {
    // An opaque tile in the base colour.
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(base);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator rng(seed);
    // For example, size 480 and 6 cells give 80 px cells. A glyph scaled 1.5 covers 24 × 1.5 = 36
    // px, so neighbours rarely touch.
    const double cell = double(size) / cells;
    const auto& glyphs = doodles();
    for (int row = 0; row < cells; ++row) {
        for (int col = 0; col < cells; ++col) {
            // Odd rows shift half a cell right, and both axes jitter by up to 18 % of a cell. On
            // odd rows the last column's centre can reach 480 px, the tile edge, where the wrapped
            // copies take over.
            const double x = (col + 0.5 + (row % 2) * 0.5) * cell + uniform(rng, -0.18, 0.18) * cell;
            const double y = (row + 0.5) * cell + uniform(rng, -0.18, 0.18) * cell;
            // The generator is drawn in a fixed order per cell (x jitter, y jitter, angle, scale,
            // glyph), so the same seed always yields the same tile.
            const double angle = uniform(rng, -35.0, 35.0);
            const double scale = uniform(rng, 1.3, 1.7);
            const auto& glyph = glyphs[rng.bounded(int(glyphs.size()))];
            // Each glyph is drawn at nine offsets of -size, 0 and +size in each direction, so any
            // part that crosses an edge reappears at the opposite edge.
            for (int dx : {-size, 0, size}) {
                for (int dy : {-size, 0, size}) {
                    p.save();
                    p.translate(x + dx, y + dy);
                    p.rotate(angle);
                    p.scale(scale, scale);
                    // Moves the glyph's grid centre (12, 12) onto the cell point, so rotation and
                    // scaling happen about the glyph's middle.
                    p.translate(-12, -12);
                    glyph(p, ink);
                    p.restore();
                }
            }
        }
    }
    return img;
}

// Backdrop of the sign-in and welcome screens, stretched to the window.
QImage backdrop(int w, int h, bool dark, quint32 seed) {
    // The sky gradient fills every pixel, so the uninitialised image needs no fill first.
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(QPointF(0, 0), QPointF(w * 0.3, h));
    sky.setColorAt(0, dark ? QColor(16, 21, 36) : QColor(242, 247, 254));
    sky.setColorAt(1, dark ? QColor(9, 11, 19) : QColor(216, 230, 249));
    p.fillRect(img.rect(), sky);

    // Centres are fractions of the width and height, and the radius is a fraction of the width.
    // Outside the radius the gradient pads with its transparent end colour, so filling the whole
    // rect only changes pixels near the centre.
    auto glow = [&](double cx, double cy, double r, const QColor& c) {
        QRadialGradient g(QPointF(cx * w, cy * h), r * w);
        g.setColorAt(0, c);
        g.setColorAt(1, withAlpha(c, 0));
        p.fillRect(img.rect(), g);
    };
    glow(0.16, 0.18, 0.55, withAlpha(dark ? kAccent : kWhite, dark ? 95 : 220));
    glow(0.90, 0.88, 0.50, withAlpha(kAccentBright, dark ? 70 : 60));
    glow(0.62, 0.30, 0.30, withAlpha(dark ? QColor(90, 70, 200) : kAccentBright, dark ? 40 : 30));

    // Flowing ribbons of thin lines.
    QRandomGenerator rng(seed);
    for (int band = 0; band < 3; ++band) {
        // Three bands centred at 35 %, 57 % and 79 % of the height. Each has 14 lines spaced 7 px
        // apart that share one random amplitude and phase, so the lines flow together.
        const double y0 = h * (0.35 + 0.22 * band);
        const double amp = h * uniform(rng, 0.06, 0.12);
        const double phase = uniform(rng, 0.0, 6.28);
        for (int line = 0; line < 14; ++line) {
            QPainterPath path;
            const double off = line * 7.0;
            // Samples every 16 px from 20 px before the left edge to 20 px past the right, so no
            // line ends inside the picture.
            for (int x = -20; x <= w + 20; x += 16) {
                const double t = double(x) / w;
                const double y = y0 + off + amp * std::sin(t * 5.2 + phase + line * 0.05) +
                                 amp * 0.35 * std::sin(t * 11.0 - phase);
                if (x == -20) path.moveTo(x, y); else path.lineTo(x, y);
            }
            const int alpha = int(8 + 14 * std::sin(std::numbers::pi * line / 13.0));
            p.setPen(QPen(withAlpha(dark ? QColor(150, 190, 255) : kAccent, alpha), 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }
    // Painting ends before scanLine is used, so the pixel loop sees the finished drawing.
    p.end();

    // A little noise against banding in the smooth gradients.
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A shift of -2 to +2 is added to all three channels alike and clamped to 0..255. It
            // continues the seeded sequence from the ribbons, so the noise is reproducible too.
            const int n = int(rng.bounded(5)) - 2;
            const QRgb c = row[x];
            row[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return img;
}

// ---------------------------------------------------------------- animations

QRgb mix(const QColor& a, const QColor& b, double t) {
    // Linear interpolation per channel, truncated to int and fully opaque: t = 0 gives a, and t =
    // 1 gives b.
    return qRgb(int(a.red() + (b.red() - a.red()) * t), int(a.green() + (b.green() - a.green()) * t),
                int(a.blue() + (b.blue() - a.blue()) * t));
}

// Palette: transparent, then a ramp of n shades from a to b.
QList<QRgb> ramp(const QColor& a, const QColor& b, int n) {
    // Entry 0 is the transparent colour that encodeGif expects. The n shades follow at steps of i
    // / (n - 1), so with n = 12 the first is a and the last is b, and the palette holds n + 1
    // entries.
    QList<QRgb> palette{qRgba(0, 0, 0, 0)};
    for (int i = 0; i < n; ++i) palette << mix(a, b, double(i) / (n - 1));
    return palette;
}

void writeGif(const QList<QImage>& frames, const QList<QRgb>& palette, int delay, const QString& relative) {
    // The file is written first, then reopened through target, which rebuilds the same path.
    saveBytes(encodeGif(frames, palette, delay), relative);
    // Read it back with Qt: every frame must come out exactly as indexed.
    QImageReader reader(target(relative), "gif");
    for (const QImage& frame : frames) {
        // Frames are read in order, one per source frame. A frame that fails to decode gives a
        // null image, which the size check below rejects.
        const QImage got = reader.read().convertToFormat(QImage::Format_ARGB32);
        const QByteArray idx = paletteIndices(frame, palette);
        if (got.size() != frame.size()) fail(relative + ": frame unreadable");
        for (int i = 0; i < idx.size(); ++i) {
            // Index 0 must decode as transparent; any other index must decode as its palette
            // colour, forced to full alpha.
            const QRgb want = uchar(idx[i]) == 0 ? 0u : (palette[uchar(idx[i])] | 0xFF000000u);
            // The indices run row by row, so index i is pixel (i % width, i / width).
            const QRgb have = got.pixel(i % got.width(), i / got.width());
            // Fails if transparency disagrees, or if an opaque pixel's colour differs at all.
            if ((qAlpha(want) == 0) != (qAlpha(have) == 0) || (qAlpha(want) != 0 && want != have))
                fail(relative + ": decoded frame differs");
        }
    }
}

// GIF has no partial transparency, so the dots sit on pixel centres with a
// fixed radius: every one comes out round and alike.
QPointF pixelCentre(double x, double y) { return QPointF(std::floor(x) + 0.5, std::floor(y) + 0.5); }

void loadingGif() {
    // Eight dots around a circle; the bright one travels clockwise.
    constexpr int kSize = 32, kDots = 8, kFrames = 16;
    const QColor dim(150, 160, 178);
    QList<QImage> frames;
    for (int f = 0; f < kFrames; ++f) {
        frames << render(kSize, kSize, kSize, kSize, [&](QPainter& p) {
            for (int i = 0; i < kDots; ++i) {
                const double a = 2 * std::numbers::pi * i / kDots - std::numbers::pi / 2;
                // Counts how many dot steps the bright head has passed dot i; 16 frames for 8 dots
                // move it half a dot per frame. For example, at f = 4 the head is at dot 2 (behind
                // 0, t = 1), dot 1 has behind 1 (t = 0.75), and dot 3 has behind 7 (t = 0).
                const double behind = std::fmod(f * double(kDots) / kFrames - i + kDots, kDots);
                // The brightness fades linearly over the four dots behind the head; the rest stay
                // dim.
                const double t = std::max(0.0, 1.0 - behind / 4.0);
                fillWith(p, QColor(mix(dim, kAccentBright, t)));
                // Dots sit 11 px from the centre (16, 16), starting at the top. Increasing angles
                // run clockwise on screen because y grows downward.
                p.drawEllipse(pixelCentre(16 + 11 * std::cos(a), 16 + 11 * std::sin(a)), 2.7, 2.7);
            }
        });
    }
    // The encoder maps each blended shade to the nearest of 12 ramp entries. A delay of 6
    // centiseconds makes one turn of 16 frames last 0.96 s.
    writeGif(frames, ramp(dim, kAccentBright, 12), 6, "ChatsWidget/loading.gif");
}

void typingGif() {
    // Three dots that rise and light up one after the other.
    constexpr int kSize = 25, kFrames = 15;
    const QColor rest(130, 130, 136);
    QList<QImage> frames;
    for (int f = 0; f < kFrames; ++f) {
        frames << render(kSize, kSize, kSize, kSize, [&](QPainter& p) {
            for (int i = 0; i < 3; ++i) {
                // Each dot lags the one before by 0.18 of the cycle.
                const double phase = 2 * std::numbers::pi * (double(f) / kFrames - i * 0.18);
                // Only the positive half of the sine lights a dot. For example, at f = 4 dot 0 has
                // phase 2π × 4/15 and t of about 0.99, so it rises to y = 14 - 3 = 11.
                const double t = std::max(0.0, std::sin(phase));
                fillWith(p, QColor(mix(rest, kAccentBright, t)));
                // The rise is rounded to whole pixels so the dot stays on a pixel centre; the
                // three dots sit at x = 6, 12 and 18.
                p.drawEllipse(pixelCentre(6 + i * 6, 14 - std::round(3 * t)), 2.6, 2.6);
            }
        });
    }
    // 15 frames at 7 centiseconds loop every 1.05 s.
    writeGif(frames, ramp(rest, kAccentBright, 10), 7, "ChatsWidget/typing.gif");
}

// ---------------------------------------------------------------- window icon

void windowIcon() {
    const QImage img = icon(256, logoGlyph);
    const QString relative = "GreetWidget/Vesperin.ico";
    // Uses Qt's ICO writer when an image plugin provides one; otherwise the container is built by
    // hand below.
    if (QImageWriter::supportedImageFormats().contains("ico")) {
        QImageWriter writer(target(relative), "ico");
        if (!writer.write(img)) fail("cannot write " + relative + ": " + writer.errorString());
        ++written;
        return;
    }
    // No ICO writer: an ICO container around one PNG (allowed since Windows Vista).
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The buffer lives in its own block so it is closed before png is used.
        img.save(&buffer, "PNG");
    }
    QByteArray ico;
    // ICO fields are little-endian: word writes the low byte first, and dword writes the low word
    // first.
    auto word = [&](int v) { ico.append(char(v & 0xFF)); ico.append(char((v >> 8) & 0xFF)); };
    auto dword = [&](qint64 v) { word(int(v & 0xFFFF)); word(int(v >> 16)); };
    // The 6-byte ICO header: a reserved zero, type 1 for an icon, and one image.
    word(0);
    word(1);
    word(1);
    ico.append(char(0));  // 0 means 256
    ico.append(char(0));
    ico.append(char(0));
    ico.append(char(0));
    // The rest of the 16-byte directory entry: one colour plane, 32 bits per pixel, the PNG size,
    // and its offset right after the 6-byte header and the single entry.
    word(1);
    word(32);
    dword(png.size());
    dword(6 + 16);
    ico.append(png);
    saveBytes(ico, relative);
}

// ---------------------------------------------------------------- the list

struct Variant {
    QString name;
    QColor ink;
};

// One glyph in its four theme variants: dark normal, dark hover, light normal, light hover.
void themed(int px, const std::function<void(QPainter&, const QColor&)>& glyph, const QList<Variant>& variants) {
    // Saves one PNG per entry under ChatsWidget, with the glyph drawn in that entry's ink. The
    // list may hold any number of entries, and several calls pass one or two.
    for (const Variant& v : variants) save(icon(px, [&](QPainter& p) { glyph(p, v.ink); }), "ChatsWidget/" + v.name + ".png");
}

QList<Variant> fourWay(const QString& darkNormal, const QString& darkHover, const QString& lightNormal,
                       const QString& lightHover) {
    // Returns the variants in the same order as the names: dark ink, bright accent, light ink,
    // normal accent.
    return {{darkNormal, kInkDark}, {darkHover, kAccentBright}, {lightNormal, kInkLight}, {lightHover, kAccent}};
}

void drawAll() {
    // Icon glyphs are drawn large and scaled down where they are shown; 96 px on the 24-unit grid
    // is 4 px per unit.
    constexpr int kIcon = 96;  // shown at 16 to 40 px

    themed(kIcon, closeGlyph, fourWay("closeDark", "closeHoverDark", "closeLight", "closeHoverLight"));
    themed(kIcon, paperclipGlyph,
           fourWay("attachmentDark", "attachmentDarkHover", "attachmentLight", "attachmentLightHover"));
    themed(kIcon, startChatGlyph,
           fourWay("startChatDark", "startChatHoverDark", "startChatLight", "startChatHoverLight"));
    themed(kIcon, [](QPainter& p, const QColor& c) { eyeGlyph(p, c, true); },
           fourWay("hiddenStateButtonDark", "hiddenStateButtonDarkHover", "hiddenStateButtonLight",
                   "hiddenStateButtonLightHover"));
    themed(kIcon, [](QPainter& p, const QColor& c) { eyeGlyph(p, c, false); },
           fourWay("visibleStateButtonDark", "visibleStateButtonDarkHover", "visibleStateButtonLight",
                   "visibleStateButtonLightHover"));
    // The trash can uses red instead of the accent for its hover variants.
    themed(kIcon, trashGlyph, {{"trashCanDark", kInkDark}, {"trashCanDarkHover", kRedBright},
                               {"trashCanLight", kInkLight}, {"trashCanLightHover", kRed}});
    themed(kIcon, trashGlyph, {{"trashBinDark", kRedBright}, {"trashBinLight", QColor(255, 60, 60)}});
    themed(64, reloadGlyph, {{"reloadDark", kInkDark}, {"reloadLight", kInkLight}});
    themed(64, lockGlyph, {{"lockDark", QColor(52, 52, 56)}, {"lockLight", QColor(240, 240, 240)}});
    themed(kIcon, dotGlyph, {{"unreadDark", kAccentBright}, {"unreadLight", kAccent}});
    themed(128, [](QPainter& p, const QColor& c) { documentGlyph(p, c, false); },
           {{"fileDark", kAccentBright}, {"fileLight", kAccent}});
    themed(128, [](QPainter& p, const QColor& c) { documentGlyph(p, c, true); },
           {{"fileDarkNeedToLoad", kAccentBright}, {"fileLightNeedToLoad", kAccent}});
    themed(128, imageGlyph, {{"imageDark", kAccentBright}, {"imageLight", kAccent}});
    // The double tick keeps its pale halo; notCheck below is a single tick in grey.
    themed(64, [](QPainter& p, const QColor& c) { ticks(p, c, true); }, {{"check", kAccent}});
    themed(64, [](QPainter& p, const QColor& c) { ticks(p, c, false); }, {{"notCheck", QColor(92, 92, 98)}});

    // The menu button shows its icon at 40 x 30.
    for (const Variant& v : fourWay("menuDark", "menuHoverDark", "menuLight", "menuHoverLight"))
        save(render(96, 72, 32, 24, [&](QPainter& p) { menuGlyph(p, v.ink); }), "ChatsWidget/" + v.name + ".png");

    const QColor discDark(54, 54, 60), discLight(255, 255, 255);
    const struct { const char* name; QColor disc, ink, badge; } arrows[] = {
        {"arrowDownDark", discDark, kInkDark, {}},
        {"arrowDownDarkHover", discDark, kAccentBright, {}},
        {"arrowDownLight", discLight, kInkLight, {}},
        {"arrowDownLightHover", discLight, kAccent, {}},
        {"arrowDownDarkNewMessage", discDark, kInkDark, kAccentBright},
        {"arrowDownDarkHoverNewMessage", discDark, kAccentBright, kAccentBright},
        {"arrowDownLightNewMessage", discLight, kInkLight, kAccent},
        {"arrowDownLightHoverNewMessage", discLight, kAccent, kAccent},
    };
    // Eight arrow buttons: the first four without a badge, the last four with a dot in the accent
    // colour.
    for (const auto& a : arrows)
        save(icon(kIcon, [&](QPainter& p) { arrowDownGlyph(p, a.disc, a.ink, a.badge); }),
             QString("ChatsWidget/%1.png").arg(a.name));

    save(icon(kIcon, [](QPainter& p) { sendGlyph(p, kAccent); }), "ChatsWidget/send.png");
    save(icon(kIcon, [](QPainter& p) { sendGlyph(p, kAccentBright); }), "ChatsWidget/sendHover.png");
    save(icon(48, sunGlyph), "ChatsWidget/sun.png");
    save(icon(48, moonGlyph), "ChatsWidget/moon.png");
    save(icon(256, userGlyph), "ChatsWidget/userFriend.png");
    save(icon(128, warningGlyph), "ChatsWidget/warning.png");
    save(icon(128, errorGlyph), "ChatsWidget/error.png");
    save(icon(128, networkErrorGlyph), "ChatsWidget/networkError.png");
    save(icon(256, configErrorGlyph), "ChatsWidget/configLoadingError.png");

    // 512 px on the 96-unit grid is about 5.33 px per unit.
    save(render(512, 512, 96, 96, [](QPainter& p) { loadPhotoGlyph(p, QColor(120, 128, 142), kAccent); }),
         "GreetWidget/loadPhoto.png");
    save(render(512, 512, 96, 96, [](QPainter& p) { loadPhotoGlyph(p, QColor(172, 180, 194), kAccentBright); }),
         "GreetWidget/loadPhotoDark.png");
    // Writes the window icon, either through Qt's ICO writer or as the hand-built ICO around one
    // PNG.
    windowIcon();

    // The seeds are fixed, so each run reproduces the same tiles. The tiles are saved as JPEG at
    // quality 90, and the backdrops below at 88.
    save(patternTile(480, 6, QColor(22, 22, 25), QColor(34, 35, 40), 7), "ChatsWidget/darkChatsBackground.jpg", 90);
    save(patternTile(480, 6, QColor(31, 32, 36), QColor(45, 47, 54), 11), "ChatsWidget/helloDark.jpg", 90);
    save(patternTile(480, 6, QColor(226, 235, 247), QColor(208, 221, 240), 13), "ChatsWidget/helloLight.jpg", 90);
    save(backdrop(1920, 1080, true, 3), "LoginWidget/darkLoginBackground.jpg", 88);
    save(backdrop(1920, 1080, false, 5), "LoginWidget/lightLoginBackground.jpg", 88);

    // The GIFs come last; each is read back and checked right after it is written.
    loadingGif();
    typingGif();
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the tool runs without a display, unless the variable
    // is already set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication takes argc by reference and removes the Qt options it recognises, so the
    // argument count is checked afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        // A usage error returns 2; a write failure exits with 1 through fail.
        return 2;
    }
    // Made absolute so every path built by target is absolute.
    outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    drawAll();
    std::printf("%d pictures written to %s\n", written, qPrintable(outDir));
    return 0;
}
