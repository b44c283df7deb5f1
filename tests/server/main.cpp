// vesperin_test_server: the messenger server for local trials and tests.
// Commands on standard input: help, list, announce, update, drop, inject, quit.

#include "TestServer.h"

#include "security/Crypto.h"

#include <asio.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Printed after any command-line error, and with kCommands on --help.
const char kUsage[] =
    "usage: vesperin_test_server [--host ADDRESS] [--port N] [--db PATH] [--publisher-key-out PATH]\n"
    "                            [--server-key PATH] [--publisher-key PATH]\n"
    "                            [--update-file PATH --update-version V [--update-name NAME]]\n"
    "                            [--live-forward-max BYTES] [--receive-buffer BYTES] [--quiet]\n"
    "  --port 0 lets the system pick the port; the chosen one is printed as 'listening on HOST:PORT'.\n"
    "  --receive-buffer sets SO_RCVBUF of accepted sockets, so a client writing to a stopped server stalls soon.\n"
    "  --server-key and --publisher-key read a private key text (Base64 of PKCS #8) instead of\n"
    "  keeping or making one.\n";

const char kCommands[] =
    "commands:\n"
    "  list                              accounts, stored files, updates, connections\n"
    "  announce USER VERSION             offer an update (now, or at the user's next sign-in)\n"
    "  update VERSION PATH [NAME]        serve the file at PATH, signed, as update VERSION\n"
    "  drop USER                         close the user's connections\n"
    "  inject USER ID HEXBODY [files]    write a frame with that id and raw body to the user\n"
    "  quit\n"
    "USER is a login or a login hash.\n";

// Reads the file in binary mode, so the bytes are served exactly as stored; an unreadable path
// throws, which main reports.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Trailing newline and carriage-return characters are stripped before parsing, so a key saved with
// a final line break still loads. The public half is built from the private key's modulus and
// public exponent.
testserver::KeyPair keyFromFile(const std::string& path) {
    std::string text = readWhole(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    testserver::KeyPair pair;
    pair.privateKey = deserializePrivateKey(text);
    pair.publicKey.Initialize(pair.privateKey.GetModulus(), pair.privateKey.GetPublicExponent());
    return pair;
}

// Two hex digits per byte, e.g. "0aff" becomes the bytes 0x0A and 0xFF; an odd count throws, and
// std::stoi throws on a pair with no hex digit.
std::string fromHex(const std::string& hex) {
    if (hex.size() % 2) throw std::invalid_argument("odd number of hex digits");
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Splits on either slash kind and drops a trailing ".exe": "C:\dir\tool.exe" gives "tool". A name
// that is exactly ".exe" is kept, since the length must exceed 4.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

// The final "?" covers a value outside the four listed enumerators.
const char* announceText(testserver::AnnounceResult r) {
    switch (r) {
        case testserver::AnnounceResult::Sent: return "sent";
        case testserver::AnnounceResult::Queued: return "queued for the next sign-in";
        case testserver::AnnounceResult::UnknownUser: return "unknown user";
        case testserver::AnnounceResult::UnknownVersion: return "unknown version (use update first)";
    }
    return "?";
}

// One command line; false on quit.
bool runCommand(testserver::TestServer& server, const std::string& line) {
    // Missing arguments leave their strings empty, which the branches below check. Exceptions from
    // parsing or from the server propagate to the input thread, which prints them and keeps
    // reading.
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) return true;
    if (cmd == "quit" || cmd == "exit") return false;
    if (cmd == "help") {
        std::cout << kCommands;
    } else if (cmd == "list") {
        std::cout << testserver::formatSnapshot(server.snapshot());
    } else if (cmd == "announce") {
        std::string user, version;
        in >> user >> version;
        if (version.empty()) throw std::invalid_argument("announce USER VERSION");
        std::cout << "announce: " << announceText(server.announceUpdate(testserver::TestServer::resolveUser(user), version))
                  << "\n";
    } else if (cmd == "update") {
        std::string version, path, name;
        in >> version >> path >> name;
        if (path.empty()) throw std::invalid_argument("update VERSION PATH [NAME]");
        // Without NAME the update is named after the file's base name, minus any ".exe".
        server.setUpdate(version, name.empty() ? baseName(path) : name, readWhole(path));
        std::cout << "update " << version << " set\n";
    } else if (cmd == "drop") {
        std::string user;
        in >> user;
        std::cout << "closed " << server.dropUser(testserver::TestServer::resolveUser(user)) << " connection(s)\n";
    } else if (cmd == "inject") {
        std::string user, hex, channel;
        uint32_t id = 0;
        in >> user >> id >> hex >> channel;
        const bool ok = server.injectFrame(testserver::TestServer::resolveUser(user), id, fromHex(hex),
                                           channel == "files" ? testserver::Channel::Files : testserver::Channel::Messages);
        std::cout << (ok ? "injected\n" : "no such connection\n");
    } else {
        std::cout << "unknown command; try help\n";
    }
    // Flushed after every command so a reader on a pipe sees the reply at once.
    std::cout.flush();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testserver::ServerOptions options;
    std::string publisherOut, updateFile, updateVersion, updateName;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Consumes the next argument by advancing i, so the loop skips it; an option in last
            // position throws.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--host") options.host = value();
            else if (arg == "--port") {
                // std::stoul throws on a non-number, and "-1" wraps to a value above 65535, which
                // the check below rejects.
                const unsigned long port = std::stoul(value());
                if (port > 65535) throw std::invalid_argument("--port takes 0 to 65535");
                options.port = static_cast<uint16_t>(port);
            }
            else if (arg == "--db") options.dbPath = value();
            else if (arg == "--publisher-key-out") publisherOut = value();
            else if (arg == "--server-key") options.serverKey = keyFromFile(value());
            else if (arg == "--publisher-key") options.publisherKey = keyFromFile(value());
            else if (arg == "--update-file") updateFile = value();
            else if (arg == "--update-version") updateVersion = value();
            else if (arg == "--update-name") updateName = value();
            else if (arg == "--live-forward-max") options.liveForwardMaxBytes = std::stoull(value());
            else if (arg == "--receive-buffer") options.receiveBufferBytes = std::stoi(value());
            else if (arg == "--quiet") options.verbose = false;
            else if (arg == "--help" || arg == "-h") {
                std::cout << kUsage << kCommands;
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + arg);
            }
        }
        // Both or neither: an update file needs a version, and a version needs a file.
        if (updateFile.empty() != updateVersion.empty())
            throw std::invalid_argument("--update-file and --update-version go together");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << kUsage;
        return 2;
    }

    // Ignoring SIGPIPE makes a write to a closed peer socket return an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        testserver::TestServer server(options);
        // The publisher key is written before start() and before "listening on" is printed, so a
        // process waiting for that line finds the file complete.
        if (!publisherOut.empty()) {
            std::ofstream out(publisherOut, std::ios::trunc);
            out << server.publisherPublicKeyText() << "\n";
            // Checked after the write, since the stream state records a failed open or a failed
            // write.
            if (!out) throw std::runtime_error("cannot write " + publisherOut);
        }
        if (!updateFile.empty())
            server.setUpdate(updateVersion, updateName.empty() ? baseName(updateFile) : updateName, readWhole(updateFile));
        // start() returns the bound port, which with --port 0 is the one the system chose.
        const uint16_t port = server.start();
        std::cout << "listening on " << options.host << ":" << port << std::endl;

        // The run ends on "quit" or on a signal; a closed standard input leaves the server serving.
        asio::io_context control;
        // The work guard keeps run() from returning for lack of pending work; only stop() ends it.
        auto work = asio::make_work_guard(control);
        asio::signal_set stopSignals(control, SIGINT, SIGTERM);
        // An error code, such as a cancelled wait, does not stop the loop.
        stopSignals.async_wait([&control](const std::error_code& ec, int) {
            if (!ec) control.stop();
        });
        // Each input line is run as one command. A command error is printed and reading continues;
        // quit or exit stops the control loop.
        std::thread input([&server, &control] {
            std::string line;
            while (std::getline(std::cin, line)) {
                bool more = true;
                try {
                    more = runCommand(server, line);
                } catch (const std::exception& e) {
                    std::cout << "error: " << e.what() << std::endl;
                }
                if (!more) return control.stop();
            }
        });
        input.detach();  // it may stay blocked on standard input; the process ends below
        // Blocks until SIGINT, SIGTERM or a quit command calls stop().
        control.run();
        server.stop();
        std::cout << "stopped" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "vesperin_test_server: " << e.what() << std::endl;
        // std::_Exit ends the process without waiting for the detached input thread, which may
        // still be blocked reading standard input.
        std::_Exit(1);
    }
    std::cout.flush();
    // std::_Exit does not flush streams, hence the explicit flush before it.
    std::_Exit(0);
}
