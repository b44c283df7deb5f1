#pragma once

#include <QScrollArea>

class QEvent;
class QWheelEvent;

// A see-through scroll area that asks for the whole size of what it holds and
// scrolls only when the screen has less: a crop editor in it keeps its sizes
// on a screen big enough and stays reachable on a small one.
class FitScrollArea : public QScrollArea {
public:
    explicit FitScrollArea(QWidget* parent = nullptr);

    // While set, the mouse wheel goes to the parent (which resizes the crop
    // circle with it) instead of scrolling.
    void setPassWheel(bool pass) { passWheel_ = pass; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool passWheel_ = false;
};
