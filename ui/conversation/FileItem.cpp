/*
 * Shows one file of a message as a row with an icon button, a wrapped name, a hidden loading
 * animation with its percentage, and the file's size. A press on the icon, name or size is caught
 * by eventFilter and turned into clicked. onClicked then either opens the local file through
 * openFileWithDesktop or starts the loading display and emits the owner's fileClicked. The owner
 * reports progress through setProgress, which starts the display if needed, clamps the value and
 * stops the display at 100. fillColor derives the background from the retry, hover, direction and
 * theme state.
 */
#include "ui/conversation/FileItem.h"

#include "ui/common/PlainText.h"
#include "ui/common/UiHooks.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/WrapLabel.h"

#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QUrl>

#include <charconv>

namespace {

// Suffixes the desktop would run rather than show.
bool looksRunnable(const QFileInfo& info) {
    // The set is built once. The suffix is lower-cased before the lookup, so "Setup.EXE" matches
    // "exe".
    static const QSet<QString> suffixes = {
        "exe", "com", "bat", "cmd", "msi", "msp", "scr", "pif", "cpl", "lnk", "ps1", "psm1", "vbs", "vbe",
        "js",  "jse", "wsf", "wsh", "hta", "jar", "reg", "sh",  "bash", "zsh", "csh", "ksh", "desktop",
        "run", "bin", "appimage", "py", "pyw", "pl", "rb", "php", "command", "app", "deb", "rpm", "apk"};
    if (suffixes.contains(info.suffix().toLower())) return true;
    // A file with no listed suffix still counts when it is a regular file with execute permission.
    return info.isFile() && info.isExecutable();
}

}  // namespace

bool openFileWithDesktop(QWidget* parent, const QString& path) {
    const QFileInfo info(path);
    if (looksRunnable(info)) {
        const auto answer = uihooks::hooks().messageBox(
            parent, QMessageBox::Warning, QObject::tr("Open file?"),
            QObject::tr("\"%1\" can run programs on this computer. Open it only if you trust its sender. "
                        "Open it anyway?")
                .arg(plaintext::fileName(info.fileName())),
            QMessageBox::Yes | QMessageBox::No);
        // Any answer other than Yes, including closing the box, returns false without opening
        // anything.
        if (answer != QMessageBox::Yes) return false;
    }
    // The file is opened as a file URL built from its absolute path. A failure is logged and
    // reported as false.
    if (!uihooks::hooks().openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) {
        qWarning() << "Не удалось открыть файл:" << path;
        return false;
    }
    return true;
}

QString FileItem::sizeText(const std::string& fileSize) {
    long long value = 0;
    const char* begin = fileSize.data();
    const char* end = begin + fileSize.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars must consume the whole text. "12kb" stops with ptr short of end, a leading space
    // or '+' is rejected, and a value beyond long long sets ec. Each of these gives "Unknown
    // size".
    if (fileSize.empty() || ec != std::errc() || ptr != end || value < 0) return QObject::tr("Unknown size");
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(value);
    int unit = 0;
    // The loop stops at TB (unit 4). For example, 1536 becomes 1.5 and prints "1.50 KB", while 2
    // PB stays at "2048.00 TB".
    while (v >= 1024 && unit < 4) {
        v /= 1024;
        ++unit;
    }
    return QString("%1 %2").arg(v, 0, 'f', 2).arg(units[unit]);
}

FileItem::FileItem(QWidget* parent, FilesComponent* owner, fileWrapper* file, Theme theme, bool isOutgoing)
    : QWidget(parent), theme(theme), file(file), fileId_(file ? file->file.fileId : std::string()), owner(owner),
      isOutgoing(isOutgoing) {
    // As tall as its wrapped name at the width it gets.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With height-for-width, the layout asks for a height at the width it offers, so a name that
    // wraps to more lines makes the row taller.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_MouseTracking);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 5, 5, 5);

    iconButton = new QPushButton(this);
    iconButton->setIconSize(QSize(32, 32));
    iconButton->setFlat(true);
    iconButton->setFocusPolicy(Qt::NoFocus);
    // The icon, name and size labels all send their events through this object's eventFilter,
    // which turns a press on any of them into clicked.
    iconButton->installEventFilter(this);

    // A long name without spaces breaks anywhere rather than pushing the row wider than the bubble.
    const QString name = plaintext::fileName(file->file.fileName);
    auto* wrapping = new WrapLabel(name, this);
    wrapping->setMaximumLines(kNameLines);
    nameLabel = wrapping;
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    nameLabel->setToolTip(plaintext::toolTip(name));
    nameLabel->setAccessibleName(name);
    nameLabel->installEventFilter(this);
    iconButton->setAccessibleName(tr("Open %1").arg(name));

    // The movie is parented to the row, and the destructor stops it before the row goes away.
    loadingMovie = new QMovie(":/resources/ChatsWidget/loading.gif", QByteArray(), this);
    loadingMovie->setScaledSize(QSize(32, 32));
    loadingLabel = new QLabel(this);
    loadingLabel->setMovie(loadingMovie);
    loadingLabel->setFixedSize(32, 32);
    // The animation and the percentage stay hidden until startLoading shows them.
    loadingLabel->hide();

    percentLabel = new QLabel(this);
    percentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percentLabel->hide();

    sizeLabel = new QLabel(sizeText(file->file.fileSize), this);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeLabel->installEventFilter(this);

    layout->addSpacing(8);
    layout->addWidget(iconButton);
    layout->addWidget(nameLabel, 3);
    layout->addWidget(loadingLabel);
    layout->addWidget(percentLabel);
    // At most 50 px, and in a narrow bubble mostly left to the name.
    layout->addSpacerItem(new QSpacerItem(50, 0, QSizePolicy::Maximum, QSizePolicy::Minimum));
    // The spacer gets stretch 1 against the name's 3, so in a narrow row most of the free width
    // goes to the name.
    layout->setStretch(layout->count() - 1, 1);
    layout->addWidget(sizeLabel);

    setTheme(theme);
    connect(this, &FileItem::clicked, this, &FileItem::onClicked);
}

FileItem::~FileItem() { loadingMovie->stop(); }

QString FileItem::getPercentText() const { return percentLabel->text(); }
QString FileItem::getSizeText() const { return sizeLabel->text(); }

bool FileItem::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == iconButton || watched == nameLabel || watched == sizeLabel)) {
        emit clicked();
        // Returning true consumes the press, so the child never handles it itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FileItem::onClicked() {
    if (file->isLoaded) {
        openFileWithDesktop(this, QString::fromStdString(file->file.filePath));
        return;
    }
    // While the animation is shown a request is already under way, so a second press sends
    // nothing.
    if (isAnimationShown) return;
    startLoading();
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The owner re-emits this as its own fileClicked, which the message component receives.
    emit owner->fileClicked(*file);
}

void FileItem::enterEvent(QEnterEvent* event) {
    isHovered = true;
    update();
    QWidget::enterEvent(event);
}

void FileItem::leaveEvent(QEvent* event) {
    isHovered = false;
    update();
    QWidget::leaveEvent(event);
}

void FileItem::startLoading() {
    isLoading = true;
    // Each call resets progress to 0, and the animation is started only once.
    progress = 0;
    if (!isAnimationShown) {
        isAnimationShown = true;
        loadingLabel->show();
        percentLabel->show();
        loadingMovie->start();
        update();
    }
    // The row ignores the mouse while loading, so no new request can start until stopLoading
    // re-enables it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    updateProgressText();
}

void FileItem::stopLoading() {
    // Only the display: the transfer's state is the message's, kept by the client.
    isLoading = false;
    if (isAnimationShown) {
        loadingLabel->hide();
        percentLabel->hide();
        loadingMovie->stop();
        isAnimationShown = false;
        update();
    }
    // This re-enables clicks, so a finished row opens its file and a failed one can be requested
    // again.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void FileItem::setProgress(int p) {
    // On an idle row the display starts first; startLoading resets progress to 0 and shows "0%".
    if (!isLoading) startLoading();
    // For example, 150 clamps to 100, so the text becomes "100%" and the display then stops.
    p = std::clamp(p, 0, 100);
    if (p != progress) {
        progress = p;
        updateProgressText();
    }
    // Reaching 100 hides the animation and frees the row for clicks.
    if (p == 100) stopLoading();
}

void FileItem::updateProgressText() { percentLabel->setText(QString("%1%").arg(progress)); }

void FileItem::setRetryState(bool retry) {
    isRetry = retry;
    update();
}

void FileItem::setTheme(Theme t) {
    theme = t;
    const bool dark = !isLightTheme(t);
    // The icon depends on the loaded state, so setTheme is called again after a download to swap
    // in the loaded icon.
    if (dark)
        iconButton->setIcon(QIcon(file->isLoaded ? ":/resources/ChatsWidget/fileDark.png"
                                                 : ":/resources/ChatsWidget/fileDarkNeedToLoad.png"));
    else
        iconButton->setIcon(QIcon(file->isLoaded ? ":/resources/ChatsWidget/fileLight.png"
                                                 : ":/resources/ChatsWidget/fileLightNeedToLoad.png"));
    // This style sheet applies to the row and its child labels; percentLabel gets its own colour
    // below.
    setStyleSheet(QString("QWidget { background: transparent; border-radius: 5px; }"
                          "QLabel { font-family: 'Segoe UI'; background: transparent; color: %1; font-size: 12px; "
                          "padding: 2px; }")
                      .arg(dark ? "#FFFFFF" : "#000000"));
    percentLabel->setStyleSheet(dark ? "color: white; font-family: 'Segoe UI'; font-weight: bold;"
                                     : "color: black; font-family: 'Segoe UI'; font-weight: bold;");
    iconButton->setStyleSheet("QPushButton { background: transparent; border: none; padding: 2px; }");
    update();
}

// Retry takes precedence over hover, and hover over direction. When not hovered, the colours match
// the bubble colours that FilesComponent paints.
QColor FileItem::fillColor() const {
    const bool dark = !isLightTheme(theme);
    if (isRetry) {
        if (isHovered) return dark ? QColor(255, 138, 138) : QColor(255, 224, 224);
        return dark ? QColor(255, 117, 117) : QColor(255, 212, 212);
    }
    if (isHovered) {
        if (dark) return QColor(143, 142, 140);
        return isOutgoing ? QColor(250, 253, 255) : QColor(250, 250, 250);
    }
    if (isOutgoing) return dark ? QColor(132, 132, 130) : QColor(240, 248, 255);
    return dark ? QColor(85, 85, 85) : QColor(245, 245, 245);
}

void FileItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole rectangle is filled on every repaint. enterEvent, leaveEvent and setRetryState
    // call update so the new colour shows.
    painter.fillRect(rect(), fillColor());
}
