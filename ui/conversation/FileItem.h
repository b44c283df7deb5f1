#pragma once

#include "net/File.h"
#include "ui/common/Theme.h"

#include <QColor>
#include <QString>
#include <QWidget>

class FilesComponent;
class QLabel;
class QMovie;
class QPushButton;

// One file of a message: icon, name, size, and while it travels a loading
// animation with its percentage.
class FileItem : public QWidget {
    Q_OBJECT

public:
    FileItem(QWidget* parent, FilesComponent* owner, fileWrapper* file, Theme theme, bool isOutgoing);
    ~FileItem() override;

    void setProgress(int percent);
    void setRetryState(bool retry);
    void setTheme(Theme t);
    void startLoading();
    void stopLoading();

    // A name longer than this many lines ends elided; the whole name is in its tool tip.
    static constexpr int kNameLines = 4;

    // "1.50 KB"; "Unknown size" for a text that is not a non-negative number.
    static QString sizeText(const std::string& fileSize);

    const fileWrapper* getFile() const { return file; }
    // The file's id, copied when the row is built: the delivery thread rewrites
    // the wrapper's file under the client's lock while the row looks it up.
    const std::string& fileId() const { return fileId_; }
    int getProgress() const { return progress; }
    bool getIsLoading() const { return isLoading; }
    bool getIsAnimationShown() const { return isAnimationShown; }
    QString getPercentText() const;
    QString getSizeText() const;
    QColor fillColor() const;
    QLabel* getNameLabel() const { return nameLabel; }

signals:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onClicked();
    void updateProgressText();

    Theme theme;
    bool isHovered = false;
    bool isRetry = false;
    fileWrapper* file;
    std::string fileId_;
    FilesComponent* owner;
    QPushButton* iconButton;
    QLabel* nameLabel;
    QLabel* sizeLabel;
    QLabel* percentLabel;
    QLabel* loadingLabel;
    QMovie* loadingMovie;
    int progress = 0;
    bool isAnimationShown = false;
    bool isLoading = false;
    bool isOutgoing;
};

// Opens a file with the desktop's default program; a file the desktop would
// run asks first. False when nothing was opened.
bool openFileWithDesktop(QWidget* parent, const QString& path);
