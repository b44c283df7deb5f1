/*
 * Helpers shared by the widget tests. They read this thread's processor time and the process's
 * resident memory through Linux interfaces, flag sanitizer builds, and wait on background picture
 * decodes. They also grab widget pixels, make solid-colour PNG bytes and icons, send synthetic
 * pointer events straight to a widget, and compare colours within a tolerance. Every pixel read
 * goes through grabImage, so all comparisons see one image format. EXPECT_COLOR_NEAR joins
 * colorNear to str so that a failure prints both colours.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QElapsedTimer>
#include <QWidget>

#include "Timeouts.h"
#include "ui/common/PictureDecoder.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <time.h>
#include <unistd.h>

namespace uitest {

// Processor time of the calling thread so far, in milliseconds.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds and nanoseconds are joined into milliseconds: 2 s plus 500000000 ns gives 2000 + 500
    // = 2500 ms.
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The process's resident memory now, in bytes.
inline long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The file's first field is the total size and its second is the resident set, both counted in
    // pages. Only the second is used. If the file cannot be read, both values stay 0 and the
    // result is 0.
    statm >> pages >> resident;
    // Pages are turned into bytes by the page size: 2500 resident pages of 4096 bytes give
    // 10240000.
    return resident * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces AddressSanitizer and ThreadSanitizer through these macros. Clang reports them
// through __has_feature, hence the nested branch. A compiler offering neither falls to false.
inline constexpr bool kSanitizedRun = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedRun = true;
#else
inline constexpr bool kSanitizedRun = false;
#endif
#else
inline constexpr bool kSanitizedRun = false;
#endif

// Processes events until every picture decode handed out is delivered or
// dropped; a bounded poll whose ceiling grows with testutil::timeoutScale().
inline bool settleDecodes(int ceilingMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    // The ceiling is scaled by testutil::scaledMs, so slower runs get proportionally longer before
    // giving up.
    const qint64 ceiling = testutil::scaledMs(ceilingMs);
    while (pictures::pending() > 0 && clock.elapsed() < ceiling) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // One last full pass runs events still queued when the count reached zero, so a decoded
    // picture is in its widget before the caller looks.
    QCoreApplication::processEvents();
    // The result is false when the ceiling ran out with decodes outstanding; callers assert on it.
    return pictures::pending() == 0;
}

// Converting to ARGB32 gives every grab the same format whatever the backing store uses.
inline QImage grabImage(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The bytes of a PNG of one colour, side pixels square.
inline std::string pngBytes(QColor colour, int side = 40) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Each call grabs the whole widget afresh, so every read reflects the latest paint.
inline QColor pixel(QWidget& w, int x, int y) { return grabImage(w).pixelColor(x, y); }

// Offscreen delivers no real pointer movement: hover and clicks are sent directly.
inline void hover(QWidget& w, bool enter) {
    QHoverEvent e(enter ? QEvent::HoverEnter : QEvent::HoverLeave, QPointF(1, 1), w.mapToGlobal(QPointF(1, 1)),
                  QPointF(-1, -1));
    QCoreApplication::sendEvent(&w, &e);
}

inline void enter(QWidget& w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w.mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(&w, &e);
}

inline void leave(QWidget& w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &e);
}

inline void mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    // A press reports its button as held; a release or move reports none, as after a real release.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    // sendEvent is synchronous, so the widget's handlers have run before this returns.
    QCoreApplication::sendEvent(&w, &e);
}

inline QIcon solidIcon(const QColor& c, int size = 32) {
    QPixmap pm(size, size);
    pm.fill(c);
    return QIcon(pm);
}

// Alpha is ignored and each channel passes within the tolerance inclusive: (255,82,82) against
// (253,84,80) passes at 2.
inline bool colorNear(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string str(const QColor& c) {
    return "rgba(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) +
           ", " + std::to_string(c.alpha()) + ")";
}

}  // namespace uitest

#define EXPECT_COLOR_NEAR(actual, expected, tol)                                                           \
    EXPECT_TRUE(uitest::colorNear((actual), (expected), (tol)))                                                  \
        << "actual " << uitest::str(actual) << ", expected " << uitest::str(expected)
