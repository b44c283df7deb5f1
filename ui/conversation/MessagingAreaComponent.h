#pragma once

#include "model/Message.h"
#include "ui/conversation/BuildBudget.h"
#include "ui/conversation/ConversationTimeline.h"
#include "ui/common/Theme.h"

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ButtonIcon;
class Chat;
class ChatHeaderComponent;
class ChatPropertiesComponent;
class Client;
class ConversationHost;
class DelimiterComponent;
class FriendProfileComponent;
class MessageComponent;
class MessageListLayout;
class MyTextEdit;
class OverlayWidget;
class QDialog;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// The right-hand pane of the chat screen for one chat: header, message list,
// input row and error label, with the friend's profile and the chat's
// properties as pop-ups. The client bridge reaches its slots by name.
// What the list holds is the timeline's (ConversationTimeline): the pane
// applies its answers to widgets (MessagingAreaList.cpp) and keeps
// messageComponents and bubbles equal to timeline.rows(), in the same order.
// Attachments are in MessagingAreaAttachments.cpp.
class MessagingAreaComponent : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxFiles = 10;
    // Larger files are refused: sizes travel as 32-bit signed numbers.
    static constexpr qint64 kMaxFileSize = 2147483647;
    static constexpr const char* kStagingFolder = "VesperinStorage";

    MessagingAreaComponent(QWidget* parent, QString name, Theme theme, Chat* chat, ConversationHost* host);
    ~MessagingAreaComponent() override;

    void setTheme(Theme t);
    // The rows not yet reported read, oldest first, as the list holds them now; builds nothing.
    std::vector<MessageComponent*>& getUnreadMessageComponents();
    // Receipts for the unread messages in view; none in hidden mode or while the user is not
    // looking at the window (minimized or not the active one).
    void sendReadReceiptsForVisible();
    // Receipts for every unread incoming message the pane holds, with a bubble or not: the chat
    // is seen whole. Builds nothing and reads no message: the client finds, marks and reports
    // them off the GUI thread.
    void reportAllUnread();
    // Whether the pane was ever shown: the chat screen asks before it shows the pane.
    bool hasBeenShown() const { return timeline.shownBefore(); }
    // The chat was opened in this pane, just shown: a first showing, or a list that does not
    // fill its view with every message built, goes to the newest messages and reports every
    // unread one; a chat opened again keeps the view where the user left it and reports what is
    // in view. Nothing is reported while hidden or while the user is not looking.
    void opened(bool firstShowing);
    // Whether what is in view may be reported read now: not hidden, and the user looking.
    bool mayReportRead() const;
    // A received message whose receipt came back unsent waits for a receipt again, if it is built.
    void markUnreadAgain(const QString& messageId);
    void hideSendButton();

    Chat* getChat() const { return chat; }
    ChatHeaderComponent* getChatHeaderComponent() const { return chatHeaderComponent; }
    QScrollArea* getScrollArea() const { return scrollArea; }
    // The rows built, in list order: one run ending at the newest message built. Builds nothing.
    std::vector<MessageComponent*>& getMessageComponents() { return messageComponents; }
    std::size_t getBuiltMessageCount() const { return messageComponents.size(); }
    // Builds every arrival still waiting for its slice.
    void buildWaiting();
    MyTextEdit* getTextEdit() const { return textEdit; }
    ButtonIcon* getAttachButton() const { return attachButton; }
    ButtonIcon* getSendButton() const { return sendButton; }
    ButtonIcon* getScrollDownButton() const { return scrollDownButton; }
    ChatPropertiesComponent* getChatPropertiesComponent() const { return chatPropertiesComponent; }
    FriendProfileComponent* getFriendProfileComponent() const { return friendProfileComponent; }
    QDialog* getFriendProfileDialog() const;
    QDialog* getChatPropertiesDialog() const;
    QWidget* getMessagesWidget() const { return messagesWidget; }
    QLabel* getErrorLabel() const { return errorLabel; }
    DelimiterComponent* getUnreadDelimiter() const { return unreadDelimiter; }
    DelimiterComponent* getIncomingFilesDelimiter() const { return incomingFilesDelimiter; }
    const QStringList& getSelectedFiles() const { return selectedFiles; }
    // While the "Selected Files" dialog is open: it, its caption input and its file list.
    QDialog* getSelectedFilesDialog() const;
    MyTextEdit* getCaptionEdit() const;
    QVBoxLayout* getSelectedFilesList() const { return selectedFilesList; }
    Theme getTheme() const { return theme; }
    Client* getClient() const;
    ConversationHost* getHost() const { return host; }
    bool isMessageVisible(MessageComponent* component) const;

    // Stored messages get their bubbles lazily: a screenful of the newest when the pane is
    // made, more of them up to kFirstBubbles in slices after it has painted, older ones in
    // batches as the list is scrolled towards its top.
    static constexpr std::size_t kFirstBubbles = ConversationTimeline::kFirstBubbles;
    static constexpr std::size_t kBubbleBatch = ConversationTimeline::kBubbleBatch;
    // Bubbles are built in slices of at most this many milliseconds, between frames.
    static constexpr qint64 kSliceMs = TurnBudget::kSliceMs;
    // A slice of older bubbles built ahead of a user scrolling up: one per step of the scroll, with
    // its paint within a frame.
    static constexpr qint64 kOlderSliceMs = 4;
    // How far from the list's end the view still counts as at it, in pixels.
    static constexpr int kEndSlack = ConversationTimeline::kEndSlack;
    // Messages that arrived and wait for their slice.
    std::size_t getArrivingCount() const { return timeline.arrivingCount(); }
    // Which of messages the pane already holds (built, waiting or stored above the list); builds nothing.
    std::unordered_set<const Message*> heldOf(const std::unordered_set<const Message*>& messages) const;
    // Stored messages above the list that have no bubble yet.
    std::size_t getUnbuiltMessageCount() const { return timeline.aboveCount(); }
    // Whether the message was handed to the pane, built or not, without building anything.
    bool holdsMessage(const Message* message) const { return timeline.holds(message); }
    // The list's bookkeeping, for reading.
    const ConversationTimeline& getTimeline() const { return timeline; }
    // Builds up to `count` of them above the list, keeping the view where it is; returns how many.
    // withinSlice: fewer when a slice's time runs out first.
    std::size_t showOlderMessages(std::size_t count, bool withinSlice = false, qint64 sliceMs = kSliceMs);
    // The bubble of a message id, built (with everything newer) when it was not yet; null when the
    // chat has no such message. GUI thread only.
    MessageComponent* findMessageComponent(const QString& messageId);
    // The bubble of a message id if it is built, else null; builds nothing. A bubble built later
    // shows the message's state from the model.
    MessageComponent* builtMessageComponent(const QString& messageId) const;

    // Messages that arrived together, oldest first, as addMessage does one by one; those
    // built at once are laid out once.
    void addArrivals(const std::vector<Message*>& messages);

    // Sends a failed message again; false when the client refused it.
    bool resend(Message* messageToRetry);
    // After a message of the chat was changed in place, under the client lock.
    void noteHistoryEdited();

signals:
    void sendMessageData(Message* message, Chat* chat);
    void sendFilesData(Message* message, Chat* chat, std::size_t filesCount);

public slots:
    void addDelimiterComponentIncomingFilesLoading();
    void onRetryClicked(Message* messageToRetry);
    void openFriendProfile();
    void closeFriendProfile();
    void openChatPropertiesDialog();
    void closeChatPropertiesDialog();
    void addMessage(Message* message, bool isRecoveringMessages);
    void setAvatar(const QPixmap& pixMap);
    void setName(const QString& name);
    void setErrorLabelText(const QString& errorText);
    void moveSliderDown(bool isCalledFromWorker = false);
    void onChatDelete();
    void adjustTextEditHeight();
    void onSendMessageClicked();
    void onAttachFileClicked();
    void onTypeMessage();
    void onSendFiles();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sheets {
        QString scrollBar[2], input[2], errorLabel[2], dialogCancel[2], dialogAdd[2], dialogSend[2], fileRow[2];
    };
    static Sheets makeStyleSheets();
    static int themeIndex(Theme t) { return isLightTheme(t) ? 1 : 0; }

    void onScrollValueChanged(int value);
    void onTextChanged();
    void onTypingTimeout();
    void updateChatPreview();
    void positionScrollDownButton();
    void scrollToLastMessage();
    void placeNewRows();
    // Moves the view without counting as the user's scroll.
    void moveViewTo(int value);
    void keepAtEnd();
    void scheduleArriving();
    // Takes every row out of the list for a jump to a burst's newest messages.
    void applyJump(bool parkUnreadRow, bool makeUnreadRow);
    // Takes whole items off the list's top, up to `rows` messages' rows; returns how many rows went.
    std::size_t trimTop(std::size_t rows);
    // Rows far from the view are hidden keeping their room, so hiding, showing or painting the
    // pane costs the rows near its view, not its whole history: the list's own rows (bubbles and
    // blocks of older ones) within a view above and below it, and one more either side, are shown.
    void keepNearRowsShown();
    // A row just added to the list: shown with the list, until it is found far from the view.
    void addedNearView(QWidget* row) { nearRows.emplace_back(row); }
    // Rows out of the list are deleted in slices, after this turn.
    void retire(QWidget* row);
    void scheduleRetiring();
    // Builds up to `most` arrived messages; withinTurn: fewer when the turn's time runs out;
    // judgeLater: where they are and whether they are seen is judged after this turn's arrivals.
    void buildArriving(std::size_t most, bool withinTurn = false, bool judgeLater = false);
    void scheduleJudging();
    BuildBudget& budget();
    // A row for a message, showing what it holds now; stored: with its retry mark.
    MessageComponent* makeBubble(const MessageFacts& facts, QWidget* parent, bool stored);
    void buildFirstRows(Client* client, const std::vector<Message*>& history);
    void addStoredRow(const MessageFacts& facts);
    // A stored message's row, made, goes at the list's end.
    void appendStoredRow(MessageComponent* row, const MessageFacts& facts);
    void dropFilesRow();
    void sendReceipts(const std::vector<Message*>& messages);
    // The pane's Part-named flags follow the timeline.
    void noteRowsBetween();
    // Older bubbles are built when the list does not fill its view, or, byScroll, ahead of a view
    // going towards the list's top (ConversationTimeline::olderWanted).
    void scheduleOlderMessages(bool byScroll);
    // The rest of the first batch of older rows, a slice per turn, after the view has painted.
    void scheduleBatch();
    void readReceiptPass();
    // Shows a message the user just made, after whatever reached the chat before it.
    void addOwnMessage(Message* message);
    void moveChatToTop();
    void sendTyping(bool typing);
    void closePopUps();
    QDialog* openPopUp(QWidget* panel, QPointer<OverlayWidget>& overlay, QPointer<QDialog>& dialog, QSize size,
                       QPoint at);

    // Attachment selection.
    void addFileRows(QDialog* dialog, QVBoxLayout* list, const QStringList& paths);
    void addMoreFiles();
    void removeSelectedFile(QHBoxLayout* row);
    QStringList acceptableFiles(QWidget* parent, const QStringList& paths);

    Sheets styleSheets;
    Theme theme;
    QColor backgroundColor;
    QPainterPath outline;  // of the pane at outlineSize
    QSize outlineSize;
    // What the list holds and decides; the widgets below apply it.
    ConversationTimeline timeline;
    TurnBudget ownBudget{this};
    // Filled from the timeline by getUnreadMessageComponents.
    std::vector<MessageComponent*> unreadMessageComponents;
    // The rows of timeline.rows(), in the same order.
    std::vector<MessageComponent*> messageComponents;
    std::unordered_map<const Message*, MessageComponent*> bubbles;
    bool olderMessagesScheduled = false;
    bool olderByScroll = false;  // a waiting request for older bubbles came from a scroll
    bool olderAgain = false;     // the waiting request is the next slice of one
    bool batchScheduled = false;
    // Set while the pane itself moves the view or changes the list's size.
    bool adjustingView = false;
    // Every row of the list's own not listed here is hidden keeping its room.
    std::vector<QPointer<QWidget>> nearRows;
    bool nearRowsScheduled = false;
    std::vector<QWidget*> retired;
    bool retiringScheduled = false;
    bool scrollDownScheduled = false;
    bool arrivingScheduled = false;
    bool judgingScheduled = false;
    // Rows were added while the pane was not shown.
    bool rowsUnplaced = false;
    QVBoxLayout* sendButtonLayout = nullptr;
    QVBoxLayout* attachButtonLayout = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    MessageListLayout* messagesLayout = nullptr;
    DelimiterComponent* unreadDelimiter = nullptr;
    bool isUnreadDelimiterShown = false;
    DelimiterComponent* incomingFilesDelimiter = nullptr;
    bool isIncomingFilesDelimiterShown = false;
    QPointer<QDialog> friendProfileDialog;
    QPointer<OverlayWidget> friendProfileOverlay;
    QPointer<QDialog> chatPropertiesDialog;
    QPointer<OverlayWidget> chatPropertiesOverlay;
    FriendProfileComponent* friendProfileComponent = nullptr;
    ChatPropertiesComponent* chatPropertiesComponent = nullptr;
    QTimer* typingTimer = nullptr;
    bool isTyping = false;
    // Set while the pane itself changes the input (emptied after a send, a caption put back): no typing notice.
    bool clearingAfterSend = false;
    QString friendName;
    ChatHeaderComponent* chatHeaderComponent = nullptr;
    // Counts avatars set, so a decode begun before a newer one is dropped.
    quint64 avatarRound = 0;
    QScrollArea* scrollArea = nullptr;
    QWidget* messagesWidget = nullptr;
    MyTextEdit* textEdit = nullptr;
    ButtonIcon* sendButton = nullptr;
    ButtonIcon* attachButton = nullptr;
    ButtonIcon* scrollDownButton = nullptr;
    QPointer<MyTextEdit> captionEdit;
    QPointer<QDialog> selectedFilesDialog;
    QVBoxLayout* selectedFilesList = nullptr;
    QStringList selectedFiles;
    QLabel* errorLabel = nullptr;
    QHBoxLayout* errorLabelLayout = nullptr;
    Chat* chat;
    ConversationHost* host;
};
