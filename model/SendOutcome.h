#pragma once

// How the send of an own message stands, kept in the Message itself: it holds
// whether or not a bubble shows the message, is stored with it, and a bubble
// built later shows it. Callers hold the client lock.
//
// Invariants for an own message with files:
//  - a file is done when neither isLoading ("under way") nor isNeedToResend
//    ("to resend") is set; a file being sent again has both set;
//  - isSending: the message was handed to the transport and has not failed since;
//  - needsRetry: a send failed and files are left to resend; "Send again" is
//    offered exactly while needsRetry is set and isSending is not;
//  - once every file is done, neither flag is set.
// Progress below 100 % changes nothing: a file is under way from the moment it
// is queued, so reports that reach the model late or twice cannot undo an end.

#include "model/Message.h"

#include <string>

namespace sendOutcome {

// A transfer report for one file of the message; true when the message holds the file.
bool noteProgress(Message& message, const std::string& fileId, int percent);

// A send failed: every file not yet done is to be sent again.
void noteFailed(Message& message);

// "Send again" was pressed: the files to resend are under way again; with
// none marked (a message stored without marks), every file is.
void noteResending(Message& message);

// Whether the message offers "Send again".
bool offersResend(const Message& message);

// The stored "under way" mark of a file, read back as "to resend".
bool storedResendMark(const fileWrapper& file);

}  // namespace sendOutcome
