#include "ui/common/UiHooks.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace uihooks {

Hooks desktopHooks() {
    Hooks h;
    h.getOpenFileNames = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    };
    h.getOpenFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    h.messageBox = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      QMessageBox::StandardButtons buttons) {
        QMessageBox box(icon, title, QString(), buttons, parent);
        // The text may hold a file name or other outside text: never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    h.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return h;
}

Hooks& hooks() {
    static Hooks current = desktopHooks();
    return current;
}

}  // namespace uihooks
