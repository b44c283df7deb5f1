#pragma once

#include "ui/profile/ProfileEditorHost.h"

#include <QObject>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace uitest {

// The chat list as the profile editor sees it.
class RecordingEditorHost : public QObject, public ProfileEditorHost {
public:
    void closeEditUserDialogWidnow() override { ++closes; }
    void setAvatar(Avatar* avatar) override { shownAvatar = avatar; }
    int closes = 0;
    Avatar* shownAvatar = nullptr;
};

// The push button in w showing text, or null.
inline QPushButton* buttonIn(QWidget& w, const QString& text) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace uitest
