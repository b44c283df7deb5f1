#pragma once

#include <QElapsedTimer>

#include <cstddef>

class QObject;

// How much building a slice may still do. Bubbles are built between frames, so
// what a turn of the event loop may spend is bounded; tests count bubbles instead
// of time so that the same input always builds the same slices.
class BuildBudget {
public:
    virtual ~BuildBudget() = default;
    // Whether another bubble may be built now.
    virtual bool left() = 0;
    // One was built.
    virtual void spend() {}
};

// A number of bubbles per turn; the turn ends when nextTurn is called.
class CountBudget final : public BuildBudget {
public:
    explicit CountBudget(std::size_t perTurn) : perTurn_(perTurn) {}
    bool left() override { return used_ < perTurn_; }
    void spend() override { ++used_; }
    void nextTurn() { used_ = 0; }

private:
    std::size_t perTurn_;
    std::size_t used_ = 0;
};

// Milliseconds per turn of the event loop. The first ask opens a turn, which
// ends when the loop next runs posted calls. The chat screen owns one for all
// its panes, so a burst spread over many chats shares it.
class TurnBudget final : public BuildBudget {
public:
    static constexpr qint64 kSliceMs = 8;
    // context: posted calls go to it; the budget must not outlive it.
    explicit TurnBudget(QObject* context) : context_(context) {}
    bool left() override;

private:
    QObject* context_;
    QElapsedTimer clock_;
    bool open_ = false;
};

// Milliseconds from its making: one slice of older bubbles.
class SliceBudget final : public BuildBudget {
public:
    explicit SliceBudget(qint64 ms) : ms_(ms) { clock_.start(); }
    bool left() override { return clock_.elapsed() < ms_; }

private:
    qint64 ms_;
    QElapsedTimer clock_;
};
