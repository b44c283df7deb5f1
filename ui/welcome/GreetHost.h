#pragma once

// What the welcome screen asks of the window that shows it.
class GreetHost {
public:
    virtual ~GreetHost() = default;
    // Replaces the welcome screen by the chat screen.
    virtual void setupChatsWidget() = 0;
};
