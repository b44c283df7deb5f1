#include "ui/common/UiHooks.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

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
        // On the heap: a parent that goes while the box runs takes the box with it.
        QPointer<QMessageBox> box = new QMessageBox(icon, title, QString(), buttons, parent);
        // The text may hold a file name or other outside text: never read as markup.
        box->setTextFormat(Qt::PlainText);
        box->setText(text);
        const int answer = box->exec();
        if (!box) return QMessageBox::NoButton;
        delete box.data();
        return static_cast<QMessageBox::StandardButton>(answer);
    };
    h.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return h;
}

Hooks& hooks() {
    static Hooks current = desktopHooks();
    return current;
}

}  // namespace uihooks
