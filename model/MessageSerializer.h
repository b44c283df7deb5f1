#pragma once

// The stored text form of a Message: fields, each ended by "|"; inside a field
// "|" and "\" get a "\" in front. Stateless: callers make one where they need it.

#include <string>
#include <vector>

class MessageSerializer {
public:
    // The field with "\" put before every "|" and every "\".
    std::string escape(const std::string& field) const;

    // Appends the escaped field and its "|".
    void appendField(std::string& out, const std::string& field) const;

    // The unescaped fields of a message text, in one pass. A last field without
    // its "|" is kept when it is not empty.
    std::vector<std::string> split(const std::string& text) const;

    // A message text in which every occurrence of delimiter has one of its
    // characters escaped, so that a history joined with delimiter is cut only
    // between messages. The reader unescapes any "\" + byte, so the text reads
    // back unchanged. A delimiter shorter than 2 bytes or holding "|" or "\"
    // leaves the text as it is.
    std::string escapeDelimiter(const std::string& text, const std::string& delimiter) const;
};
