// Text cut to its box: the one-line label that ends in "…" and keeps the
// whole text, and the two-line wrap of the search cards.

#include "ui/common/PlainText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QWidget>

namespace {

using plaintext::ElidedLabel;

const QString kName = QStringLiteral("Galactic Silence (Connection Lost)");

TEST(ElidedLabelTest, ShowsWhatFitsAndKeepsTheWholeText) {
    struct Row {
        const char* name;
        int width;  // -1: the label's own size hint
        bool cut;
    };
    const std::vector<Row> rows = {
        {"as wide as it asks", -1, false}, {"wider", 1000, false}, {"half", 0, true}, {"very narrow", 60, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget host;
        auto* label = new ElidedLabel(kName, &host);
        label->setStyleSheet("QLabel { font-size: 14px; font-weight: 600; padding: 10px 16px; }");
        host.show();
        const int width = row.width < 0 ? label->sizeHint().width() : row.width == 0 ? label->sizeHint().width() / 2
                                                                                     : row.width;
        label->resize(width, label->sizeHint().height());
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_EQ(label->fullText(), kName);
        EXPECT_EQ(label->accessibleName(), kName);
        EXPECT_EQ(label->isElided(), row.cut);
        if (row.cut) {
            EXPECT_TRUE(label->text().endsWith(u'\u2026')) << label->text().toStdString();
            EXPECT_TRUE(kName.startsWith(label->text().chopped(1)));
            EXPECT_FALSE(label->toolTip().isEmpty());
        } else {
            EXPECT_EQ(label->text(), kName);
            EXPECT_TRUE(label->toolTip().isEmpty());
        }
    }
}

TEST(ElidedLabelTest, FitsAgainWhenResizedAndAsksForLittle) {
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* label = new ElidedLabel(kName, &host);
    layout->addWidget(label);
    host.show();
    host.resize(60, 40);
    QApplication::processEvents();
    EXPECT_TRUE(label->isElided());
    host.resize(1000, 40);
    QApplication::processEvents();
    EXPECT_FALSE(label->isElided());
    EXPECT_EQ(label->text(), kName);
    // A long text never makes what holds the label wider.
    label->setFullText(kName.repeated(20));
    EXPECT_LT(label->minimumSizeHint().width(), 60);
    EXPECT_GT(label->sizeHint().width(), 1000);
}

TEST(ElidedLabelTest, ShowsMarkupAndLineBreaksAsText) {
    QWidget host;
    auto* label = new ElidedLabel("<b>bold</b>\nnext", &host);
    host.show();
    label->resize(1000, 30);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>bold</b> next");
    EXPECT_EQ(label->fullText(), "<b>bold</b>\nnext");
    label->resize(40, 30);
    // The tool tip guesses its format: the text in it is escaped.
    EXPECT_FALSE(label->toolTip().contains("<b>"));
}

TEST(WrappedTextTest, BreaksIntoAtMostTheLinesAllowed) {
    QFont font;
    font.setPixelSize(14);
    font.setBold(true);
    const QFontMetrics metrics(font);
    struct Row {
        const char* name;
        QString text;
        int lines;
        bool cut;
    };
    const std::vector<Row> rows = {
        {"one line", "Ann", 1, false},
        {"two lines", "Annabelle Margaret Clementine", 2, false},
        {"too long for two", "Annabelle Margaret Clementine Josephine Wilhelmina Bartholomew-Smythe", 2, true},
        {"one long word", QString(60, u'W'), 2, true},
    };
    const int width = 196;  // a search card's room
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = plaintext::wrapped(row.text, font, width, 2);
        const QStringList lines = shown.split(u'\n');
        if (row.lines == 1) EXPECT_EQ(lines.size(), 1);
        else EXPECT_LE(lines.size(), 2);
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        EXPECT_EQ(shown.endsWith(u'\u2026'), row.cut) << shown.toStdString();
        if (!row.cut) {
            EXPECT_EQ(QString(shown).replace(u'\n', u' '), row.text);
        }
    }
}

}  // namespace
