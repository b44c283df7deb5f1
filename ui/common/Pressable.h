#pragma once

// A painted widget that a click activates. Assistive tools reach the same
// through the press action of its accessible interface (ui/common/Accessibility).
class Pressable {
public:
    virtual ~Pressable() = default;
    // Does what a left click does.
    virtual void press() = 0;
};

namespace accessibility {

// Makes Qt answer every Pressable widget with a button interface whose press
// action calls press(). Idempotent; the Pressable widgets call it when built.
void installFactory();

}  // namespace accessibility
