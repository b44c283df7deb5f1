#pragma once

class Avatar;

// What the profile editor asks of the chat list that owns it. The chat list
// implements it (it is a QObject, so the editor notices when it goes).
class ProfileEditorHost {
public:
    virtual ~ProfileEditorHost() = default;
    // Hides the editor; the editor then accepts its dialog itself.
    virtual void closeEditUserDialogWidnow() = 0;
    // Shows the own avatar in the chat list's header.
    virtual void setAvatar(Avatar* avatar) = 0;
};
