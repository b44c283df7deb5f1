#pragma once

#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

class WorkPool;

// Unwraps of message keys that run ahead of the handling of their messages.
//
// The delivery thread offers the wrapped key of every message that will need
// one, in the order the messages will be handled; up to `depth` of those
// unwraps run on the work pool at a time. When a message's handling begins it
// claims its unwrap (the oldest offered one, if the wrapped key matches) and
// later takes the result: the unwrapped key, or the unwrap's error.
// While a worker still has it, the delivery thread runs later unwraps that no
// worker has begun. A result is used only when it was made with the private
// key the handler holds by then; otherwise, and for a message nothing was
// offered for, the handler unwraps on its own thread, as without this class.
//
// Everything but the pool's side is for the delivery thread only. A pool task
// holds nothing but its own shared state, so it may outlive this object.
class UnwrapAhead {
public:
    UnwrapAhead(WorkPool& pool, std::size_t depth);
    ~UnwrapAhead();
    UnwrapAhead(const UnwrapAhead&) = delete;
    UnwrapAhead& operator=(const UnwrapAhead&) = delete;

    struct Unwrap;
    // A claimed unwrap; dropping it untaken tells a worker that has not begun to skip it.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        ~Claim();
        const std::string& wrappedKey() const { return wrappedKey_; }

    private:
        friend class UnwrapAhead;
        std::string wrappedKey_;
        std::shared_ptr<Unwrap> unwrap_;  // null while it had not started
    };

    std::size_t depth() const { return depth_; }

    // A message that will be handled after every one offered so far needs
    // wrappedKey unwrapped; `current` is the private key as it is now.
    void offer(std::string wrappedKey, const CryptoPP::InvertibleRSAFunction& current);
    // The handling of a message with this wrapped key begins. Empty when the
    // oldest offered unwrap is not this message's.
    std::optional<Claim> claim(const std::string& wrappedKey, const CryptoPP::InvertibleRSAFunction& current);
    // The claimed key unwrapped with `current`, the private key the handler
    // uses now; a failed unwrap throws std::runtime_error with its text.
    CryptoPP::SecByteBlock take(Claim claim, const CryptoPP::InvertibleRSAFunction& current);

    // Offered and not yet claimed (for tests).
    std::size_t pending() const { return pending_.size(); }

private:
    using Key = std::shared_ptr<const CryptoPP::InvertibleRSAFunction>;

    struct Pending {
        std::string wrappedKey;
        std::shared_ptr<Unwrap> unwrap;  // set once started
    };

    void refreshKey(const CryptoPP::InvertibleRSAFunction& current);
    void startMore();
    bool runOneNotBegun();

    WorkPool& pool_;
    const std::size_t depth_;
    Key key_;                      // a copy of the private key the unwraps start with
    std::deque<Pending> pending_;  // offered, oldest first; the started ones lead
    std::size_t started_ = 0;      // how many at the front have started
};
