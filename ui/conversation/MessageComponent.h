#pragma once

#include "model/Message.h"
#include "net/File.h"
#include "ui/common/Theme.h"

#include <QString>
#include <QWidget>

#include <functional>

class Client;
class FilesComponent;
class InnerComponent;
class MessagingAreaComponent;
class QHBoxLayout;
class QPushButton;

// One row of a conversation: the bubble of a text message or the files body,
// right-aligned for own messages, with a retry button after a failed send.
// The client bridge reaches its slots by name.
class MessageComponent : public QWidget {
    Q_OBJECT

public:
    MessageComponent(QWidget* parent, MessagingAreaComponent* messagingArea, Message* message, Theme theme);
    ~MessageComponent() override;

    void setTheme(Theme t);
    const QString& getMessageId() const { return messageId; }
    Message* getMessage() const { return message; }
    bool getIsMine() const { return isMine; }
    bool getIsRead() const { return isRead; }
    bool hasRetryButton() const { return retryButton != nullptr; }
    QPushButton* getRetryButton() const { return retryButton; }
    InnerComponent* getInnerComponent() const { return innerComponent; }
    FilesComponent* getFilesComponent() const { return filesComponent; }

public slots:
    void setRetry();
    void requestedFileUnLoadedError(const fileWrapper& fileWrapper);
    void onSendMeFile(const fileWrapper& fileWrapper);
    void requestedFileLoaded(const fileWrapper& fileWrapper);
    void setIsRead(bool isRead);
    void setProgress(const net::File& file, int percent);

private:
    void onRetryButtonClicked();
    Client* client() const;
    // Shows what the message holds: "Send again" when it offers it, files under way otherwise.
    void showSendState();
    void clearRetry();
    std::function<QString()> wholeText() const;

    Message* message;
    Theme theme;
    QString messageId;
    bool isMine;
    bool isRead;
    QWidget* retryWidget = nullptr;
    QPushButton* retryButton = nullptr;
    QHBoxLayout* layout;
    InnerComponent* innerComponent = nullptr;
    FilesComponent* filesComponent = nullptr;
    MessagingAreaComponent* messagingArea;
    bool isTextMessage;
};
