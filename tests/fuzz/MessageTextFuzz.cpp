// The stored text form of a chat message, read back from the message store.

#include "FuzzSupport.h"
#include "model/Message.h"
#include "model/MessageSerializer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Whatever reads as a message writes a text that reads back to the same message.
void checkMessage(const std::string& text) {
    std::unique_ptr<Message> first(Message::deserialize(text));
    if (!first) return;
    const std::string written = first->serialize();
    std::unique_ptr<Message> second(Message::deserialize(written));
    FUZZ_EXPECT(second != nullptr);
    FUZZ_EXPECT(second->serialize() == written);
    FUZZ_EXPECT(second->text == first->text && second->id == first->id && second->time == first->time);
    FUZZ_EXPECT(second->files.size() == first->files.size());
}

// Fields escaped and joined split back into the same fields, and a history
// joined with the delimiter is cut only between messages.
void checkFields(const std::string& text) {
    const MessageSerializer s;
    const std::vector<std::string> fields = s.split(text);
    std::string joined;
    for (const std::string& f : fields) s.appendField(joined, f);
    FUZZ_EXPECT(s.split(joined) == fields);

    static const std::string kDelimiter = "--8d45f2a1-3c7b-4e9d-a2f6-1b0c9e3d5a7f--";
    const std::string escaped = s.escapeDelimiter(text, kDelimiter);
    FUZZ_EXPECT(escaped.find(kDelimiter) == std::string::npos);
    FUZZ_EXPECT(s.split(escaped) == fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    checkMessage(text);
    checkFields(text);
    return 0;
}
