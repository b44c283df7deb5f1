#pragma once

#include "ui/common/Theme.h"

#include <QColor>
#include <QString>

class QLineEdit;
class QWidget;

// What the two sign-in forms share: their style sheets, their painted panel
// and their input rules.
namespace signin {

struct FormSheets {
    QString editDark, editLight, editErrorDark, editErrorLight, buttonDark, buttonLight;

    static FormSheets make();
    const QString& edit(Theme t) const { return isLightTheme(t) ? editLight : editDark; }
    const QString& editError(Theme t) const { return isLightTheme(t) ? editErrorLight : editErrorDark; }
    const QString& button(Theme t) const { return isLightTheme(t) ? buttonLight : buttonDark; }
};

// Before the window hands its theme over, a form draws itself dark.
inline Theme themeOf(const Theme* theme) {
    return theme != nullptr ? *theme : Theme::DARK;
}

QColor formBackground(Theme t);
void paintForm(QWidget& form, const QColor& background);

QLineEdit* makeEdit(QWidget* parent, const QString& placeholder, bool hidden);

bool isValidLogin(const QString& login);
bool isStrongPassword(const QString& password);
// Trims the space character only, as typed text is trimmed everywhere.
QString trimSpaces(const QString& text);

// The character set the registration form's login and password edits accept.
extern const char* const kRegistrationCharsPattern;

}  // namespace signin

class QBoxLayout;
class QHBoxLayout;
class QLabel;

namespace signin {

// An input row: 25 px, the widget, 25 px.
QHBoxLayout* addRow(QBoxLayout* form, QWidget* widget);
// The left-aligned error row; the label starts hidden.
QLabel* addErrorRow(QBoxLayout* form, QWidget* parent);

}  // namespace signin
