#pragma once

// A signed-in user for widget tests: the recording client with its real
// ConfigManager, in a temporary working directory, and helpers for pictures
// and avatar files.

#include "RecordingClient.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "model/Utils.h"
#include "security/AesCrypto.h"
#include "storage/ConfigManager.h"
#include "ui/common/UiHooks.h"
#include "ui/welcome/DialogRunner.h"

#include <cryptopp/secblock.h>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// The recording client, with the connection flag under the test's control.
class LinkedClient : public testutil::RecordingClient {
public:
    ~LinkedClient() override { stopThreads(); }
    void setConnected(bool value) { connected = value; }
};

inline CryptoPP::SecByteBlock testAccountKey() {
    CryptoPP::SecByteBlock key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<CryptoPP::byte>(i * 7 + 1);
    return key;
}

// Writes a picture of w x h in one opaque colour and answers its path.
inline std::string writePicture(const std::string& name, int w, int h, QColor colour = QColor(200, 40, 40)) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    const std::string path = (std::filesystem::current_path() / name).string();
    image.save(QString::fromStdString(path), "PNG");
    return path;
}

// The picture inside an encrypted avatar file.
inline QImage readAvatarPicture(const std::string& path, const CryptoPP::SecByteBlock& key) {
    const std::string png = decryptAesGcmBase64(key, testutil::readFile(path));
    QImage image;
    image.loadFromData(QByteArray::fromStdString(png), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Records every modal dialog instead of running it; press names a button to
// click inside it (empty: close it as rejected).
struct DialogRecorder {
    struct Seen {
        QString title;
        QStringList texts;
        QPointer<QDialog> dialog;
    };
    QString press;
    std::vector<Seen> seen;
    dialogrunner::ScopedRunner runner{[this](QDialog& d) {
        Seen s{d.windowTitle(), {}, &d};
        for (QLabel* l : d.findChildren<QLabel*>()) s.texts << l->text();
        seen.push_back(s);
        if (!press.isEmpty())
            for (QPushButton* b : d.findChildren<QPushButton*>())
                if (b->text() == press) b->click();
        if (d.result() != QDialog::Accepted) d.reject();
        return d.result();
    }};
};

// Answers the file picker with a file of the test's choosing.
struct ScriptedPicker {
    ScriptedPicker() {
        uihooks::Hooks h = uihooks::desktopHooks();
        h.getOpenFileName = [this](QWidget*, const QString& c, const QString&, const QString& f) {
            caption = c;
            filter = f;
            ++asked;
            return chosen;
        };
        scope = std::make_unique<uihooks::ScopedHooks>(h);
    }
    QString chosen;
    QString caption, filter;
    int asked = 0;
    std::unique_ptr<uihooks::ScopedHooks> scope;
};

// Signs alice in on the client.
inline void signInAlice(LinkedClient& client) {
    auto config = client.getConfigManager();
    config->login = "alice";
    config->loginHash = sha256Hex("alice");
    config->name = "Alice";
    config->passwordHash = sha256Hex("Secret12");
    client.setAccountKey(testAccountKey());
    client.setConnected(true);
}

// Answers the account key once as it is, then another one: an avatar written
// with the first cannot be read back with the second.
class KeyChangingClient : public LinkedClient {
public:
    ~KeyChangingClient() override { stopThreads(); }
    CryptoPP::SecByteBlock accountKey() const override {
        if (answered++ == 0) return LinkedClient::accountKey();
        CryptoPP::SecByteBlock other(32);
        std::fill(other.begin(), other.end(), CryptoPP::byte(0x5a));
        return other;
    }
    mutable int answered = 0;
};

class SignedInTest : public testutil::TempDirTest {
protected:
    SignedInTest() {
        config = client.getConfigManager();
        signInAlice(client);
    }

    std::string ownAvatarPath() const { return getDataFolder() + "/" + sha256Hex("alice") + ".qmr"; }

    testutil::ScopedEnv secrets{"VESPERIN_SECRET_BACKEND", "file"};
    LinkedClient client;
    std::shared_ptr<ConfigManager> config;
};

}  // namespace uitest
