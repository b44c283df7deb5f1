/*
 * Shows the welcome screen after sign-in: a placeholder first, then a picked photo in which
 * AvatarCrop keeps a circle that the sliders move and the wheel resizes. The constructor builds
 * the widgets and only then binds AvatarCrop to them. Continue saves the circle as the encrypted
 * avatar, reads it back, stores it in the config under the client's lock, uploads it and hands
 * over to the host's chat screen. Skip hands over without saving.
 */
#include "ui/welcome/GreetWidget.h"

#include "client/Client.h"
#include "model/Avatar.h"
#include "model/Utils.h"
#include "storage/ConfigManager.h"
#include "ui/common/PlainText.h"
#include "ui/common/UiHooks.h"
#include "ui/welcome/CropStyles.h"
#include "ui/welcome/FitScrollArea.h"
#include "ui/welcome/GreetHost.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <exception>
#include <memory>

namespace {

// The side in unscaled pixels: the label and loadPicture scale it, while the sliders start on this
// raw range until loadPicture sets them.
constexpr int kGreetPictureSide = 500;

}  // namespace

// crop_ starts with null widgets because the label and sliders do not exist yet; it is rebound
// once they do. mainWindow may be null and is checked before each use.
GreetWidget::GreetWidget(QWidget* parent, GreetHost* mainWindow, Client* client,
                         std::shared_ptr<ConfigManager> configManager, Theme theme, const std::string& login)
    : QWidget(parent),
      mainWindow(mainWindow),
      client(client),
      configManager(std::move(configManager)),
      theme(theme),
      login(login),
      crop_(nullptr, nullptr, nullptr) {
    const bool light = isLightTheme(theme);
    // A failed load leaves background null, and paintEvent then draws only the tint.
    background.load(light ? QStringLiteral(":/resources/LoginWidget/lightLoginBackground.jpg")
                          : QStringLiteral(":/resources/LoginWidget/darkLoginBackground.jpg"));

    auto* titleRow = new QHBoxLayout;
    titleRow->setAlignment(Qt::AlignCenter);
    titleRow->setContentsMargins(0, scaleForDpi(20), 0, scaleForDpi(10));
    // A long name ends in "…" rather than widening the window past the screen.
    welcomeLabel =
        new plaintext::ElidedLabel(QStringLiteral("Welcome ") + plaintext::shownName(login) + QStringLiteral("!"), this);
    welcomeLabel->setObjectName(QStringLiteral("welcomeLabel"));
    welcomeLabel->setAlignment(Qt::AlignCenter);
    titleRow->addSpacing(scaleForDpi(35));
    titleRow->addWidget(welcomeLabel);

    skipButton = new QPushButton(QStringLiteral("skip"), this);
    skipButton->setMinimumSize(scaleForDpi(100), scaleForDpi(60));
    skipButton->setMaximumSize(scaleForDpi(350), scaleForDpi(60));

    pictureLabel = new QLabel(this);
    pictureLabel->setObjectName(QStringLiteral("pictureLabel"));
    pictureLabel->setAlignment(Qt::AlignCenter);
    // A fixed square, so the placeholder and the picture fit it and the circle's coordinates hold
    // for both.
    pictureLabel->setFixedSize(scaleForDpi(kGreetPictureSide), scaleForDpi(kGreetPictureSide));

    chooseButton = new QPushButton(QStringLiteral("Choose a photo"), this);
    chooseButton->setMinimumSize(scaleForDpi(200), scaleForDpi(60));
    chooseButton->setMaximumSize(scaleForDpi(200), scaleForDpi(60));
    continueButton = new QPushButton(QStringLiteral("Continue"), this);
    continueButton->setMinimumSize(scaleForDpi(200), scaleForDpi(60));
    continueButton->setMaximumSize(scaleForDpi(350), scaleForDpi(60));
    // Stays disabled until a picture has been chosen.
    continueButton->setEnabled(false);

    xSlider = new QSlider(Qt::Horizontal, this);
    xSlider->setAccessibleName(QStringLiteral("Move the circle left or right"));
    xSlider->setObjectName(QStringLiteral("xSlider"));
    xSlider->setFixedSize(scaleForDpi(400), scaleForDpi(20));
    xSlider->setRange(0, kGreetPictureSide);
    xSlider->setValue(0);
    // The sliders and the hint stay hidden until a photo is picked.
    xSlider->hide();
    auto* xRow = new QHBoxLayout;
    xRow->setAlignment(Qt::AlignCenter);
    xRow->addSpacing(scaleForDpi(50));
    xRow->addWidget(xSlider);

    ySlider = new QSlider(Qt::Vertical, this);
    ySlider->setAccessibleName(QStringLiteral("Move the circle up or down"));
    ySlider->setObjectName(QStringLiteral("ySlider"));
    ySlider->setFixedSize(scaleForDpi(20), scaleForDpi(400));
    ySlider->setRange(0, kGreetPictureSide);
    ySlider->setValue(0);
    // Puts value 0 at the top, so the slider value grows downward like the circle's y coordinate.
    ySlider->setInvertedAppearance(true);
    ySlider->hide();

    hintLabel = new QLabel(QStringLiteral("Use mouse\nwheel"), this);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    // The height is a first guess only: fitHint in applyStyles resizes the hint to its styled
    // text.
    hintLabel->setFixedSize(scaleForDpi(120), 90);
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setWordWrap(true);
    hintLabel->hide();

    buttonRow = new QHBoxLayout;
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(hintLabel);
    buttonRow->addSpacing(scaleForDpi(20));
    buttonRow->addWidget(chooseButton);
    buttonRow->addSpacing(scaleForDpi(35));
    buttonRow->addWidget(continueButton);
    buttonRow->addWidget(skipButton);
    buttonRow->addSpacing(-80);

    auto* pictureRow = new QHBoxLayout;
    pictureRow->setAlignment(Qt::AlignCenter);
    pictureRow->addWidget(ySlider);
    pictureRow->addSpacing(scaleForDpi(20));
    pictureRow->addWidget(pictureLabel);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(scaleForDpi(575));
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setAlignment(Qt::AlignTop);
    panelLayout->addLayout(pictureRow);
    panelLayout->addSpacing(scaleForDpi(70));
    panelLayout->addLayout(xRow);

    // Created without a parent; setWidget below makes the scroll area its owner.
    auto* container = new QWidget;
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setAlignment(Qt::AlignCenter);
    const int margin = scaleForDpi(20);
    containerLayout->setContentsMargins(margin, margin, margin, 0);
    containerLayout->addLayout(titleRow);
    containerLayout->addWidget(panel);

    // The title and the editor scroll on a screen too low for them; the
    // buttons stay in view under them.
    scrollArea = new FitScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("welcomeScroll"));
    scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    scrollArea->setWidget(container);
    auto* buttonArea = new QWidget(this);
    buttonArea->setObjectName(QStringLiteral("welcomeButtons"));
    buttonRow->setContentsMargins(margin, 0, margin, margin);
    buttonArea->setLayout(buttonRow);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Equal stretches above and below keep the editor and the buttons centred vertically.
    outer->addStretch(1);
    outer->addWidget(scrollArea);
    outer->addWidget(buttonArea);
    outer->addStretch(1);

    // Rebinds the editor now that the label and sliders exist; the widgets are passed as pointers,
    // so the editor drives these very widgets.
    crop_ = AvatarCrop(pictureLabel, xSlider, ySlider);

    QPixmap placeholder(avatarcrop::placeholderPath(light));
    const qreal ratio = devicePixelRatioF();
    placeholder.setDevicePixelRatio(ratio);
    // The target is the label in device pixels: a 500 × 500 label at ratio 2 gives 1000 × 1000,
    // marked with the ratio so it draws at label size without blur.
    const QSize target(static_cast<int>(std::lround(pictureLabel->width() * ratio)),
                       static_cast<int>(std::lround(pictureLabel->height() * ratio)));
    pictureLabel->setPixmap(placeholder.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // Goes to the chats without saving anything.
    connect(skipButton, &QPushButton::clicked, this, [this] {
        if (this->mainWindow) this->mainWindow->setupChatsWidget();
    });
    connect(continueButton, &QPushButton::clicked, this, &GreetWidget::onSaveClicked);
    connect(chooseButton, &QPushButton::clicked, this, &GreetWidget::openImagePicker);
    connect(xSlider, &QSlider::valueChanged, this, &GreetWidget::adjustCropArea);
    connect(ySlider, &QSlider::valueChanged, this, &GreetWidget::adjustCropArea);

    setAttribute(Qt::WA_MouseTracking);
    // Runs last because it styles every widget made above.
    applyStyles();
}

GreetWidget::~GreetWidget() = default;

void GreetWidget::applyStyles() {
    const bool light = isLightTheme(theme);
    // 28 device pixels in style units: ratio 2 gives "14px", and ratio 1.5 gives "18.6667px" with
    // six significant digits.
    const QString radius = QString::number(28 / getDevicePixelRatio(), 'g', 6) + QStringLiteral("px");
    const QString accent = cropstyles::accentButton(light, radius);
    chooseButton->setStyleSheet(accent);
    continueButton->setStyleSheet(accent);
    // Scoped to the label: a bare sheet would also style its tool tip, 42 px and white.
    welcomeLabel->setStyleSheet(QStringLiteral("#welcomeLabel { font-size: 42px; font-weight: bold; color: white; }"));
    hintLabel->setStyleSheet(cropstyles::hint(light));
    // After the style is set, because the fitted size depends on the styled font and padding.
    avatarcrop::fitHint(hintLabel);
    skipButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; font-family: 'Arial'; font-size: 14px;"
                       " border: none; border-radius: 5px; padding: 5px 10px; }"
                       "QPushButton:hover { color: rgb(26, 133, 255); }"
                       "QPushButton:pressed { color: rgb(26, 133, 255); }")
            .arg(light ? QStringLiteral("rgb(229, 229, 229)") : QStringLiteral("rgb(153, 150, 150)")));
    const QString sliders =
        cropstyles::slider(light ? QStringLiteral("rgb(230, 230, 230)") : QStringLiteral("rgb(77, 77, 77)"));
    xSlider->setStyleSheet(sliders);
    ySlider->setStyleSheet(sliders);
}

void GreetWidget::setWelcomeName(const std::string& name) {
    welcomeLabel->setFullText(QStringLiteral("Welcome ") + plaintext::shownName(name) + QStringLiteral("!"));
}

// Starts the title fully transparent and fades it to opaque over three seconds. The animation
// frees itself when done; the effect belongs to this widget and stays on the label.
void GreetWidget::playFadeIn() {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0);
    welcomeLabel->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(3000);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void GreetWidget::openImagePicker() {
    // The picker runs an event loop of its own, in which this screen may go.
    const QPointer<GreetWidget> self(this);
    const QString fileName = uihooks::hooks().getOpenFileName(this, QStringLiteral("Choose Photo"), QString(),
                                                              QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    // The screen was destroyed during the picker, so no member may be touched.
    if (!self) return;
    // An empty name means the picker was cancelled: the screen only repaints.
    if (!fileName.isEmpty()) {
        crop_.loadPicture(fileName, scaleForDpi(kGreetPictureSide), scaleForDpi(30));
        continueButton->setEnabled(true);
        cropImageToCircle();
        // The old spacer is taken out of the layout before it is freed, so the layout never holds
        // a freed item and each pick leaves exactly one 80-wide spacer after the buttons.
        if (spacerAdded) buttonRow->removeItem(spacer);
        delete spacer;
        spacer = new QSpacerItem(80, 10, QSizePolicy::Minimum, QSizePolicy::Minimum);
        buttonRow->addItem(spacer);
        spacerAdded = true;
        xSlider->show();
        ySlider->show();
        hintLabel->show();
        scrollArea->setPassWheel(true);  // the wheel sizes the circle from now on
    }
    pictureLabel->update();
    update();
}

void GreetWidget::cropImageToCircle() { crop_.redraw(); }

void GreetWidget::adjustCropArea(int) { crop_.adjust(); }

void GreetWidget::wheelEvent(QWheelEvent* event) {
    // Before a picture exists nothing changes. The event is accepted either way, so it goes no
    // further up.
    crop_.wheel(event->angleDelta().y());
    event->accept();
}

int GreetWidget::saveImage() {
    // 0 on success, 1 on failure, with avatarPath set for the read-back.
    return crop_.saveForUser(*client, *configManager);
}

void GreetWidget::onSaveClicked() {
    // On a null result the failure dialog has already been shown and this screen may be gone, so
    // it returns at once.
    std::unique_ptr<Avatar> made = avatarcrop::savedAvatarOrFailure(this, saveImage(), *client, crop_.avatarPath);
    if (!made) return;
    // Kept before release, so the upload can still reach the avatar once the config owns it.
    Avatar* avatar = made.get();
    {
        // The old avatar is freed and replaced under the client's lock, so readers of the config
        // never see it half-changed.
        auto lock = client->lockState();
        delete configManager->avatar;
        configManager->avatar = made.release();
        configManager->hasAvatar = true;
    }
    // A failed upload is only logged: the avatar stays saved locally and the chats still open.
    try {
        client->uploadAvatar(*avatar);
    } catch (const std::exception& e) {
        qWarning() << "Avatar upload failed:" << e.what();
    }
    if (mainWindow) mainWindow->setupChatsWidget();
}

void GreetWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!background.isNull()) painter.drawPixmap(rect(), background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.save();
    painter.setClipRect(rect());
    painter.setOpacity(0.7);
    // At opacity 0.7 an alpha of 200 gives about 140 of 255, a grey tint over the background. save
    // and restore limit the clip and the opacity to this fill.
    painter.fillRect(rect(), isLightTheme(theme) ? QColor(150, 150, 150, 200) : QColor(26, 26, 26, 200));
    painter.restore();
}
