#pragma once

#include "model/Avatar.h"
#include "model/FriendInfo.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/Theme.h"

#include <QString>
#include <QWidget>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class FriendComponent;
class FriendSearchHost;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The strip of search results under the chat list's search edit: one card per
// user found; a card waits for its picture when the user has one.
class FriendSearchDialogComponent : public QWidget {
    Q_OBJECT

public:
    FriendSearchDialogComponent(QWidget* parent, FriendSearchHost* chatsListComponent, Theme theme);
    ~FriendSearchDialogComponent() override;

    void setTheme(Theme theme);
    void hideAndClear();
    void clearSuggestions();
    void addFriendComponent(const std::string& loginHash);
    void openExistingChat(const std::string& loginHash);
    void createChatFromSuggestion(const std::string& loginHash, FriendInfo* info, const std::string& avatarPath);

    // The cards shown, by login hash, and the not-found label while shown.
    const std::unordered_map<std::string, FriendComponent*>& getFriendComponents() const { return friendComponents; }
    QLabel* getNotFoundLabel() const { return notFoundLabel; }
    std::size_t resultCount() const { return friendInfos.size(); }

public slots:
    void supplyNewFriendsList(std::vector<FriendInfo*> friendInfoVec);
    void onFriendComponentClicked(QString loginHash);
    void supplyAvatar(Avatar* avatar, std::string loginHash);

private:
    void removeCard(const std::string& loginHash);
    void showWithHeight(int height);
    QString scrollBarSheet() const;
    QString notFoundSheet() const;

    std::unordered_map<std::string, std::pair<FriendInfo*, bool>> friendInfos;
    std::unordered_map<std::string, FriendComponent*> friendComponents;
    FriendSearchHost* chatsListComponent;
    Theme theme;
    QLabel* notFoundLabel = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* contentWidget = nullptr;
    QHBoxLayout* suggestionsLayout = nullptr;
};
