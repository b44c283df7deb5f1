#include "client/UnwrapAhead.h"

#include "model/WorkPool.h"
#include "security/Crypto.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

bool sameKey(const CryptoPP::InvertibleRSAFunction& a, const CryptoPP::InvertibleRSAFunction& b) {
    return a.GetModulus() == b.GetModulus() && a.GetPrivateExponent() == b.GetPrivateExponent();
}

}  // namespace

// One unwrap, run by whichever thread gets to it first: a pool worker, or the
// handler that needs it before any worker has started it.
struct UnwrapAhead::Unwrap {
    Unwrap(std::string wrapped, Key usedKey)
        : wrappedKey(std::move(wrapped)), key(std::move(usedKey)), result(done.get_future()) {}

    void run() noexcept {
        if (taken.exchange(true)) return;
        done.set_value(outcomeOf([this] { return rsaDecrypt(*key, wrappedKey); }));
    }
    // Nobody needs the result any more: a worker that has not begun skips it.
    void cancel() noexcept { taken.store(true); }

    const std::string wrappedKey;
    const Key key;
    std::atomic<bool> taken{false};
    std::promise<Outcome<CryptoPP::SecByteBlock>> done;
    std::future<Outcome<CryptoPP::SecByteBlock>> result;
};

UnwrapAhead::UnwrapAhead(WorkPool& pool, std::size_t depth) : pool_(pool), depth_(depth) {}

UnwrapAhead::~UnwrapAhead() {
    for (Pending& p : pending_)
        if (p.unwrap) p.unwrap->cancel();
}

UnwrapAhead::Claim::Claim(Claim&& other) noexcept
    : wrappedKey_(std::move(other.wrappedKey_)), unwrap_(std::move(other.unwrap_)) {}

UnwrapAhead::Claim& UnwrapAhead::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        if (unwrap_) unwrap_->cancel();
        wrappedKey_ = std::move(other.wrappedKey_);
        unwrap_ = std::move(other.unwrap_);
    }
    return *this;
}

UnwrapAhead::Claim::~Claim() {
    if (unwrap_) unwrap_->cancel();
}

CryptoPP::SecByteBlock UnwrapAhead::take(Claim claim, const CryptoPP::InvertibleRSAFunction& current) {
    const std::shared_ptr<Unwrap> unwrap = std::move(claim.unwrap_);
    if (!unwrap || !sameKey(*unwrap->key, current)) {
        if (unwrap) unwrap->cancel();
        return rsaDecrypt(current, claim.wrappedKey_);
    }
    unwrap->run();  // nothing when a worker has it already
    // Rather than wait for that worker, help with what none has begun.
    while (unwrap->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (!runOneNotBegun()) break;
    Outcome<CryptoPP::SecByteBlock> outcome = unwrap->result.get();
    if (!outcome.error.empty()) throw std::runtime_error(outcome.error);
    return std::move(outcome.value);
}

bool UnwrapAhead::runOneNotBegun() {
    for (std::size_t i = 0; i < started_; ++i) {
        Unwrap& next = *pending_[i].unwrap;
        if (next.taken.load()) continue;
        next.run();
        return true;
    }
    return false;
}

void UnwrapAhead::refreshKey(const CryptoPP::InvertibleRSAFunction& current) {
    if (key_ && sameKey(*key_, current)) return;
    // A new key (the profile's, a fresh pair): what ran with the old one is of no use.
    for (std::size_t i = 0; i < started_; ++i) {
        pending_[i].unwrap->cancel();
        pending_[i].unwrap.reset();
    }
    started_ = 0;
    key_ = current.GetModulus().IsZero() ? nullptr
                                         : std::make_shared<const CryptoPP::InvertibleRSAFunction>(current);
}

void UnwrapAhead::startMore() {
    if (!key_) return;
    while (started_ < std::min(depth_, pending_.size())) {
        Pending& next = pending_[started_];
        next.unwrap = std::make_shared<Unwrap>(next.wrappedKey, key_);
        pool_.submit([unwrap = next.unwrap] { unwrap->run(); });
        ++started_;
    }
}

void UnwrapAhead::offer(std::string wrappedKey, const CryptoPP::InvertibleRSAFunction& current) {
    if (depth_ == 0) return;
    refreshKey(current);
    pending_.push_back(Pending{std::move(wrappedKey), nullptr});
    startMore();
}

std::optional<UnwrapAhead::Claim> UnwrapAhead::claim(const std::string& wrappedKey,
                                                     const CryptoPP::InvertibleRSAFunction& current) {
    // Offers come in handling order, so this message's offer is the oldest one;
    // the short search only keeps an offer that was never claimed from blocking
    // every later one.
    const std::size_t limit = std::min(pending_.size(), std::max<std::size_t>(depth_, 1));
    std::size_t at = 0;
    while (at < limit && pending_[at].wrappedKey != wrappedKey) ++at;
    if (at == limit) return std::nullopt;

    refreshKey(current);
    auto popFront = [this] {
        Pending front = std::move(pending_.front());
        pending_.pop_front();
        if (front.unwrap) --started_;
        return front;
    };
    for (std::size_t i = 0; i < at; ++i) {
        Pending skipped = popFront();
        if (skipped.unwrap) skipped.unwrap->cancel();
    }
    Pending mine = popFront();
    Claim claimed;
    claimed.wrappedKey_ = std::move(mine.wrappedKey);
    claimed.unwrap_ = std::move(mine.unwrap);
    startMore();
    return claimed;
}
