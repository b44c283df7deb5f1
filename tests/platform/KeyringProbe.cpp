// Runs the secret store against whatever keyring the session bus offers, for
// the keyring test, which starts it inside a private bus session.
//   keyring_probe seal <secret> <out file>   seals and writes the sealed text
//   keyring_probe unseal <in file>           prints the unsealed secret
// Exit status 0 on success, 1 when the store fails, 2 on bad use.
#include "platform/SecretStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// GLib's D-Bus worker thread (under the keychain library, not built with
// ThreadSanitizer) hands messages over in ways the sanitizer cannot see.
// Only a ThreadSanitizer build asks for this; elsewhere it is unused.
extern "C" const char* __tsan_default_suppressions() { return "race:libgio-2.0.so\nrace:libglib-2.0.so\n"; }

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the keyring jobs need one
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seal" && argc == 4) {
        const auto sealed = SecretStore::seal(argv[2]);
        if (!sealed) return 1;
        std::ofstream(argv[3]) << *sealed;
        return 0;
    }
    if (mode == "unseal" && argc == 3) {
        std::ifstream in(argv[2]);
        std::stringstream text;
        text << in.rdbuf();
        const auto plain = SecretStore::unseal(text.str());
        if (!plain) return 1;
        std::cout << *plain << std::flush;
        return 0;
    }
    std::fprintf(stderr, "usage: keyring_probe seal <secret> <file> | unseal <file>\n");
    return 2;
}
