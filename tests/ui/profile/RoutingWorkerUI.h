/*
 * Stands in for the window's WorkerUI in profile-widget tests by doing two jobs per call. Every
 * override first forwards the call synchronously to the shared RecordingWorkerUI, so the recorder
 * has it even if no widget is attached. Six of them (the password, login-taken, close,
 * friends-list and avatar calls) also post a functor through onGui to the private gui_ object.
 * That functor later runs in gui_'s thread, checks the editor or search QPointer, and invokes the
 * widget's slot by name. The test sets editor and search on the GUI thread, and each queued
 * functor reads them only when it runs there.
 */
#pragma once

// A WorkerUI for end-to-end tests of the profile widgets: every call is recorded
// as the client tests record it, and the calls these widgets handle are posted
// to their slots by name on the GUI thread, as the window's bridge does.

#include "RecordingWorkerUI.h"
#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/MetaTypes.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>

namespace uitest {

class RoutingWorkerUI final : public WorkerUI {
public:
    // Registers the meta types before any call is routed, so the by-name invocations below can
    // name argument types such as std::vector<FriendInfo*>, Avatar* and std::string.
    explicit RoutingWorkerUI(testutil::RecordingWorkerUI& recorder) : r(recorder) { registerMetaTypes(); }

    // Set and read on the GUI thread only.
    QPointer<ProfileEditorWidget> editor;
    // Both pointers start null and become null again when their widget is destroyed, so a queued
    // call for a missing widget does nothing instead of touching freed memory.
    QPointer<FriendSearchDialogComponent> search;

    void showNewPasswordInput() override {
        r.showNewPasswordInput();
        // The editor pointer is tested inside the functor, not before posting, because only the
        // GUI thread may read it.
        onGui([this] {
            if (editor) QMetaObject::invokeMethod(editor->getPasswordEditComponent(), "showNewPasswordInput");
        });
    }
    void showErrorLabelPasswordInput() override {
        r.showErrorLabelPasswordInput();
        onGui([this] {
            if (editor) QMetaObject::invokeMethod(editor->getPasswordEditComponent(), "showErrorLabelPasswordInput");
        });
    }
    void showLoginAlreadyTaken() override {
        r.showLoginAlreadyTaken();
        onGui([this] {
            // The label gets this fixed text rather than anything from the server, so tests can
            // match it exactly.
            if (editor)
                QMetaObject::invokeMethod(editor->getFieldsEditComponent(), "setErrorText",
                                          Q_ARG(QString, QStringLiteral("login already taken")));
        });
    }
    void closeProfileEditor() override {
        r.closeProfileEditor();
        onGui([this] {
            if (editor) QMetaObject::invokeMethod(editor, "close");
        });
    }
    void supplyNewFriendsList(const std::vector<FriendInfo*>& friends) override {
        r.supplyNewFriendsList(friends);
        // The vector is captured by value, so the pointer list outlives the caller's reference;
        // the FriendInfo objects themselves are not copied and must still exist when the functor
        // runs.
        onGui([this, friends] {
            if (search)
                QMetaObject::invokeMethod(search, "supplyNewFriendsList", Q_ARG(std::vector<FriendInfo*>, friends));
        });
    }
    void supplyAvatar(Avatar* avatar, const std::string& loginHash) override {
        r.supplyAvatar(avatar, loginHash);
        // The login hash is copied into the functor because the referenced string may be gone by
        // the time the GUI thread runs it; the avatar travels only as a pointer.
        onGui([this, avatar, loginHash] {
            if (search)
                QMetaObject::invokeMethod(search, "supplyAvatar", Q_ARG(Avatar*, avatar), Q_ARG(std::string, loginHash));
        });
    }

    // Everything else is only recorded.
    void setupGreetWidget() override { r.setupGreetWidget(); }
    void updateRegistrationUIRedBorder() override { r.updateRegistrationUIRedBorder(); }
    void setupChatsWidget() override { r.setupChatsWidget(); }
    void updateAuthorizationUIRedBorder() override { r.updateAuthorizationUIRedBorder(); }
    void onChatCreated(Chat* chat) override { r.onChatCreated(chat); }
    void setRedBorderToChatAddDialog() override { r.setRedBorderToChatAddDialog(); }
    void setFriendAvatar(Avatar* avatar, const std::string& login) override { r.setFriendAvatar(avatar, login); }
    void showConnectionDownLabel() override { r.showConnectionDownLabel(); }
    void setupLoginWidget() override { r.setupLoginWidget(); }
    void removeConnectionDownLabel() override { r.removeConnectionDownLabel(); }
    void disableProfileButton() override { r.disableProfileButton(); }
    void activateProfileButton() override { r.activateProfileButton(); }
    void updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& s) override {
        r.updateChatStatuses(s);
    }
    void showConfigLoadErrorDialog() override { r.showConfigLoadErrorDialog(); }
    void startTypingIndicator(const std::string& login) override { r.startTypingIndicator(login); }
    void showIncomingFilesIndicator(const std::string& hash) override { r.showIncomingFilesIndicator(hash); }
    void stopTypingIndicator(const std::string& login) override { r.stopTypingIndicator(login); }
    void onMessageReceived(const std::string& hash, Message* m) override { r.onMessageReceived(hash, m); }
    void updateChatInfo(Chat* chat) override { r.updateChatInfo(chat); }
    void setIsRead(const std::string& login, const std::string& id) override { r.setIsRead(login, id); }
    void setFriendStatus(const std::string& hash, const std::string& s) override { r.setFriendStatus(hash, s); }
    void setTheme(bool dark) override { r.setTheme(dark); }
    void showUpdateButton() override { r.showUpdateButton(); }
    void updateAndRestart() override { r.updateAndRestart(); }
    void requestedFileLoaded(const std::string& hash, const fileWrapper& f, bool e) override {
        r.requestedFileLoaded(hash, f, e);
    }
    void setProgress(const std::string& hash, const net::File& f, int p) override { r.setProgress(hash, f, p); }
    void setSendProgress(const std::string& hash, const net::File& f, int p) override {
        r.setSendProgress(hash, f, p);
    }
    void setRetry(const std::string& login, Message* m) override { r.setRetry(login, m); }
    void requestedFileUnLoadedError(const std::string& hash, fileWrapper f) override {
        r.requestedFileUnLoadedError(hash, f);
    }
    void showConnectionError() override { r.showConnectionError(); }
    // Only recorded, although its name points at the profile editor: the editor's name field is
    // not changed through this object.
    void setNameFieldInProfileEditorWidget(const std::string& name) override {
        r.setNameFieldInProfileEditorWidget(name);
    }
    void setAvatar(Avatar* avatar) override { r.setAvatar(avatar); }

private:
    // The client thread reaches the widgets' pointers only through the GUI thread; calls still
    // queued when this goes are dropped with gui_.
    template <class F>
    void onGui(F f) {
        // QueuedConnection posts the functor even when the caller is already on the GUI thread, so
        // widget updates happen only once the event loop runs. It runs in gui_'s thread, which is
        // the thread that constructed this object.
        QMetaObject::invokeMethod(&gui_, std::move(f), Qt::QueuedConnection);
    }

    // Held by reference: the recorder must outlive this object.
    testutil::RecordingWorkerUI& r;
    QObject gui_;
};

}  // namespace uitest
