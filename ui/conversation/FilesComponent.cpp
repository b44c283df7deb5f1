/*
 * Builds a message bubble that holds the message's files and a caption. Files with a picture
 * suffix and a readable header size go into a justified picture grid; every other file gets its
 * own FileItem row. buildImageRows turns the picture sizes into rows of scaled records and can set
 * one tall picture aside. layoutPictures turns those rows into tiles of a PictureGridLayout and
 * starts decoding each one. pictureRecords and pictureFiles are parallel vectors that share
 * indices. pictureFailed removes a picture from both and turns it into a file row. Transfer events
 * find their row by file id through itemOf.
 */
#include "ui/conversation/FilesComponent.h"

#include "ui/common/PictureDecoder.h"
#include "ui/common/PlainText.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/ImageGridItem.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/PictureGridLayout.h"
#include "ui/conversation/ShownText.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Every side at least one pixel: a later step divides by it.
int side(double v) { return std::max(1, static_cast<int>(v)); }

// Scales every record by kGridWidth / rowWidth, so the row's widths add up to roughly kGridWidth.
// A row of widths 200 and 100 (rowWidth 300) becomes two-thirds and one-third of it. Truncation in
// side can leave the row a few pixels short. The vector is moved out and cleared so the caller can
// reuse it.
void closeRow(std::vector<ImageRecord>& row, int rowWidth, std::vector<std::vector<ImageRecord>>& rows) {
    if (row.empty()) return;
    for (ImageRecord& r : row) {
        r.height = side(static_cast<double>(r.height) * FilesComponent::kGridWidth / rowWidth);
        r.width = side(static_cast<double>(r.width) * FilesComponent::kGridWidth / rowWidth);
    }
    rows.push_back(std::move(row));
    row.clear();
}

}  // namespace

bool FilesComponent::isPicturePath(const QString& path) {
    static const char* suffixes[] = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".tiff", ".svg"};
    for (const char* s : suffixes)
        if (path.endsWith(QLatin1String(s), Qt::CaseInsensitive)) return true;
    return false;
}

std::vector<std::vector<ImageRecord>> FilesComponent::buildImageRows(const QList<QPair<QString, QImage>>& images,
                                                                     ImageRecord& tall) {
    std::vector<ImageRecord> records;
    // Sizes are taken from the images themselves; this overload then hands the records to the one
    // below.
    for (const auto& [path, image] : images) records.push_back({image, path, image.width(), image.height()});
    return buildImageRows(std::move(records), tall);
}

std::vector<std::vector<ImageRecord>> FilesComponent::buildImageRows(std::vector<ImageRecord> records,
                                                                     ImageRecord& tall) {
    std::vector<std::vector<ImageRecord>> rows;
    // tall is always reset, and an empty path means no picture was set aside.
    tall = ImageRecord{};
    if (records.empty()) return rows;
    for (ImageRecord& r : records) {
        // Clamping to 1 keeps the ratio and scale divisions below from dividing by zero.
        r.width = std::max(1, r.width);
        r.height = std::max(1, r.height);
    }

    for (const ImageRecord& r : records) {
        // Only the first picture more than 2.5 times taller than wide is set aside. For example,
        // 300x800 (ratio 2.67) qualifies, but 300x700 (ratio 2.33) does not.
        if (r.height > r.width && static_cast<double>(r.height) / r.width > 2.5) {
            tall = r;
            break;
        }
    }
    // Removal is by path, so every record sharing the tall picture's path leaves the grid.
    if (!tall.path.isEmpty())
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const ImageRecord& r) { return r.path == tall.path; }),
                      records.end());

    // A lone picture is fitted to a 400x600 box. Landscape 800x400 (ratio 2) becomes 400x200. A
    // square goes to the else branch, is first 600x600, and is capped to 400x400.
    if (records.size() == 1) {
        ImageRecord r = records.front();
        double w = 0, h = 0;
        if (r.height < r.width) {
            const double ratio = static_cast<double>(r.width) / r.height;
            w = 400;
            h = 400 / ratio;
            if (h > 600) {
                h = 600;
                w = ratio * 600;
            }
        } else {
            const double ratio = static_cast<double>(r.height) / r.width;
            h = 600;
            w = 600 / ratio;
            if (w > 400) {
                w = 400;
                h = ratio * 400;
            }
        }
        r.width = side(w);
        r.height = side(h);
        rows.push_back({r});
    } else if (!records.empty()) {
        int64_t area = 0;
        int maxW = 0, maxH = 0;
        for (const ImageRecord& r : records) {
            area += static_cast<int64_t>(r.width) * r.height;
            maxW = std::max(maxW, r.width);
            maxH = std::max(maxH, r.height);
        }
        // s brings the total area to about 240000 and keeps every picture within 400x600; s below
        // 1 enlarges. Two 1000x1000 pictures give sqrt(8.33) ≈ 2.89, larger than 2.5 and 1.67, so
        // each becomes 346x346.
        const double s = std::max({std::sqrt(static_cast<double>(area) / 240000.0), maxW / 400.0, maxH / 600.0});
        double heights = 0;
        for (ImageRecord& r : records) {
            r.width = side(r.width / s);
            r.height = side(r.height / s);
            heights += r.height;
        }
        const double mean = heights / static_cast<double>(records.size());
        for (ImageRecord& r : records) {
            // Every picture takes the mean height and keeps its aspect ratio, so pictures in a row
            // line up.
            r.width = side(mean / r.height * r.width);
            r.height = side(mean);
        }
        // Widest first; the stable sort keeps message order among equal widths.
        std::stable_sort(records.begin(), records.end(),
                         [](const ImageRecord& a, const ImageRecord& b) { return a.width > b.width; });
        std::vector<ImageRecord> row;
        int64_t rowWidth = 0;
        for (ImageRecord& r : records) {
            // Greedy packing: a picture that would push the row past kGridWidth closes the row and
            // starts the next one. If the row is still empty, closeRow does nothing, and an
            // oversized picture gets a row of its own that is scaled down.
            if (rowWidth + r.width > kGridWidth) {
                closeRow(row, static_cast<int>(rowWidth), rows);
                row.push_back(r);
                rowWidth = r.width;
            } else {
                row.push_back(r);
                rowWidth += r.width;
            }
        }
        closeRow(row, static_cast<int>(rowWidth), rows);
    }

    // The tall picture is as high as the rows stacked beside it, or 200 with no rows. Its width is
    // capped at kGridWidth. With rows summing to 300 and a 300x900 picture (shape 3), it becomes
    // 100x300.
    if (!tall.path.isEmpty()) {
        double sum = 0;
        for (const auto& row : rows) sum += row.front().height;
        if (rows.empty()) sum = 200;
        const double shape = static_cast<double>(tall.height) / tall.width;
        int h = side(sum);
        int w = side(sum / shape);
        if (w > kGridWidth) {
            h = side(static_cast<double>(kGridWidth) / w * h);
            w = kGridWidth;
        }
        tall.width = w;
        tall.height = h;
    }
    return rows;
}

FilesComponent::FilesComponent(QWidget* parent, MessageComponent* messageComponent, Message* message, Theme theme)
    : QWidget(parent), message(message), theme(theme), isMine(message->isMine), messageComponent(messageComponent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // Height is bounded at 8000 only; the width limit is raised by layoutPictures when a tall
    // picture widens the grid.
    setMaximumSize(kGridWidth, 8000);

    mainLayout = new QVBoxLayout(this);
    filesLayout = new QVBoxLayout;
    gridLayout = new PictureGridLayout;
    for (QLayout* l : {static_cast<QLayout*>(mainLayout), static_cast<QLayout*>(filesLayout),
                       static_cast<QLayout*>(gridLayout)})
        l->setContentsMargins(0, 0, 0, 0);

    captionItem = new CaptionItem(this, message->isMine, theme);
    // Only the start of a long text is read and converted: the caption shows no more.
    captionItem->setText(ShownText(message->text));
    captionItem->setTime(plaintext::clipped(message->time));

    std::vector<fileWrapper*> others;
    for (fileWrapper& wrapper : message->files) {
        const QString path = QString::fromStdString(wrapper.file.filePath);
        if (isPicturePath(path)) {
            // The header alone: the grid needs only the sizes, the pictures come later.
            const QSize size = pictures::headerSize(path);
            if (size.isValid()) {
                // The image is left empty; decoding starts later in layoutPictures.
                pictureRecords.push_back({QImage(), path, size.width(), size.height()});
                // The wrapper is pushed at the same index as its record, which pictureFailed
                // relies on.
                pictureFiles.push_back(&wrapper);
                continue;
            }
            // Not on disk yet, not a picture after all, or too large: still a file the user can fetch or open.
            qWarning() << "Failed to load image:" << path;
        }
        others.push_back(&wrapper);
    }
    const bool hasPictures = !pictureRecords.empty();
    mainLayout->addLayout(gridLayout);
    layoutPictures();

    for (fileWrapper* wrapper : others) {
        auto* item = new FileItem(this, this, wrapper, theme, message->isMine);
        fileItems.push_back(item);
        filesLayout->addWidget(item);
    }

    // The small gap above the file rows is added only when no grid sits there.
    if (!hasPictures) mainLayout->addSpacing(6);
    mainLayout->addLayout(filesLayout);
    // With no text, a negative spacing of 36 pixels pulls the caption up against the rows above
    // it.
    if (message->text.empty()) mainLayout->addSpacing(-36);
    mainLayout->addWidget(captionItem);

    // Without a message component the signal has no receiver here.
    if (messageComponent)
        connect(this, &FilesComponent::fileClicked, messageComponent, &MessageComponent::onSendMeFile);
    captionItem->setTheme(theme);
    update();
    for (FileItem* item : fileItems) item->setTheme(theme);
}

// Rebuilds the grid from scratch: the old tiles are deleted before new ones are made, and the
// width limit starts again from kGridWidth.
void FilesComponent::layoutPictures() {
    gridLayout->clear();
    for (ImageGridItem* item : imageItems) delete item;
    imageItems.clear();
    setMaximumSize(kGridWidth, 8000);
    if (pictureRecords.empty()) return;
    ImageRecord tall;
    // pictureRecords binds to the by-value overload as a copy, so the stored header sizes stay
    // unscaled for the next rebuild.
    const auto rows = buildImageRows(pictureRecords, tall);
    const bool hasTall = !tall.path.isEmpty();

    // Every row spans the column's width: the few pixels that truncation took are given back.
    double columnWidth = 0, rowsHeight = 0;
    for (const auto& row : rows) {
        double width = 0, height = 0;
        for (const ImageRecord& r : row) {
            width += r.width;
            height = std::max<double>(height, r.height);
        }
        columnWidth = std::max(columnWidth, width);
        rowsHeight += height;
    }
    // Beside a tall picture the rows are exactly as high as it is, so neither column leaves a gap.
    const double k = hasTall && rowsHeight > 0 ? tall.height / rowsHeight : 1.0;
    const double left = hasTall ? tall.width : 0;
    if (hasTall) {
        auto* item = new ImageGridItem(this, this, &tall, tall.path);
        imageItems.push_back(item);
        gridLayout->addTile(item, QRectF(0, 0, tall.width, tall.height));
    }
    double y = 0;
    for (const auto& row : rows) {
        double width = 0, height = 0;
        for (const ImageRecord& r : row) {
            width += r.width;
            height = std::max<double>(height, r.height);
        }
        // stretch widens a row that truncation left short. For example, a 395-wide row in a
        // 400-wide column is multiplied by about 1.0127.
        const double stretch = columnWidth / width;
        double x = 0;
        for (const ImageRecord& record : row) {
            auto* item = new ImageGridItem(this, this, &record, record.path);
            imageItems.push_back(item);
            const double w = record.width * stretch;
            // Rows start to the right of the tall picture, and both the offsets and the sizes are
            // scaled by k.
            gridLayout->addTile(item, QRectF(left + x * k, y * k, w * k, height * k));
            x += w;
        }
        y += height;
    }
    // The tall picture stands beside full-width rows: widen rather than shrink them.
    setMaximumSize(std::max(kGridWidth, static_cast<int>(std::ceil(gridLayout->naturalSize().width() - 1e-6))),
                   8000);
    for (ImageGridItem* item : imageItems) {
        // Tiles are shown only when the component is visible, but every tile starts decoding.
        if (isVisible()) item->show();
        item->startDecoding();
    }
}

void FilesComponent::pictureFailed(const QString& path) {
    const auto at = std::find_if(pictureRecords.begin(), pictureRecords.end(),
                                 [&](const ImageRecord& r) { return r.path == path; });
    if (at == pictureRecords.end()) return;
    // The index found in pictureRecords also locates the wrapper in the parallel pictureFiles.
    fileWrapper* wrapper = pictureFiles[static_cast<std::size_t>(at - pictureRecords.begin())];
    pictureFiles.erase(pictureFiles.begin() + (at - pictureRecords.begin()));
    pictureRecords.erase(at);
    // A picture that cannot be decoded is still a file the user can open. Its row
    // goes where its file stands in the message, whichever decode ended first.
    const auto order = [&](const fileWrapper* w) {
        std::size_t i = 0;
        while (i < message->files.size() && &message->files[i] != w) ++i;
        // A wrapper that is not in the message gets the index message->files.size(), after every
        // real file.
        return i;
    };
    std::size_t place = 0;
    while (place < fileItems.size() && order(fileItems[place]->getFile()) < order(wrapper)) ++place;
    auto* item = new FileItem(this, this, wrapper, theme, isMine);
    fileItems.insert(fileItems.begin() + static_cast<std::ptrdiff_t>(place), item);
    filesLayout->insertWidget(static_cast<int>(place), item);
    item->setTheme(theme);
    // The new row copies the current retry state so it matches its neighbours.
    item->setRetryState(isRetry);
    if (isVisible()) item->show();
    // The grid is rebuilt without the failed picture, and the message component updates its
    // geometry for the new height.
    layoutPictures();
    if (messageComponent) messageComponent->updateGeometry();
}

void FilesComponent::onFileClicked(fileWrapper wrapper) { emit fileClicked(wrapper); }

FileItem* FilesComponent::itemOf(const std::string& fileId) const {
    for (FileItem* item : fileItems)
        if (item->fileId() == fileId) return item;
    return nullptr;
}

void FilesComponent::requestedFileLoaded(const fileWrapper& w) {
    auto it = std::find_if(message->files.begin(), message->files.end(),
                           [&](const fileWrapper& f) { return f.file.fileId == w.file.fileId; });
    if (it == message->files.end()) {
        qWarning() << "File not found in vector:" << QString::fromStdString(w.file.fileId);
        return;
    }
    *it = w;
    if (FileItem* item = itemOf(w.file.fileId)) {
        item->stopLoading();
        // setTheme is called again to swap the icon to its loaded form.
        item->setTheme(theme);
        item->update();
    }
}

void FilesComponent::requestedFileUnLoadedError(const fileWrapper& w) {
    if (FileItem* item = itemOf(w.file.fileId)) {
        item->stopLoading();
        // On failure the row stops loading only; the wrapper is unchanged, so the icon still shows
        // the not-loaded form.
        item->setTheme(theme);
        item->update();
    }
}

void FilesComponent::setProgress(const net::File& file, int percent) {
    if (FileItem* item = itemOf(file.fileId)) item->setProgress(percent);
}

void FilesComponent::showUnderWay(const std::string& fileId) {
    // A running animation is not restarted, since startLoading would reset the progress to 0.
    if (FileItem* item = itemOf(fileId); item && !item->getIsAnimationShown()) item->startLoading();
}

void FilesComponent::stopLoadingAll() {
    for (FileItem* item : fileItems) item->stopLoading();
}

void FilesComponent::setIsRead(bool read) { captionItem->setIsRead(read); }

void FilesComponent::setRetry(bool retry) {
    isRetry = retry;
    if (retry)
        setStyleSheet(isLightTheme(theme) ? "background-color: rgb(255, 212, 212); border-radius: 8px;"
                                          : "background-color: rgb(255, 117, 117); border-radius: 8px;");
    update();
    // Each row gets the same retry state, so its fill turns to the retry colours.
    for (FileItem* item : fileItems) item->setRetryState(retry);
}

void FilesComponent::setTheme(Theme t) {
    theme = t;
    captionItem->setTheme(t);
    update();
    for (FileItem* item : fileItems) item->setTheme(t);
}

void FilesComponent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const bool dark = !isLightTheme(theme);
    QColor fill;
    // These are the same colours FileItem uses when not hovered, so rows blend into the bubble,
    // painted here with a radius of 8.
    if (isRetry)
        fill = dark ? QColor(255, 117, 117) : QColor(255, 212, 212);
    else if (isMine)
        fill = dark ? QColor(132, 132, 130) : QColor(240, 248, 255);
    else
        fill = dark ? QColor(85, 85, 85) : QColor(245, 245, 245);
    QPainterPath path;
    path.addRoundedRect(rect(), 8, 8);
    painter.fillPath(path, fill);
    painter.end();
    QWidget::paintEvent(event);
}
