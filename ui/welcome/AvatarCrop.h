#pragma once

#include <cryptopp/secblock.h>

#include <QPixmap>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

class Avatar;
class Client;
class ConfigManager;
class QLabel;
class QSlider;
class QWidget;

// The circle editor shared by the welcome screen and the profile editor's photo
// page: the chosen picture, the circle on it, the preview and the avatar file.
// The picture label always has the size of the picture, so the circle's
// coordinates hold for both.
class AvatarCrop {
public:
    static constexpr int kWheelStep = 10;
    static constexpr int kMinDiameter = 50;
    static constexpr int kMaxDiameter = 500;

    AvatarCrop(QLabel* pictureLabel, QSlider* xSlider, QSlider* ySlider);

    // Loads the file, reduces it to fit a square of side, centres the circle
    // and sets the sliders. A non-square picture gives the sliders the
    // picture's lengths and the thickness given. A file that cannot be read
    // leaves the picture null and the editor collapsed.
    void loadPicture(const QString& fileName, int side, int sliderThickness);

    // Reads both sliders and keeps the circle inside the picture label; redraws.
    void adjust();

    // One wheel step: grows on a positive vertical delta, otherwise shrinks;
    // false (nothing changed) while there is no picture.
    bool wheel(int verticalDelta);

    // The blurred, darkened picture with the circle sharp in place.
    void redraw();

    // Writes the circle as the encrypted avatar "<data folder>/<loginHash>.qmr".
    // 0 on success, 1 on any failure (logged); avatarPath is set on the way.
    int save(const CryptoPP::SecByteBlock& accountKey, const std::string& loginHash);
    // The same for the signed-in user: the account key and login hash are read under the client's lock.
    int saveForUser(Client& client, const ConfigManager& config);

    bool hasPicture() const { return !photo.isNull(); }

    QPixmap photo;
    // The same picture at the screen's pixel density, for a sharp preview.
    QPixmap sharpPhoto;
    int cropX = 0;
    int cropY = 0;
    int cropSize = 0;
    std::string avatarPath;

private:
    QLabel* pictureLabel_;
    QSlider* xSlider_;
    QSlider* ySlider_;
};

namespace avatarcrop {

// The circle of photo at (x, y) with diameter d, transparent outside it; its
// edge is antialiased (partly transparent), not cut pixel by pixel.
QPixmap cutCircle(const QPixmap& photo, int x, int y, int d);

// The preview: photo scaled to the label, blurred and darkened, the circle
// sharp. Made at ratio device pixels per label pixel (and marked so), with
// x, y and d in label pixels.
QPixmap preview(const QPixmap& photo, QSize label, int x, int y, int d, qreal ratio = 1.0);

// Sizes the "Use mouse wheel" hint to hold its text in its style at any scale.
void fitHint(QLabel* hint);

// Replaces path with data at once: written beside it, synced and renamed over
// it, owner read and write only. A failure leaves the old file as it was.
bool writeFileAtomically(const std::string& path, const std::string& data);

// The avatar read back from the file just saved, under the client's account
// key; null (logged) when it cannot be read or holds no picture.
std::unique_ptr<Avatar> readBackAvatar(Client& client, const std::string& path);

// The modal "We are sorry :( " dialog after a failed save; freed when it closes.
void showSaveFailure(QWidget* parent);

// The avatar that a save (its result, 0 for success) wrote to path, read back;
// null after the failure dialog when the save or the read failed. parent may be
// gone when it returns null.
std::unique_ptr<Avatar> savedAvatarOrFailure(QWidget* parent, int saved, Client& client, const std::string& path);

// The theme's placeholder shown before a picture is chosen.
QString placeholderPath(bool light);

}  // namespace avatarcrop
