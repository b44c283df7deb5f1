#pragma once

#include "ui/common/Pressable.h"
#include "ui/common/Theme.h"

#include <QColor>
#include <QIcon>
#include <QWidget>

class QPropertyAnimation;

// The sun and moon switch that flips the colour theme: each press flips its
// checked state and its own theme and slides the knob across.
class ToggleSwitch : public QWidget, public Pressable {
    Q_OBJECT
    Q_PROPERTY(int indicatorX READ indicatorX WRITE setIndicatorX NOTIFY indicatorXChanged)

public:
    ToggleSwitch(QWidget* parent, Theme theme);

    int indicatorX() const { return indicatorX_; }
    void setIndicatorX(int x);
    void setTheme(Theme theme);

    bool isChecked() const { return checked; }

    // Flips the switch, as a left press does.
    void press() override;

signals:
    void toggled(bool checked);
    void indicatorXChanged(int newValue);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTrackColour();

    QIcon sun;
    QIcon moon;
    bool checked = false;
    QPropertyAnimation* animation;
    int indicatorX_ = 5;
    QColor trackColour;
    int theme;
};
