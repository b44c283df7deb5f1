#pragma once

#include "ui/common/Pressable.h"
#include "ui/common/Theme.h"

#include <QIcon>
#include <QSize>
#include <QWidget>

// A flat icon button with a normal and a hover icon for each theme, and an
// optional override pair that wins until the next setTheme.
class ButtonIcon : public QWidget, public Pressable {
    Q_OBJECT

public:
    ButtonIcon(QWidget* parent, int width, int height);

    void setDarkIcons(const QIcon& normal, const QIcon& hover);
    void setLightIcons(const QIcon& normal, const QIcon& hover);
    void setOverrideIcons(const QIcon& normal, const QIcon& hover);
    void setTheme(Theme theme);
    void setIconSize(const QSize& size);
    void updateCurrentIcon();

    const QIcon& currentIcon() const { return current; }
    QSize iconSize() const { return iconSize_; }

    // Emits clicked, as a left click inside does.
    void press() override;

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon lightNormal, darkNormal, lightHover, darkHover;
    QIcon current;
    QIcon overrideNormal, overrideHover;
    QSize iconSize_{32, 32};
    Theme theme = Theme::DARK;
    bool hovered = false;
    bool override_ = false;
};
