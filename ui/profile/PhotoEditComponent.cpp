/*
 * Builds the photo page around an AvatarCrop that draws the picture and its circle into
 * pictureLabel and takes input from the two sliders and the mouse wheel. A chosen file is loaded
 * into the crop, the sliders and hint appear, and a spacer is added to the button row. A
 * successful save turns the crop into an Avatar, which replaces the config manager's one under the
 * client's state lock, is uploaded and is shown through the editor. Saving and cancelling both
 * remove the spacer and return to the fields page. The placeholder picture is drawn only while the
 * page is visible, otherwise on its next show.
 */
#include "ui/profile/PhotoEditComponent.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Utils.h"
#include "storage/ConfigManager.h"
#include "ui/common/UiHooks.h"
#include "ui/profile/ProfileEditorWidget.h"
#include "ui/welcome/CropStyles.h"
#include "ui/welcome/FitScrollArea.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <exception>
#include <memory>

namespace {

// Side, before DPI scaling, of the square the chosen picture is loaded into; the placeholder uses
// the smaller side below.
constexpr int kPhotoSide = 500;
constexpr int kPlaceholderSide = 450;

}  // namespace

PhotoEditComponent::PhotoEditComponent(QWidget* parent, ProfileEditorWidget* editor, Client* client,
                                       std::shared_ptr<ConfigManager> configManager, Theme theme)
    : QWidget(parent),
      editor(editor),
      client(client),
      configManager(std::move(configManager)),
      theme(theme),
      crop_(nullptr, nullptr, nullptr) {
    pictureLabel = new QLabel(this);
    pictureLabel->setObjectName(QStringLiteral("pictureLabel"));
    pictureLabel->setAlignment(Qt::AlignCenter);
    pictureLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The sliders and the hint stay hidden until a picture is loaded.
    xSlider = new QSlider(Qt::Horizontal, this);
    xSlider->setAccessibleName(QStringLiteral("Move the circle left or right"));
    xSlider->setObjectName(QStringLiteral("xSlider"));
    xSlider->setFixedSize(scaleForDpi(200), scaleForDpi(20));
    xSlider->hide();
    ySlider = new QSlider(Qt::Vertical, this);
    ySlider->setAccessibleName(QStringLiteral("Move the circle up or down"));
    ySlider->setObjectName(QStringLiteral("ySlider"));
    ySlider->setFixedSize(scaleForDpi(20), scaleForDpi(200));
    // Inverted, so that higher values sit lower on the vertical slider.
    ySlider->setInvertedAppearance(true);
    ySlider->hide();

    hintLabel = new QLabel(QStringLiteral("Use mouse\nwheel"), this);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setFixedSize(scaleForDpi(120), 90);
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setWordWrap(true);
    hintLabel->hide();

    chooseButton = new QPushButton(QStringLiteral("Choose a photo"), this);
    chooseButton->setMinimumSize(scaleForDpi(200), scaleForDpi(60));
    chooseButton->setMaximumSize(scaleForDpi(250), scaleForDpi(60));
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setMinimumSize(scaleForDpi(200), scaleForDpi(60));
    saveButton->setMaximumSize(scaleForDpi(250), scaleForDpi(60));
    // Disabled until a picture is chosen, since there is nothing to save before.
    saveButton->setEnabled(false);
    cancelButton = new QPushButton(QStringLiteral("cancel"), this);
    cancelButton->setMinimumSize(scaleForDpi(100), scaleForDpi(60));
    cancelButton->setMaximumSize(scaleForDpi(150), scaleForDpi(60));

    auto* pictureRow = new QHBoxLayout;
    pictureRow->setAlignment(Qt::AlignCenter);
    pictureRow->addWidget(ySlider);
    pictureRow->addSpacing(scaleForDpi(20));
    pictureRow->addWidget(pictureLabel);
    auto* xRow = new QHBoxLayout;
    xRow->setAlignment(Qt::AlignCenter);
    xRow->addSpacing(50);
    xRow->addWidget(xSlider);

    // The panel is made without a parent; setWidget on the scroll area below takes ownership of
    // it.
    auto* panel = new QWidget;
    panel->setMaximumSize(scaleForDpi(2000), scaleForDpi(600));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setAlignment(Qt::AlignTop);
    panelLayout->addLayout(pictureRow);
    panelLayout->addSpacing(40);
    panelLayout->addLayout(xRow);

    buttonRow = new QHBoxLayout;
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(hintLabel);
    buttonRow->addSpacing(scaleForDpi(20));
    buttonRow->addWidget(chooseButton);
    buttonRow->addSpacing(30);
    buttonRow->addWidget(saveButton);
    buttonRow->addWidget(cancelButton);
    buttonRow->addSpacing(-80);

    auto* layout = new QVBoxLayout(this);
    const int margin = scaleForDpi(20);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setAlignment(Qt::AlignTop);
    // The editor scrolls where the screen is too low for the page; the buttons stay in view.
    scrollArea = new FitScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("photoScroll"));
    scrollArea->setWidget(panel);
    layout->addWidget(scrollArea, 1);
    layout->addSpacing(scaleForDpi(20));
    layout->addLayout(buttonRow);
    layout->addSpacing(30);

    setAttribute(Qt::WA_MouseTracking);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    // The crop is built again now that its label and sliders exist; the member was made with nulls
    // because members are built before this body runs.
    crop_ = AvatarCrop(pictureLabel, xSlider, ySlider);

    connect(chooseButton, &QPushButton::clicked, this, &PhotoEditComponent::openImagePicker);
    connect(saveButton, &QPushButton::clicked, this, &PhotoEditComponent::onSaveClicked);
    connect(cancelButton, &QPushButton::clicked, this, &PhotoEditComponent::resetPhoto);
    connect(xSlider, &QSlider::valueChanged, this, &PhotoEditComponent::adjustCropArea);
    connect(ySlider, &QSlider::valueChanged, this, &PhotoEditComponent::adjustCropArea);

    setTheme(theme);
    // Set last, so the setTheme call above found made false and deferred the placeholder to the
    // first show.
    made = true;
}

PhotoEditComponent::~PhotoEditComponent() {
    if (!spacerAdded) delete spacer;  // otherwise the layout frees it
}

void PhotoEditComponent::setVisible(bool visible) {
    // Drawn before the page is laid out for showing.
    if (visible && placeholderDue) drawPlaceholder();
    QWidget::setVisible(visible);
}

void PhotoEditComponent::showEvent(QShowEvent* event) {
    // Shown with its parent without a show of its own.
    if (placeholderDue) drawPlaceholder();
    QWidget::showEvent(event);
}

void PhotoEditComponent::showPlaceholder() {
    // The editor is made at sign-in with this page hidden: its picture is decoded when the page is first shown.
    if (!made || isHidden()) {
        placeholderDue = true;
        return;
    }
    drawPlaceholder();
}

void PhotoEditComponent::drawPlaceholder() {
    // Cleared first, so a later show does not draw it again.
    placeholderDue = false;
    const int side = scaleForDpi(kPlaceholderSide);
    pictureLabel->setPixmap(QPixmap(avatarcrop::placeholderPath(isLightTheme(theme)))
                                .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void PhotoEditComponent::setTheme(Theme t) {
    theme = t;
    const bool light = isLightTheme(t);
    showPlaceholder();
    const QString accent = cropstyles::accentButton(light, QStringLiteral("5px"),
                                                    QStringLiteral("font-family: 'Segoe UI'; font-size: 14px;"));
    chooseButton->setStyleSheet(accent);
    saveButton->setStyleSheet(accent);
    cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: rgb(153, 150, 150); font-family: 'Arial'; font-size: 14px;"
        " border: none; border-radius: 5px; padding: 5px 10px; }"
        "QPushButton:hover { color: rgb(26, 133, 255); }"
        "QPushButton:pressed { color: rgb(26, 133, 255); }"));
    const QString sliders =
        cropstyles::slider(light ? QStringLiteral("rgb(168, 168, 168)") : QStringLiteral("rgb(77, 77, 77)"));
    xSlider->setStyleSheet(sliders);
    ySlider->setStyleSheet(sliders);
    hintLabel->setStyleSheet(cropstyles::hint(light));
    avatarcrop::fitHint(hintLabel);
}

void PhotoEditComponent::openImagePicker() {
    // The picker runs an event loop of its own, in which this screen may go.
    const QPointer<PhotoEditComponent> self(this);
    const QString fileName = uihooks::hooks().getOpenFileName(this, QStringLiteral("Choose Photo"), QString(),
                                                              QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    // Nothing more is done if the page was destroyed during the dialog or no file was picked.
    if (!self) return;
    if (fileName.isEmpty()) return;
    // Loads the file into a square of kPhotoSide pixels scaled for the DPI; only after this is
    // there something to save.
    crop_.loadPicture(fileName, scaleForDpi(kPhotoSide), 30);
    saveButton->setEnabled(true);
    cropImageToCircle();
    // A spacer from an earlier pick is removed first, so choosing again never adds a second one.
    removeSpacer();
    spacer = new QSpacerItem(80, 10, QSizePolicy::Minimum, QSizePolicy::Minimum);
    buttonRow->addItem(spacer);
    spacerAdded = true;
    xSlider->show();
    ySlider->show();
    hintLabel->show();
    scrollArea->setPassWheel(true);  // the wheel sizes the circle from now on
    pictureLabel->update();
    update();
}

void PhotoEditComponent::removeSpacer() {
    // A spacer still in the layout is taken out first, so the layout keeps no pointer to the
    // deleted item. When none was added the spacer may be null, and deleting it does nothing.
    if (spacerAdded) buttonRow->removeItem(spacer);
    delete spacer;
    spacer = nullptr;
    spacerAdded = false;
}

void PhotoEditComponent::cropImageToCircle() { crop_.redraw(); }

void PhotoEditComponent::adjustCropArea() { crop_.adjust(); }

void PhotoEditComponent::wheelEvent(QWheelEvent* event) {
    // Only the vertical wheel angle is passed to the crop; accepting the event keeps it from
    // reaching the parent.
    crop_.wheel(event->angleDelta().y());
    event->accept();
}

int PhotoEditComponent::saveImage() {
    // The returned int is the crop's result, which onSaveClicked passes to savedAvatarOrFailure.
    return crop_.saveForUser(*client, *configManager);
}

void PhotoEditComponent::onSaveClicked() {
    // A null avatar means the save failed, and the page stays as it is.
    std::unique_ptr<Avatar> made = avatarcrop::savedAvatarOrFailure(this, saveImage(), *client, crop_.avatarPath);
    if (!made) return;
    Avatar* avatar = made.get();
    {
        // The flag and the avatar pointer change together under the client's state lock, so code
        // holding that lock never sees one without the other.
        auto lock = client->lockState();
        configManager->hasAvatar = true;
        // The old avatar's ownership passes to retired_ instead of it being deleted. The new one
        // is handed to the config manager through release, while avatar still points at it.
        if (configManager->avatar) retired_.emplace_back(configManager->avatar);
        configManager->avatar = made.release();
    }
    try {
        // An upload failure is only logged; the avatar is already saved and set locally, so the
        // page still closes and shows it.
        client->uploadAvatar(*avatar);
    } catch (const std::exception& e) {
        qWarning() << "Avatar upload failed:" << e.what();
    }
    removeSpacer();
    editor->setFieldsEditor();
    editor->setAvatar(avatar);
}

void PhotoEditComponent::resetPhoto() {
    // setFieldsEditor hides this page first, so showPlaceholder below finds it hidden and defers
    // the drawing to the next show.
    editor->setFieldsEditor();
    showPlaceholder();
    const int side = scaleForDpi(kPlaceholderSide);
    // Fixes the label to the placeholder's square side.
    pictureLabel->setFixedSize(side, side);
    xSlider->hide();
    ySlider->hide();
    hintLabel->hide();
    removeSpacer();
}
