#pragma once

#include "ui/conversation/ComposerText.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class Message;

// What the chat screen does for the messages that reached it in one queued call
// of the bridge, worked out from a snapshot of the chats they concern. The
// bridge takes the snapshot under the client's lock and carries out the steps
// in order; messages are only keys here, never read (but by previewOf).
//
// Invariants of planArrivals(scene, previewOf):
// - An arrival goes to the first candidate with its hash, and only if that
//   candidate still has the message in its history; other arrivals are dropped.
// - Each candidate has at most one entry, none when no arrival was kept for it.
// - An entry's messages are its kept arrivals in the order reported (a message
//   reported twice is there twice); preview is previewOf(*messages.back()).
// - Entries are ordered by where the last of their messages was last reported,
//   so the chat with the latest message is carried out last and ends on top.
// - popUp exactly when the chat's layout index is not 0 at its turn, counting
//   that each earlier entry moved its chat to the top as
//   shiftLayoutIndexesForMoveToTop does (the others above it move down by one).
// - unreadDot exactly when the chat is not the open one.
// - addToPane keeps the order of messages and leaves out those the pane
//   holds; it is empty without a pane.
// - scrollDown only for the open chat, with a pane, when addToPane holds a
//   message that is not mine and the open pane was near its end.
namespace arrivalplan {

struct Arrival {
    std::string loginHash;
    Message* message = nullptr;
};

// A chat entry some arrival may be for.
struct Candidate {
    std::string loginHash;  // of its chat's friend's login
    std::string login;
    int layoutIndex = 0;
    // Its chat is among the client's chats: another chat's move to the top shifts it.
    bool listed = true;
    // Of the messages reported under its hash, those still in its chat's history, and which of them are mine.
    std::unordered_set<const Message*> inHistory;
    std::unordered_set<const Message*> mine;
    bool hasPane = false;
    std::unordered_set<const Message*> heldByPane;  // of inHistory
};

struct Scene {
    std::vector<Arrival> arrivals;      // in the order reported
    std::vector<Candidate> candidates;  // in the list's order of entries
    std::string openLogin;              // empty when no chat is open
    bool openNearEnd = false;           // the open pane's view was at its end
};

// One chat's part, carried out as: one showNotification per message; with popUp,
// popUpComponent and shiftLayoutIndexesForMoveToTop; layout index 0;
// setLastMessage(preview); with unreadDot, the dot; addMessage for each of
// addToPane; with scrollDown, moveSliderDown.
struct ChatSteps {
    std::size_t candidate = 0;  // index into Scene::candidates
    std::vector<Message*> messages;
    bool popUp = false;
    QString preview;
    bool unreadDot = false;
    std::vector<Message*> addToPane;
    bool scrollDown = false;
};

using Plan = std::vector<ChatSteps>;

// previewOf reads the newest message of each chat; the rest is worked out from the scene alone.
Plan plan(const Scene& scene, const std::function<QString(const Message&)>& previewOf = preview::ofArrival);

}  // namespace arrivalplan
