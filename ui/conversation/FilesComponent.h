#pragma once

#include "model/Message.h"
#include "net/File.h"
#include "ui/common/Theme.h"
#include "ui/conversation/ImageRecord.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <vector>

class CaptionItem;
class FileItem;
class ImageGridItem;
class MessageComponent;
class PictureGridLayout;
class QVBoxLayout;

// The body of a message with files: a justified picture grid at most 400 px
// wide (a very tall picture on its left), the other files as rows, and the caption.
class FilesComponent : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGridWidth = 400;

    FilesComponent(QWidget* parent, MessageComponent* messageComponent, Message* message, Theme theme);

    void requestedFileLoaded(const fileWrapper& wrapper);
    void requestedFileUnLoadedError(const fileWrapper& wrapper);
    void setIsRead(bool read);
    void setProgress(const net::File& file, int percent);
    // The row of the file shows a transfer under way (from 0 % until the next report).
    void showUnderWay(const std::string& fileId);
    // No row shows a transfer any more.
    void stopLoadingAll();
    void setRetry(bool retry);
    void setTheme(Theme t);

    // Lays out pictures as rows of equal height spanning the grid's width.
    // The first picture more than 2.5 times as high as wide goes to tall
    // (path empty when there is none) and stands left of the rows.
    static std::vector<std::vector<ImageRecord>> buildImageRows(const QList<QPair<QString, QImage>>& images,
                                                                ImageRecord& tall);
    // The same from the pictures' paths and sizes alone.
    static std::vector<std::vector<ImageRecord>> buildImageRows(std::vector<ImageRecord> records, ImageRecord& tall);

    // Picture by the path's suffix, ignoring case.
    static bool isPicturePath(const QString& path);

    const std::vector<FileItem*>& getFileItems() const { return fileItems; }
    const std::vector<ImageGridItem*>& getImageItems() const { return imageItems; }
    CaptionItem* getCaptionItem() const { return captionItem; }
    PictureGridLayout* getGridLayout() const { return gridLayout; }
    Message* getMessage() const { return message; }

    // A tile whose picture could not be decoded: it becomes a file row and the grid is laid out again.
    void pictureFailed(const QString& path);

signals:
    void fileClicked(fileWrapper fileWrapper);

public slots:
    void onFileClicked(fileWrapper fileWrapper);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FileItem* itemOf(const std::string& fileId) const;
    // (Re)builds the grid from pictureRecords and asks for the pictures.
    void layoutPictures();

    std::vector<FileItem*> fileItems;
    std::vector<ImageGridItem*> imageItems;
    std::vector<ImageRecord> pictureRecords;  // header sizes, in the message's order
    std::vector<fileWrapper*> pictureFiles;   // the file of each
    Message* message;
    Theme theme;
    bool isRetry = false;
    bool isMine;
    MessageComponent* messageComponent;
    CaptionItem* captionItem;
    QVBoxLayout* mainLayout;
    QVBoxLayout* filesLayout;
    PictureGridLayout* gridLayout;
};
