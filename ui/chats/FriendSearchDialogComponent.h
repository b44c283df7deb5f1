#pragma once

#include "model/Avatar.h"
#include "model/FriendInfo.h"
#include "ui/chats/ResultCards.h"
#include "ui/common/MetaTypes.h"
#include "ui/common/Theme.h"
#include "ui/conversation/BuildBudget.h"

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
// user found; a card waits for its picture when the user has one. Cards are
// built as the strip is scrolled towards them (ResultCards), a slice a turn.
class FriendSearchDialogComponent : public QWidget {
    Q_OBJECT

public:
    FriendSearchDialogComponent(QWidget* parent, FriendSearchHost* chatsListComponent, Theme theme);
    ~FriendSearchDialogComponent() override;

    void setTheme(Theme theme);
    void hideAndClear();
    void clearSuggestions();
    // The result's card is due: built once the strip reaches it.
    void addFriendComponent(const std::string& loginHash);
    void openExistingChat(const std::string& loginHash);
    void createChatFromSuggestion(const std::string& loginHash, FriendInfo* info, const std::string& avatarPath);

    // The cards built, by login hash, and the not-found label while shown.
    const std::unordered_map<std::string, FriendComponent*>& getFriendComponents() const { return friendComponents; }
    QLabel* getNotFoundLabel() const { return notFoundLabel; }
    std::size_t resultCount() const { return friendInfos.size(); }
    // Results whose card is due, built or not yet.
    std::size_t dueCount() const { return cards.readyCount(); }
    QScrollArea* getScrollArea() const { return scrollArea; }

public slots:
    void supplyNewFriendsList(std::vector<FriendInfo*> friendInfoVec);
    void onFriendComponentClicked(QString loginHash);
    void supplyAvatar(Avatar* avatar, std::string loginHash);

private:
    // Builds the cards the strip's view reaches, a slice now and the rest in later turns.
    void fillCards();
    FriendComponent* buildCard(const std::string& loginHash);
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
    // The cards sit in blocks of kCardsPerBlock, left to right, so that a card added
    // lays out its block and the row of blocks, not every card of a long strip.
    static constexpr int kCardsPerBlock = 50;
    std::vector<QWidget*> blocks;
    ResultCards cards;
    TurnBudget budget{this};
    bool slicePosted = false;
};
