/*
 * Shared gtest fixture that starts a TestServer with fixed keys inside a temporary directory,
 * makes scripted users that connect to its port, and polls the server's snapshot until its state
 * matches a predicate. startServer must run before user or registered, because both read port.
 * registered returns only once the server shows the account's files connection attached, its
 * public key stored and its login recorded, so a test can send right away. account takes a fresh
 * snapshot on every call.
 */
#pragma once

#include "TempDir.h"
#include "TestKeys.h"
#include "TestPeer.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace servertest {

using testpeer::Frame;
using testpeer::FileStream;
using testpeer::ScriptedUser;
using testpeer::lines;

// Server key = test key 2; users take keys 0, 1 and the 2048-bit one; publisher = the 2048-bit key.
inline testserver::ServerOptions testOptions() {
    testserver::ServerOptions o;
    o.serverKey = testserver::KeyPair{testutil::testKey(2).privateKey, testutil::testKey(2).publicKey};
    o.publisherKey = testserver::KeyPair{testutil::testKey(testutil::kKey2048).privateKey,
                                         testutil::testKey(testutil::kKey2048).publicKey};
    o.verbose = false;
    return o;
}

class ServerTest : public testutil::TempDirTest {
protected:
    void SetUp() override { startServer(testOptions()); }

    // Subclasses that need other options override SetUp and call this in place of the default; the
    // port returned by start() is what every later user connects to.
    void startServer(testserver::ServerOptions options) {
        server = std::make_unique<testserver::TestServer>(std::move(options));
        port = server->start();
    }

    std::unique_ptr<ScriptedUser> user(const std::string& login, int keyIndex) {
        return std::make_unique<ScriptedUser>(port, login, keyIndex);
    }

    std::unique_ptr<ScriptedUser> registered(const std::string& login, int keyIndex) {
        auto u = user(login, keyIndex);
        u->registerAccount();
        // Its 19 and 17 are handled and its files connection is attached.
        waitFor([&] {
            const auto a = account(u->hash);
            return a.filesOnline && a.hasPublicKey && a.login == u->login;
        });
        return u;
    }

    testserver::AccountView account(const std::string& hash) {
        for (const auto& a : server->snapshot().accounts)
            if (a.loginHash == hash) return a;
        // An unknown or removed hash yields a default-constructed AccountView; tests read its
        // empty loginHash as proof that an account is gone.
        return {};
    }

    // Polls the server's state; the bound is only there so a fault cannot hang the run.
    void waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            // A fatal assertion here returns from waitFor only, so the calling test goes on after
            // a timeout with the failure already recorded.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "server state never came about";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<testserver::TestServer> server;
    uint16_t port = 0;
};

}  // namespace servertest
