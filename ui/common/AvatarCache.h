#pragma once

#include <QByteArray>
#include <QPixmap>

#include <functional>
#include <string>

class QObject;

// A friend's avatar decoded once per friend and picture: every widget that
// shows it (chat entry, pane header, notification, search card) asks here with
// the friend's login hash and the avatar's bytes, and all get the one result.
//
// Invariants (GUI thread only): for a key, at most one decode is under way; a
// request with the bytes of the key's entry never starts another; a newer
// picture for a key replaces its entry, and whoever still waits for the older
// one gets the newer one. A result (null when the picture cannot be shown) is
// kept for at most kMaxAvatars keys, the least recently asked dropped first.
namespace avatars {

constexpr int kMaxAvatars = 512;

// The key of a friend known by login.
std::string keyOfLogin(const std::string& login);

// done runs on the GUI thread with the picture at pictures::avatarBox (null
// on failure, which the caller logs), later, and only while context exists.
void request(QObject* context, const std::string& key, const QByteArray& bytes, std::function<void(QPixmap)> done);

// For tests: every entry forgotten.
void clear();

}  // namespace avatars
