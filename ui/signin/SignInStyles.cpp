/*
 * Holds what both sign-in forms share. FormSheets::make fills dark and light style sheets for
 * normal edits, error edits and buttons. formBackground and paintForm give the translucent rounded
 * panel each form paints, and makeEdit and the two row builders lay out the inputs. isValidLogin,
 * isStrongPassword and trimSpaces are the checks the forms run before sending.
 */
#include "ui/signin/SignInStyles.h"

#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QWidget>

namespace signin {

// Kept as the accepted set has always been: ")-+" is a range, so a hyphen cannot be typed.
const char* const kRegistrationCharsPattern = R"re(^[a-zA-Z0-9_!@#$%^&*()-+=;:'",.<>?/\\|`~\[\]{} ]*$)re";

// Built once per form at construction; the getters in the header choose light or dark through
// isLightTheme.
FormSheets FormSheets::make() {
    FormSheets s;
    s.editDark =
        "QLineEdit { background-color: #333; color: white; border: none; border-radius: 5px; padding: 5px; }"
        "QLineEdit:focus { border: 2px solid #888; }";
    s.editLight =
        "QLineEdit { background-color: #ffffff; color: black; border: none; border-radius: 5px; padding: "
        "5px; }"
        "QLineEdit:focus { border: 2px solid rgb(237, 237, 237); }";
    s.editErrorDark =
        "QLineEdit { background-color: #333; color: white; border: 2px solid rgb(255, 66, 66); "
        "border-radius: 5px; "
        "padding: 5px; }"
        "QLineEdit:focus, QLineEdit:hover { border: 2px solid rgb(255, 66, 66); }";
    // The light error sheet also tints the field while it has focus; the dark one keeps its
    // background.
    s.editErrorLight =
        "QLineEdit { background-color: #ffffff; color: black; border: 2px solid #ff4444; border-radius: 5px; "
        "padding: 5px; }"
        "QLineEdit:hover { border: 2px solid #ff4444; }"
        "QLineEdit:focus { border: 2px solid #ff4444; background-color: #fff8f8; }";
    s.buttonDark =
        "QPushButton { background-color: rgb(21, 119, 232); color: white; border: none; border-radius: 5px; "
        "padding: 5px 10px; }"
        "QPushButton:hover, QPushButton:pressed { background-color: rgb(26, 133, 255); }"
        "QPushButton:disabled { background-color: rgb(100, 100, 100); color: rgb(180, 180, 180); }";
    s.buttonLight =
        "QPushButton { background-color: rgb(26, 133, 255); color: white; border: none; border-radius: 5px; "
        "padding: 5px 10px; }"
        "QPushButton:hover, QPushButton:pressed { background-color: rgb(21, 119, 232); }"
        "QPushButton:disabled { background-color: rgb(200, 200, 200); color: rgb(100, 100, 100); }";
    return s;
}

QColor formBackground(Theme t) {
    // Both panels have alpha 200, so whatever is behind the form shows through.
    return isLightTheme(t) ? QColor(204, 204, 204, 200) : QColor(30, 30, 30, 200);
}

void paintForm(QWidget& form, const QColor& background) {
    QPainter painter(&form);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // Fills the whole rect with 10 px corners and no outline; the forms call it before
    // QWidget::paintEvent.
    painter.drawRoundedRect(form.rect(), 10, 10);
}

QLineEdit* makeEdit(QWidget* parent, const QString& placeholder, bool hidden) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setMaximumSize(500, 40);
    if (hidden) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

bool isValidLogin(const QString& login) {
    // Static, so it is compiled once. It accepts four to twenty letters, digits or underscores and
    // nothing else: "ab_1" passes, "abc" and "a-bcd" fail.
    static const QRegularExpression rule("^[a-zA-Z0-9_]{4,20}$");
    return rule.match(login).hasMatch();
}

bool isStrongPassword(const QString& password) {
    // Three lookaheads ask for at least one lowercase letter, one uppercase letter and one digit
    // anywhere, with no length bound: "aB3" passes, "abc3" fails. Registration adds its own
    // 8-character minimum.
    static const QRegularExpression rule(R"(^(?=.*[a-z])(?=.*[A-Z])(?=.*\d).+$)");
    return rule.match(password).hasMatch();
}

// Only the space character is stripped, and tabs are kept: "  Bo  " becomes "Bo", and a string of
// spaces alone becomes empty.
QString trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ') ++begin;
    while (end > begin && text.at(end - 1) == u' ') --end;
    return text.mid(begin, end - begin);
}

}  // namespace signin

#include <QBoxLayout>
#include <QLabel>

namespace signin {

QHBoxLayout* addRow(QBoxLayout* form, QWidget* widget) {
    auto* row = new QHBoxLayout();
    row->addSpacing(25);
    row->addWidget(widget);
    row->addSpacing(25);
    form->addLayout(row);
    return row;
}

QLabel* addErrorRow(QBoxLayout* form, QWidget* parent) {
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(parent);
    // The object name lets the label be found with findChild.
    label->setObjectName("errorLabel");
    label->setStyleSheet("QLabel { color: rgb(252, 81, 81); background: transparent; }");
    // Fixed at 30 px high with word wrap; the stretch of 1 below lets it take the row's width
    // between the 25 px margins.
    label->setFixedHeight(30);
    label->setWordWrap(true);
    label->hide();
    // Left-aligned text over the width of the edits, so the longer messages wrap instead of being cut.
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addSpacing(25);
    row->addWidget(label, 1);
    row->addSpacing(25);
    form->addLayout(row);
    return label;
}

}  // namespace signin
