#pragma once

#include "ui/profile/ProfileEditorHost.h"

#include <QObject>

namespace uitest {

// The chat list as the profile editor sees it.
class RecordingEditorHost : public QObject, public ProfileEditorHost {
public:
    void closeEditUserDialogWidnow() override { ++closes; }
    void setAvatar(Avatar* avatar) override { shownAvatar = avatar; }
    int closes = 0;
    Avatar* shownAvatar = nullptr;
};

}  // namespace uitest
