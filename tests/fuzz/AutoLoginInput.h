#pragma once

// How the auto_login target reads one input as a data folder of profile files;
// the seed generator writes its seeds with the same table.
//
//   input   := head file*
//   head    := byte: bit 0 the sealing key is there, bits 1-2 the own profile's name (OwnName)
//   file    := kind name body
//   name    := byte: below kNameCount a name of fileName(), else a made-up stem of the
//              next byte's length (1..16) in the next bytes, with the name byte's suffix
//   body    := Template: template, damage length (one byte, 0: none), 2-byte offset, bytes
//              Raw:      2-byte length, bytes
//              Crafted:  password, login, theme (one byte each), text (one-byte length, bytes),
//                        2-byte count of 16 spaces after the object
//              Directory, Pipe: nothing
//              Link:     byte: below kLinkOutsideCount a target of linkOutside(), else an
//                        earlier file of the input
//              Huge:     the Template body; the file is then made sparse up to kHugeSize
//   numbers are big-endian.

#include "security/AesCrypto.h"

#include <cstdint>
#include <string>

namespace fuzz::autologin {

enum Kind : std::uint8_t { kTemplate, kRaw, kCrafted, kDirectory, kPipe, kLink, kHuge, kKindCount };

// Profiles the program's own writer made at start (see AutoLoginFuzz.cpp).
enum Template : std::uint8_t {
    kOn,         // alice's, the password hash sealed under the key of the run
    kOff,        // bob's, saved while alice's asked for auto-login: no password hash
    kPlainHash,  // alice's with an unsealed password hash and the light theme
    kTemplateCount
};

enum OwnName : std::uint8_t { kOwnAlice, kOwnBob, kOwnNobody, kOwnEmpty };

// The choices of a crafted profile's three keys.
enum Password : std::uint8_t {
    kPwAbsent, kPwEmpty, kPwUpperHex, kPwLowerHex, kPwSealed, kPwText, kPwNumber, kPwNull, kPasswordCount
};
enum Login : std::uint8_t {
    kLoginAbsent, kLoginAlice, kLoginLowerHex, kLoginText, kLoginEscape, kLoginNumber, kLoginShort, kLoginCount
};
enum Theme : std::uint8_t { kThemeAbsent, kThemeTrue, kThemeFalse, kThemeText, kThemeBool, kThemeCount };

inline constexpr std::uint64_t kHugeSize = std::uint64_t{4} << 30;
inline constexpr int kMaxFiles = 8;
inline constexpr int kNameCount = 20;
inline constexpr int kLinkOutsideCount = 5;

inline std::string aliceHash() { return sha256Hex("alice"); }
inline std::string bobHash() { return sha256Hex("bob"); }

inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Names a data folder may hold: the program's own, names that differ only in
// case, that the scan must pass over, and odd ones.
inline std::string fileName(int index) {
    switch (index) {
    case 0: return aliceHash() + ".json";
    case 1: return bobHash() + ".json";
    case 2: return lower(aliceHash()) + ".json";
    case 3: return aliceHash() + ".JSON";
    case 4: return "a.json";
    case 5: return "A.json";
    case 6: return "b.Json";
    case 7: return "\xc3\x9cnic\xc3\xb6" "de.json";
    case 8: return "with space.json";
    case 9: return "new\nline.json";
    case 10: return ".hidden.json";
    case 11: return ".json";
    case 12: return "x.json.bak";
    case 13: return aliceHash() + ".json.pending.new";
    case 14: return "notes.txt";
    case 15: return "json";
    case 16: return std::string(245, 'n') + ".json";
    case 17: return "\xe6\x97\xa5\xe6\x9c\xac.json";
    case 18: return "-dash.json";
    default: return "_under.json";
    }
}

// The suffix of a made-up name, by the name byte.
inline std::string madeUpSuffix(std::uint8_t nameByte) {
    switch (nameByte % 4) {
    case 0: return ".json";
    case 1: return ".JSON";
    case 2: return ".jsonx";
    default: return "";
    }
}

// Symbolic link targets outside the folder's files.
inline std::string linkOutside(int index) {
    switch (index) {
    case 0: return "/dev/zero";
    case 1: return "/dev/null";
    case 2: return "missing.json";
    case 3: return ".";
    default: return aliceHash() + ".json";  // the own profile, there or not
    }
}

}  // namespace fuzz::autologin
