/*
 * Every WorkerUI override turns its arguments into a Call and passes it to record. record appends
 * the Call to calls_ under mutex_ and then wakes any thread blocked in waitFor. The readers calls,
 * names, count and last take the same mutex and return copies or tallies, so a test can inspect
 * the log while client threads keep reporting. waitFor sleeps on cv_ and recounts the named calls
 * at each wake, until it has enough or the scaled ceiling passes. profileChanged alone bypasses
 * the list and bumps an atomic counter instead.
 */
#pragma once

// A WorkerUI that records every call with its arguments as text. Safe to call
// from several threads at once; waitFor lets a test block until the client
// side has reported something.

#include "client/WorkerUI.h"
#include "model/Avatar.h"
#include "model/Chat.h"
#include "model/FriendInfo.h"
#include "model/Message.h"

#include "Timeouts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

class RecordingWorkerUI final : public WorkerUI {
public:
    // One recorded call. Each override fills only the fields its arguments need, so the rest keep
    // their defaults: empty args, a null pointer, no friends and a default file.
    struct Call {
        Call() = default;
        // Not explicit, so an override can pass a braced list such as {"setupChatsWidget"} or
        // {"setFriendAvatar", {login}, avatar} straight to record.
        Call(std::string n, std::vector<std::string> a = {}, const void* p = nullptr)
            : name(std::move(n)), args(std::move(a)), pointer(p) {}

        std::string name;
        std::vector<std::string> args;  // strings as passed; numbers and flags as decimal text
        const void* pointer = nullptr;  // the Chat*, Message* or Avatar* argument, if any
        // Set only by supplyNewFriendsList. The vector copies the pointers, not the FriendInfo
        // objects, so a test reading them later sees those objects as they are by then.
        std::vector<FriendInfo*> friends;
        net::File file;                 // the file argument of the progress and file operations
    };

    // Returns a copy taken under the lock, so a test can walk it while client threads keep
    // recording. Calls recorded afterwards do not appear in it.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Names come in the order record appended them. For calls from several threads, that is the
    // order in which they took the lock.
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_) out.push_back(c.name);
        return out;
    }

    // Counts exact name matches, the same tally that waitFor repeats on each wake.
    std::size_t count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : calls_) n += c.name == name ? 1 : 0;
        return n;
    }

    // The last call of that name; a default Call when there was none.
    Call last(const std::string& name) const {
        // Searches from the newest end, so the most recent call of the name wins. A default Call
        // has an empty name and empty args, so comparing its args with expected values fails
        // without reading past anything.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
            if (it->name == name) return *it;
        return {};
    }

    // Waits until at least n calls of that name were recorded; the ceiling is scaled for slow runs.
    bool waitFor(const std::string& name, std::size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // wait_for needs a unique_lock because it releases the mutex while asleep and retakes it
        // before each check of the predicate. The predicate is also checked before the first
        // sleep, so calls recorded before waitFor began count. It returns false only when the
        // scaled ceiling passes with fewer than n matches; for example, waitFor("setProgress", 2)
        // after one setProgress waits for a second one.
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, testutil::scaled(timeout), [&] {
            std::size_t k = 0;
            for (const auto& c : calls_) k += c.name == name ? 1 : 0;
            return k >= n;
        });
    }

    // Sends no notification and leaves profileChanges alone. A waiter's count restarts from the
    // emptied list at its next wake, so a waitFor begun before clear may need all its n calls
    // again.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    void setupGreetWidget() override { record({"setupGreetWidget"}); }
    void updateRegistrationUIRedBorder() override { record({"updateRegistrationUIRedBorder"}); }
    void setupChatsWidget() override { record({"setupChatsWidget"}); }
    void updateAuthorizationUIRedBorder() override { record({"updateAuthorizationUIRedBorder"}); }
    void onChatCreated(Chat* chat) override { record({"onChatCreated", {}, chat}); }
    void setRedBorderToChatAddDialog() override { record({"setRedBorderToChatAddDialog"}); }
    void showNewPasswordInput() override { record({"showNewPasswordInput"}); }
    void showErrorLabelPasswordInput() override { record({"showErrorLabelPasswordInput"}); }
    void showLoginAlreadyTaken() override { record({"showLoginAlreadyTaken"}); }
    void closeProfileEditor() override { record({"closeProfileEditor"}); }
    void supplyAvatar(Avatar* avatar, const std::string& loginHash) override {
        record({"supplyAvatar", {loginHash}, avatar});
    }
    void setFriendAvatar(Avatar* avatar, const std::string& login) override {
        record({"setFriendAvatar", {login}, avatar});
    }
    void showConnectionDownLabel() override { record({"showConnectionDownLabel"}); }
    void setupLoginWidget() override { record({"setupLoginWidget"}); }
    void removeConnectionDownLabel() override { record({"removeConnectionDownLabel"}); }
    void supplyNewFriendsList(const std::vector<FriendInfo*>& friends) override {
        Call c{"supplyNewFriendsList"};
        c.friends = friends;
        record(std::move(c));
    }
    void disableProfileButton() override { record({"disableProfileButton"}); }
    void activateProfileButton() override { record({"activateProfileButton"}); }
    // Flattens the pairs into args as hash, status, hash, status. For example, {("h1", "online")}
    // becomes {"h1", "online"}, and an empty list records the call with no args.
    void updateChatStatuses(const std::vector<std::pair<std::string, std::string>>& statuses) override {
        Call c{"updateChatStatuses"};
        for (const auto& [hash, status] : statuses) {
            c.args.push_back(hash);
            c.args.push_back(status);
        }
        record(std::move(c));
    }
    void showConfigLoadErrorDialog() override { record({"showConfigLoadErrorDialog"}); }
    void startTypingIndicator(const std::string& login) override { record({"startTypingIndicator", {login}}); }
    void showIncomingFilesIndicator(const std::string& loginHash) override {
        record({"showIncomingFilesIndicator", {loginHash}});
    }
    void stopTypingIndicator(const std::string& login) override { record({"stopTypingIndicator", {login}}); }
    void onMessageReceived(const std::string& loginHash, Message* message) override {
        record({"onMessageReceived", {loginHash}, message});
    }
    void updateChatInfo(Chat* chat) override { record({"updateChatInfo", {}, chat}); }
    void setIsRead(const std::string& login, const std::string& messageId) override {
        record({"setIsRead", {login, messageId}});
    }
    void setFriendStatus(const std::string& loginHash, const std::string& status) override {
        record({"setFriendStatus", {loginHash, status}});
    }
    // The flag goes in as the text "1" or "0", the same way the file calls below record isError.
    void setTheme(bool isDarkTheme) override { record({"setTheme", {isDarkTheme ? "1" : "0"}}); }
    void showUpdateButton() override { record({"showUpdateButton"}); }
    void updateAndRestart() override { record({"updateAndRestart"}); }
    // Only the wrapper's inner net::File is kept, in Call::file. isError is recorded as "1" or "0"
    // after the hash.
    void requestedFileLoaded(const std::string& loginHash, const fileWrapper& file, bool isError) override {
        recordFile("requestedFileLoaded", {loginHash, isError ? "1" : "0"}, file.file);
    }
    // The percent becomes decimal text, so setProgress at 40 records {loginHash, "40"}.
    void setProgress(const std::string& loginHash, const net::File& file, int percent) override {
        recordFile("setProgress", {loginHash, std::to_string(percent)}, file);
    }
    void setSendProgress(const std::string& loginHash, const net::File& file, int percent) override {
        recordFile("setSendProgress", {loginHash, std::to_string(percent)}, file);
    }
    void setRetry(const std::string& login, Message* message) override { record({"setRetry", {login}, message}); }
    // The wrapper arrives by value, and only its inner file is stored.
    void requestedFileUnLoadedError(const std::string& loginHash, fileWrapper file) override {
        recordFile("requestedFileUnLoadedError", {loginHash}, file.file);
    }
    void showConnectionError() override { record({"showConnectionError"}); }
    void setNameFieldInProfileEditorWidget(const std::string& name) override {
        record({"setNameFieldInProfileEditorWidget", {name}});
    }
    void setAvatar(Avatar* avatar) override { record({"setAvatar", {}, avatar}); }
    // Counted apart: tests that compare the whole list of calls stay as they are.
    void profileChanged() override { ++profileChanges; }

    // Atomic because profileChanged runs on client threads without taking mutex_. clear does not
    // reset it.
    std::atomic<int> profileChanges{0};

private:
    // The push happens under the lock, and notify_all comes after the lock is released, so a woken
    // waitFor can take the mutex at once and see the new call.
    void record(Call call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        cv_.notify_all();
    }

    // Shared by the overrides that carry a file. The name and text args go in through the
    // constructor, and the file is copied into Call::file afterwards.
    void recordFile(const char* name, std::vector<std::string> args, const net::File& file) {
        Call c{name, std::move(args)};
        c.file = file;
        record(std::move(c));
    }

    // Mutable so that the const readers and waitFor can lock and wait. cv_ is signalled only by
    // record.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Call> calls_;
};

}  // namespace testutil
