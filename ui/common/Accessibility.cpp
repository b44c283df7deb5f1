/*
 * Exposes every widget that is a Pressable to assistive tools as a Button whose press action calls
 * Pressable::press, as a click would. The factory returns null for any other object, so Qt's own
 * interfaces serve those.
 */
#include "ui/common/Pressable.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

class PressableInterface : public QAccessibleWidget {
public:
    explicit PressableInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // The press action is listed first, and only while the widget is enabled.
        if (widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!widget()->isEnabled()) return;
        if (auto* pressable = dynamic_cast<Pressable*>(widget())) pressable->press();
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        return name == pressAction() ? QStringList() : QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* pressableFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (!dynamic_cast<Pressable*>(object)) return nullptr;
    return new PressableInterface(static_cast<QWidget*>(object));
}

}  // namespace

namespace accessibility {

void installFactory() {
    // The static initializer runs once, so the call each painted button's constructor makes
    // registers the factory only the first time.
    static const bool installed = [] {
        QAccessible::installFactory(pressableFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace accessibility
