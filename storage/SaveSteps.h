#pragma once

// Named points that a profile save passes, so that a test can stop a save at
// any of them the way a crash would. With no watcher set, passing a point
// costs one atomic load.
namespace saveSteps {

// The new profile is written and synced under a name that no load takes.
inline constexpr const char* kProfileWritten = "profile written";
// The new profile is staged beside the old one, under the name that ties it to the store.
inline constexpr const char* kProfileStaged = "profile staged";
// One history row is written inside the store's transaction (passed per row).
inline constexpr const char* kHistoryWritten = "history written";
// The store's transaction has committed.
inline constexpr const char* kHistoriesCommitted = "histories committed";
// The new profile has taken the old one's place.
inline constexpr const char* kProfileReplaced = "profile replaced";
// One history row that no chat holds is deleted inside the store's transaction (passed per row).
inline constexpr const char* kStaleHistoryRemoved = "stale history removed";

// A friend's new login: the history row is copied under the new login's hash.
inline constexpr const char* kHistoryCopied = "history copied";
// A friend's new login: the profile names it.
inline constexpr const char* kFriendLoginWritten = "friend login written";

// The user's new login: the profile naming it is staged beside its new name.
inline constexpr const char* kOwnProfileStaged = "own profile staged";
// The user's new login: the history table has the new name, which decides the rename.
inline constexpr const char* kHistoryTableRenamed = "history table renamed";

using Watcher = void (*)(const char* step);

void setWatcher(Watcher watcher);
void pass(const char* step);

}  // namespace saveSteps
