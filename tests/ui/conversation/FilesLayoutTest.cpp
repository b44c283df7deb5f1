// A files message at every width a pane gives it and at every screen scale:
// as tall as its wrapped text, no child cut off, no gap between picture tiles.

#include "ConversationTestSupport.h"
#include "Timeouts.h"

#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/ImageGridItem.h"
#include "ui/conversation/MessageComponent.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>

namespace {

using convtest::ConversationTest;

// Set in the child runs that repeat the table at another scale.
constexpr const char* kScaleChild = "VESPERIN_FILES_LAYOUT_SCALE";

// The message row's width in a pane of the narrowest window, and of windows 820, 1280 and 1920 wide.
const std::vector<int> kRowWidths = {280, 400, 860, 1500};

// One row of the table. The pictures are added to the message first and the names in files after
// them, so the grid's tiles come before the file rows. When progress is set, each file is marked
// loading and the row gets a progress of 42.
struct FilesKind {
    const char* name;
    std::vector<QSize> pictures;     // the first ones, then the files below
    std::vector<std::string> files;  // names of other files
    std::string caption;
    bool progress;  // the files are being sent
};

const std::string kLongWords =
    "a very long file name made of many words that has to wrap over several lines in a bubble.pdf";
// A name of 184 characters with no space in it, so word wrapping has no place to break it, even in
// the 280-wide row.
const std::string kUnbroken = std::string(180, 'x') + ".bin";

// Built once, on the first call, and then returned by reference. runTable goes through these eight
// kinds in order.
const std::vector<FilesKind>& filesKinds() {
    static const std::vector<FilesKind> list = {
        {"caption", {}, {"notes.txt"},
         "a caption long enough to wrap over several lines, with a link https://example.org/" +
             std::string(120, 'q') + " in it",
         false},
        {"one tall picture", {{100, 300}}, {}, "caption", false},
        {"tall beside one", {{300, 900}, {800, 600}}, {}, "caption", false},
        {"tall beside two", {{100, 300}, {800, 600}, {600, 800}}, {}, "caption", false},
        {"tall beside three", {{100, 300}, {800, 600}, {600, 800}, {1000, 500}}, {}, "", false},
        {"tall beside four", {{100, 260}, {800, 600}, {600, 800}, {640, 480}, {500, 500}}, {}, "caption", false},
        {"file rows with long names", {}, {kLongWords, kUnbroken, "short.txt"}, "caption", false},
        {"file rows with progress", {}, {kLongWords, kUnbroken}, "", true},
    };
    return list;
}

// Names a widget by its class and object name, for the failure messages below.
QString where(const QWidget* w) {
    return QString("%1 \"%2\"").arg(w->metaObject()->className(), w->objectName());
}

class FilesLayout : public ConversationTest {
protected:
    // One counter, i, numbers pictures and files alike. The first picture is "p0.png" with id
    // "{F0}", and a file after two pictures gets "{F2}". The colour hue steps by 67 degrees: i = 3
    // gives 201.
    Message* filesMessage(const FilesKind& kind) {
        Message* m = newMessage(kind.caption, true, "{M}");
        int i = 0;
        auto add = [&](const std::string& path, const std::string& name) {
            net::File f;
            f.filePath = path;
            f.fileName = name;
            f.fileId = "{F" + std::to_string(i++) + "}";
            f.messageId = "{M}";
            f.fileSize = "123456";
            m->files.emplace_back(true, f);
            m->files.back().isLoading = kind.progress;
        };
        for (const QSize& s : kind.pictures) {
            const std::string name = "p" + std::to_string(i) + ".png";
            add(picture(name, s.width(), s.height(), QColor::fromHsv(i * 67 % 360, 160, 200)), name);
        }
        for (const std::string& name : kind.files) add(file(name, "content"), name);
        chat->messages.push_back(m);
        return m;
    }

    // Pumps events 5 ms at a time until no picture decode is pending, giving up after 60 s times
    // the timeout scale (120 s at scale 2). Returns true only if the decodes drained.
    static bool settle() {
        QElapsedTimer clock;
        clock.start();
        while (pictures::pending() > 0 && clock.elapsed() < 60000 * testutil::timeoutScale())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return pictures::pending() == 0;
    }

    // The row laid out as a list that follows height for width lays it out.
    static void place(MessageComponent& row, int width) {
        // The row gets exactly the height it reports for this width. activate() applies the layout
        // at once, so the children have their final geometry before any check reads it.
        row.setGeometry(0, 0, width, row.heightForWidth(width));
        static_cast<QWidget&>(row).layout()->activate();
        QCoreApplication::processEvents();
    }

    static void expectFits(MessageComponent& row) {
        FilesComponent* body = row.getFilesComponent();
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(row.rect().contains(body->geometry())) << "body cut off by its row";
        // Equality, not just "at least": a body taller than it needs leaves a gap, and a shorter
        // one cuts its content off.
        EXPECT_EQ(body->height(), body->heightForWidth(body->width())) << "body not as tall as it needs";
        EXPECT_LE(body->width(), row.width());
        // Nothing sticks out of the widget it is in.
        for (QWidget* w : body->findChildren<QWidget*>()) {
            // Hidden children are skipped, since their geometry is never shown.
            if (!w->isVisibleTo(body)) continue;
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << where(w).toStdString() << " at " << w->geometry().x() << "," << w->geometry().y() << " "
                << w->width() << "x" << w->height() << " in " << where(w->parentWidget()).toStdString() << " "
                << w->parentWidget()->width() << "x" << w->parentWidget()->height();
        }
        // Every text has the room it asks for at its width.
        for (QLabel* label : body->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(body) || label->text().isEmpty()) continue;
            SCOPED_TRACE(label->text().left(40).toStdString());
            EXPECT_GE(label->width(), label->minimumSizeHint().width());
            if (label->hasHeightForWidth())
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            else
                EXPECT_GE(label->height(), label->sizeHint().height());
            // A label without word wrap cannot take more lines, so it must also get its whole
            // preferred width.
            if (!label->wordWrap()) {
                EXPECT_GE(label->width(), label->sizeHint().width());
            }
        }
        // The tiles fill their bounding box exactly: no gap, no overlap.
        const auto& tiles = body->getImageItems();
        if (tiles.empty()) return;
        QRect box;
        qint64 area = 0;
        for (ImageGridItem* t : tiles) {
            box = box.united(t->geometry());
            // The tile areas are summed in 64 bits.
            area += qint64(t->width()) * t->height();
            for (ImageGridItem* other : tiles)
                if (other != t) {
                    EXPECT_FALSE(t->geometry().intersects(other->geometry())) << "tiles overlap";
                }
            // Shrunk evenly: the tile keeps its shape within the rounding.
            const QSize full = t->sizeHint();
            // The tolerance is 2% of the full aspect ratio plus two pixels of rounding in the
            // height. For a 100x300 tile shown 300 tall: 0.0067 + 0.0067 ≈ 0.013 around 0.333.
            EXPECT_NEAR(double(t->width()) / t->height(), double(full.width()) / full.height(),
                        0.02 * full.width() / full.height() + 2.0 / t->height());
        }
        // No two tiles overlap (checked above), so their areas adding up to the bounding box's
        // area means they cover it with no gap.
        EXPECT_EQ(area, qint64(box.width()) * box.height()) << "gaps between the tiles";
        EXPECT_TRUE(body->rect().contains(box));
    }

    void runTable() {
        // Set only in the child processes. There the screen's device pixel ratio must match the
        // scale the parent asked for.
        const char* scale = std::getenv(kScaleChild);
        if (scale) {
            EXPECT_DOUBLE_EQ(qGuiApp->devicePixelRatio(), std::atof(scale)) << "the scale is not simulated";
        }
        for (const FilesKind& kind : filesKinds()) {
            for (std::size_t i = 0; i < kRowWidths.size(); ++i) {
                const int width = kRowWidths[i];
                // The next width, wrapping around: 280 resizes to 400, and 1500 resizes to 280.
                // Between them, every width is tried both growing and shrinking.
                const int other = kRowWidths[(i + 1) % kRowWidths.size()];
                SCOPED_TRACE(testing::Message() << kind.name << ", width " << width << ", scale "
                                                << qGuiApp->devicePixelRatio());
                Message* m = filesMessage(kind);
                // The theme alternates with the width: even indexes are dark, odd ones light.
                MessageComponent row(&host.window, nullptr, m, i % 2 ? Theme::LIGHT : Theme::DARK);
                if (kind.progress)
                    for (const fileWrapper& w : m->files) row.setProgress(w.file, 42);
                // The window is 20 px wider than the larger of the two widths the row will take.
                host.window.resize(std::max(width, other) + 20, 3000);
                host.window.show();
                place(row, width);
                row.show();
                QCoreApplication::processEvents();
                {
                    SCOPED_TRACE("first shown");
                    expectFits(row);
                }
                // A name cut short is whole in its tool tip and accessible name.
                for (FileItem* item : row.getFilesComponent()->getFileItems()) {
                    const QString name = QString::fromStdString(item->getFile()->file.fileName);
                    EXPECT_EQ(item->getNameLabel()->accessibleName(), name);
                    EXPECT_EQ(item->getNameLabel()->toolTip(), plaintext::escaped(name));
                }
                place(row, other);
                {
                    SCOPED_TRACE(testing::Message() << "resized to " << other);
                    expectFits(row);
                }
                // Back at the first width, the layout must come out as it did when first shown.
                place(row, width);
                {
                    SCOPED_TRACE("resized back");
                    expectFits(row);
                }
                // Waits for pending picture decodes to drain before the row goes out of scope at
                // the end of this pass. A timeout fails the test and ends the table.
                ASSERT_TRUE(settle());
                // HasFailure stays true once any check has failed. From then on, each later kind
                // stops after its first width.
                if (::testing::Test::HasFailure()) break;  // one report per kind
            }
        }
    }
};

TEST_F(FilesLayout, FitsItsTextAndLeavesNoGapAtEveryWidthAndScale) {
    runTable();
    // A child process only runs the table at its own scale; it starts no children of its own.
    if (std::getenv(kScaleChild)) return;
    // The same table on screens of 1.5 and 2 device pixels per pixel, each in a process of its own.
    for (const char* factor : {"1.5", "2"}) {
        SCOPED_TRACE(testing::Message() << "scale " << factor);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_SCALE_FACTOR sets the scale. The offscreen platform lets the child run without a
        // display.
        env.insert("QT_SCALE_FACTOR", factor);
        env.insert(kScaleChild, factor);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts the same test binary again through /proc/self/exe, filtered to this one test.
        child.start("/proc/self/exe", {"--gtest_filter=FilesLayout.FitsItsTextAndLeavesNoGapAtEveryWidthAndScale"});
        ASSERT_TRUE(child.waitForStarted());
        // Waits up to 240 s times the timeout scale. The output is read first, so it can be
        // reported even if the child has to be killed.
        const bool finished = child.waitForFinished(static_cast<int>(240000 * testutil::timeoutScale()));
        const QByteArray output = child.readAll();
        if (!finished) {
            // A child that is still running is killed and waited for, so it does not outlive the
            // test.
            child.kill();
            child.waitForFinished();
        }
        // The child's merged output goes with each failure, so its own failing checks show up
        // here.
        ASSERT_TRUE(finished) << output.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    }
}

}  // namespace
