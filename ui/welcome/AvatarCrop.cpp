#include "ui/welcome/AvatarCrop.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "storage/ConfigManager.h"

#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "security/LoginHash.h"
#include "ui/common/PictureDecoder.h"
#include "ui/welcome/DialogRunner.h"

#include <QBuffer>
#include <QByteArray>
#include <QDebug>
#include <QDialog>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

#include <unistd.h>

AvatarCrop::AvatarCrop(QLabel* pictureLabel, QSlider* xSlider, QSlider* ySlider)
    : pictureLabel_(pictureLabel), xSlider_(xSlider), ySlider_(ySlider) {}

void AvatarCrop::loadPicture(const QString& fileName, int side, int sliderThickness) {
    // Read at the editor's size: a full-size phone photo passes Qt's allocation limit.
    const qreal ratio = std::max<qreal>(1.0, pictureLabel_->devicePixelRatioF());
    const QImage loaded = pictures::decodeFile(fileName, QSize(side, side) * ratio);
    sharpPhoto = loaded.isNull() ? QPixmap() : QPixmap::fromImage(loaded);
    // The circle's coordinates and the saved avatar stay in label pixels.
    photo = sharpPhoto.isNull() || ratio == 1.0
                ? sharpPhoto
                : sharpPhoto.scaled(QSize(side, side), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (ratio != 1.0 && !sharpPhoto.isNull()) sharpPhoto.setDevicePixelRatio(ratio);
    const int w = photo.width();
    const int h = photo.height();
    if (w < side || h < side) {
        pictureLabel_->setFixedSize(w, h);
        xSlider_->setFixedSize(w, sliderThickness);
        ySlider_->setFixedSize(sliderThickness, h);
    } else {
        pictureLabel_->setFixedSize(side, side);
    }
    pictureLabel_->setPixmap(photo);

    cropSize = std::min(w, h) / 2;
    cropX = (w - cropSize) / 2;
    cropY = (h - cropSize) / 2;
    // Setting ranges and values must not move the circle off the centre.
    const QSignalBlocker blockX(xSlider_);
    const QSignalBlocker blockY(ySlider_);
    xSlider_->setRange(0, w - cropSize);
    ySlider_->setRange(0, h - cropSize);
    xSlider_->setValue(cropX);
    ySlider_->setValue(cropY);
}

void AvatarCrop::adjust() {
    // The circle lives on the picture; the label can differ from it while a
    // placeholder is shown instead (the photo page after Cancel).
    const QSize area = photo.isNull() ? pictureLabel_->size() : photo.size();
    const int w = area.width();
    const int h = area.height();
    cropSize = std::max(0, std::min(cropSize, std::min(w, h)));
    cropX = std::clamp(xSlider_->value(), 0, std::max(0, w - cropSize));
    cropY = std::clamp(ySlider_->value(), 0, std::max(0, h - cropSize));
    if (!photo.isNull()) redraw();
}

bool AvatarCrop::wheel(int verticalDelta) {
    if (photo.isNull()) return false;
    cropSize += verticalDelta > 0 ? kWheelStep : -kWheelStep;
    cropSize = std::clamp(cropSize, kMinDiameter, kMaxDiameter);
    adjust();
    return true;
}

void AvatarCrop::redraw() {
    if (photo.isNull()) return;
    // Back from a placeholder of another size: preview and circle share the picture's coordinates.
    if (pictureLabel_->size() != photo.size()) pictureLabel_->setFixedSize(photo.size());
    const qreal ratio = pictureLabel_->devicePixelRatioF();
    const bool sharp = !sharpPhoto.isNull() && sharpPhoto.devicePixelRatio() == ratio;
    pictureLabel_->setPixmap(avatarcrop::preview(sharp ? sharpPhoto : photo, photo.size(), cropX, cropY, cropSize, ratio));
}

int AvatarCrop::saveForUser(Client& client, const ConfigManager& config) {
    CryptoPP::SecByteBlock key;
    std::string loginHash;
    {
        auto lock = client.lockState();
        key = client.accountKey();
        loginHash = config.loginHash;
    }
    return save(key, loginHash);
}

int AvatarCrop::save(const CryptoPP::SecByteBlock& accountKey, const std::string& loginHash) {
    if (photo.isNull()) {
        qWarning() << "There is no image to save";
        return 1;
    }
    // Kept inside the picture, so the file always holds a whole circle.
    cropSize = std::clamp(cropSize, 1, std::min(photo.width(), photo.height()));
    cropX = std::clamp(cropX, 0, photo.width() - cropSize);
    cropY = std::clamp(cropY, 0, photo.height() - cropSize);
    const QPixmap crop = avatarcrop::cutCircle(photo, cropX, cropY, cropSize);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !crop.toImage().save(&buffer, "PNG", -1)) {
        qWarning() << "Couldn't save image to buffer";
        return 1;
    }
    // The name comes from the profile: only a real login hash may name a file.
    if (!isLoginHash(loginHash)) {
        qWarning() << "Couldn't open the file for writing:" << QString::fromStdString(loginHash);
        return 1;
    }
    avatarPath = getDataFolder() + "/" + loginHash + ".qmr";
    std::string text;
    try {
        text = encryptAesGcmToBase64(CryptoPP::SecByteBlock(accountKey), std::string(png.constData(), png.size()));
    } catch (const std::exception& e) {
        qWarning() << "Image encryption error:" << e.what();
        return 1;
    }
    if (!avatarcrop::writeFileAtomically(avatarPath, text)) return 1;
    return 0;
}

namespace avatarcrop {

QPixmap cutCircle(const QPixmap& photo, int x, int y, int d) {
    if (d <= 0) return QPixmap();
    // Painted coverage rather than a one-bit mask: the edge pixels keep part of their alpha.
    QImage circle(d, d, QImage::Format_ARGB32_Premultiplied);
    circle.fill(Qt::transparent);
    {
        QPainter painter(&circle);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
        painter.drawEllipse(QRectF(0, 0, d, d));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QPixmap source = photo;  // x, y and d count its pixels, whatever its ratio
        source.setDevicePixelRatio(1.0);
        painter.drawPixmap(QPoint(0, 0), source, QRect(x, y, d, d));
    }
    return QPixmap::fromImage(circle);
}

QPixmap preview(const QPixmap& photo, QSize label, int x, int y, int d, qreal ratio) {
    if (ratio <= 0) ratio = 1.0;
    // Worked out in device pixels; marked with the ratio only at the end.
    QPixmap source = photo;
    source.setDevicePixelRatio(1.0);
    const QSize device = (QSizeF(label) * ratio).toSize();
    const QPixmap view = source.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(view);
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(10 * ratio);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        scene.render(&painter, QRectF(), QRectF(), Qt::KeepAspectRatio);
    }
    QPixmap blurred = QPixmap::fromImage(image);
    {
        QPainter painter(&blurred);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(blurred.rect(), QColor(100, 100, 100, 150));
    }

    QPixmap result(device);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(0, 0, blurred);
        if (d > 0) {
            const int dx = qRound(x * ratio), dy = qRound(y * ratio), dd = qRound(d * ratio);
            painter.drawPixmap(dx, dy, cutCircle(view, dx, dy, dd));
        }
    }
    result.setDevicePixelRatio(ratio);
    return result;
}

void fitHint(QLabel* hint) {
    hint->ensurePolished();
    // A fixed box cut the text once fonts grew with the scale; it grows to the text instead,
    // measured unwrapped so that the text keeps its own line breaks.
    const bool wraps = hint->wordWrap();
    hint->setWordWrap(false);
    const QSize needed = hint->sizeHint();
    hint->setWordWrap(wraps);
    hint->setMinimumSize(needed.expandedTo(hint->minimumSize()).boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
    hint->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

bool writeFileAtomically(const std::string& path, const std::string& data) {
    const QString name = QString::fromStdString(path);
    QSaveFile file(name);
    // Unbuffered, so a short write shows at once; the fsync catches space that
    // runs out only at write-back. The picture is private: owner only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning() << "Couldn't open the file for writing:" << name;
        return false;
    }
    const auto size = static_cast<qint64>(data.size());
    if (file.write(data.data(), size) != size || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
    }
    if (!file.commit()) {
        qWarning() << "Error writing to a file";
        return false;
    }
    return true;
}

std::unique_ptr<Avatar> readBackAvatar(Client& client, const std::string& path) {
    std::unique_ptr<Avatar> avatar;
    try {
        auto lock = client.lockState();
        avatar = std::make_unique<Avatar>(client.accountKey(), path);
    } catch (const std::exception& e) {
        qWarning() << "Avatar could not be made:" << e.what();
        return nullptr;
    }
    QImage picture;
    if (avatar->data.empty() ||
        !picture.loadFromData(reinterpret_cast<const uchar*>(avatar->data.data()), static_cast<int>(avatar->data.size()))) {
        qWarning() << "Avatar could not be made: the saved file does not read back as a picture";
        return nullptr;
    }
    return avatar;
}

std::unique_ptr<Avatar> savedAvatarOrFailure(QWidget* parent, int saved, Client& client, const std::string& path) {
    std::unique_ptr<Avatar> made = saved == 0 ? readBackAvatar(client, path) : nullptr;
    if (!made) showSaveFailure(parent);
    return made;
}

void showSaveFailure(QWidget* parent) {
    // On the heap, freed when it closes: the parent may go while it runs.
    auto* dialog = new QDialog(parent, Qt::Dialog);
    dialog->setWindowTitle(QStringLiteral("We are sorry :( "));
    dialog->setFixedSize(300, 150);
    // The message is white in both themes, so the dialog is dark in both.
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: rgb(45, 45, 45); }"));
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(
        QStringLiteral("Couldn't save image. Try to choose a smaller photo or reduce the circle."), dialog);
    label->setWordWrap(true);
    // At least 40 high: fixed at 40, the three wrapped lines of the message were cut.
    label->setMinimumHeight(40);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral(
        "QLabel {   font-family: 'Segoe UI';   font-size: 12pt;   color: white;   background: transparent;}"));
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignCenter);
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setFixedSize(140, 30);
    ok->setStyleSheet(QStringLiteral(
        "QPushButton {background-color: rgb(145, 145, 145); color: white; border: none; padding: 5px 10px;"
        " border-radius: 5px; font-family: 'Arial'; font-size: 20px;}"
        "QPushButton:hover {background-color: rgb(173, 173, 173);}"
        "QPushButton:pressed {background-color: rgb(173, 173, 173);}"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    dialogrunner::execAndFree(dialog);
}

QString placeholderPath(bool light) {
    return light ? QStringLiteral(":/resources/GreetWidget/loadPhoto.png")
                 : QStringLiteral(":/resources/GreetWidget/loadPhotoDark.png");
}

}  // namespace avatarcrop
