#pragma once

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>

// A label showing as much of its file name as fits, the middle elided; the
// name as plaintext::fileName shows it (at most kShownNameLength characters,
// the extension kept) stays in its tool tip and accessible name.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    const QString& fullText() const { return full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full;
};

// One file of the "Selected Files" dialog: its icon at the left edge, then its
// name and size. However long the name, the row asks for no more width than a
// short one: the name is elided, so the dialog keeps its width.
class SelectedFileRow : public QPushButton {
    Q_OBJECT

public:
    SelectedFileRow(const QIcon& icon, const QString& name, const QString& sizeText, QWidget* parent = nullptr);

    QLabel* iconLabel() const { return icon; }
    ElidedLabel* nameLabel() const { return name; }
    QLabel* sizeLabel() const { return size; }
    // "name (size)", as the row reads.
    QString fullText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kIconSize = 52;

private:
    QLabel* icon;
    ElidedLabel* name;
    QLabel* size;
};
