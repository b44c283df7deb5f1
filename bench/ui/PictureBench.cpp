// Showing a message with ten pictures: the files body laying them out from
// their headers and decoding them off the GUI thread at tile size, against
// decoding the same files at tile size alone, one after another, with
// QImageReader. Prints both and their ratio.

#include "TempDir.h"

#include "model/Message.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/PictureDecoder.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/ImageGridItem.h"
#include "ui/conversation/MessageComponent.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The same count sets how many files are made and how many grid items must end up with a picture
// before the component run counts as whole.
constexpr int kPictures = 10;

// Mean seconds per iteration from each benchmark, set when it finishes and read by main; a value
// left at zero keeps main from printing the comparison.
double aloneSeconds = 0, componentSeconds = 0;

// Five photos and five screenshots, each a few megapixels, not trivially compressible.
std::vector<std::string> makePictures(const std::filesystem::path& dir) {
    std::vector<std::string> paths;
    for (int i = 0; i < kPictures; ++i) {
        // Even indices give 4000x3000 JPEG files and odd ones 2400x1600 PNG files, so the ten
        // split five and five.
        const bool photo = i % 2 == 0;
        QImage image(photo ? 4000 : 2400, photo ? 3000 : 1600, QImage::Format_RGB888);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        // Both gradient ends change with i so no two files are alike; the red end stays in range,
        // for example 30*9 % 255 = 15 for i = 9.
        gradient.setColorAt(0, QColor(20 * i, 120, 200));
        gradient.setColorAt(1, QColor(240, 30 * i % 255, 40));
        painter.fillRect(image.rect(), gradient);
        // The modulo keeps each text inside the picture, for example k = 59 on a 2400-wide
        // screenshot puts it at x = 2360.
        for (int k = 0; k < 60; ++k) painter.drawText(40 * k % image.width(), 37 * k % image.height(), "sample text");
        painter.end();
        const std::string path = (dir / ("picture" + std::to_string(i) + (photo ? ".jpg" : ".png"))).string();
        image.save(QString::fromStdString(path), photo ? "JPG" : "PNG");
        paths.push_back(path);
    }
    return paths;
}

// The directory is declared before the paths, so it is built first and makePictures writes into a
// directory that already exists.
struct TenPictures {
    testutil::ScopedTempDir dir;
    std::vector<std::string> paths = makePictures(dir.path());
    // Builds a fresh message on each call, with one file entry per picture and ids {F0} to {F9},
    // so every run starts from an unshown message.
    std::unique_ptr<Message> message() const {
        auto m = std::make_unique<Message>();
        m->text = "ten pictures";
        m->time = "12:34";
        m->id = "{M}";
        int i = 0;
        for (const std::string& p : paths) {
            net::File f;
            f.filePath = p;
            f.fileName = std::filesystem::path(p).filename().string();
            f.fileId = "{F" + std::to_string(i++) + "}";
            f.messageId = "{M}";
            f.fileSize = "1";
            m->files.emplace_back(true, f);
        }
        return m;
    }
};

TenPictures& pictureSet() {
    // A function-local static, so the pictures are made once, on the first call, and both
    // benchmarks decode the same files.
    static TenPictures set;
    return set;
}

void BM_DecodeAtTileSizeAlone(benchmark::State& state) {
    TenPictures& set = pictureSet();
    // The tiles' sizes, as the grid lays them out.
    std::vector<ImageRecord> records;
    for (const std::string& p : set.paths) {
        QImageReader reader(QString::fromStdString(p));
        // QImageReader::size reads only the header, so these tile sizes come without decoding any
        // picture.
        const QSize size = reader.size();
        records.push_back({QImage(), QString::fromStdString(p), size.width(), size.height()});
    }
    ImageRecord tall;
    std::vector<ImageRecord> tiles;
    // The grid's rows are flattened into one list; the tall record filled in by buildImageRows is
    // not used here.
    for (const auto& row : FilesComponent::buildImageRows(records, tall)) tiles.insert(tiles.end(), row.begin(), row.end());
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const ImageRecord& tile : tiles) {
            QImageReader reader(tile.path);
            // The picture is fitted inside its tile with its aspect kept, for example a 4000x3000
            // photo in a 200x200 tile decodes at 200x150.
            reader.setScaledSize(reader.size().scaled(tile.width, tile.height, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            if (image.isNull()) state.SkipWithError("a picture did not decode");
            // Keeps the decode from being optimized away as unused.
            benchmark::DoNotOptimize(image.constBits());
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    aloneSeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeAtTileSizeAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ShowTenPictureMessage(benchmark::State& state) {
    TenPictures& set = pictureSet();
    double total = 0;
    for (auto _ : state) {
        // Building the message stays outside both the library's timing and this run's own clock.
        state.PauseTiming();
        auto message = set.message();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto row = std::make_unique<MessageComponent>(nullptr, nullptr, message.get(), Theme::DARK);
        row->show();
        QElapsedTimer clock;
        clock.start();
        while (pictures::pending() > 0 && clock.elapsed() < 120000) QCoreApplication::processEvents();
        // One more pass handles whatever is still queued at the moment the pending count reaches
        // zero.
        QCoreApplication::processEvents();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int shown = 0;
        // Counts the grid items that hold a decoded picture; fewer than ten means a decode failed
        // or the wait timed out.
        for (ImageGridItem* item : row->getFilesComponent()->getImageItems()) shown += item->picture().isNull() ? 0 : 1;
        if (shown != kPictures) state.SkipWithError("not every picture arrived");
        // Teardown runs untimed, and events it leaves queued are handled before the next message
        // is shown.
        state.PauseTiming();
        row.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    componentSeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShowTenPictureMessage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 means offscreen is used only when no platform is already set, and it has
    // to be set before the QApplication exists.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    registerMetaTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both benchmarks ran, for example 300 ms shown against 200 ms alone gives a
    // ratio of 1.50.
    if (aloneSeconds > 0 && componentSeconds > 0)
        std::printf("ten-picture message shown: %.1f ms; the same files decoded at tile size alone: %.1f ms; "
                    "ratio %.2f\n",
                    componentSeconds * 1e3, aloneSeconds * 1e3, componentSeconds / aloneSeconds);
    return 0;
}
