#include "VideoSettingsWidget.h"
#include "ui_VideoSettingsWidget.h"

#include "VideoProcessor.h"

#include "ScreenPlacement.h"

#include <QEvent>
#include <QLabel>

VideoSettingsWidget::VideoSettingsWidget(VideoProcessor *processor, QWidget *parent)
    : QWidget(parent), ui(new Ui_VideoSettingsWidget), processor(processor)
{
    ui->setupUi(this);
    // Without a processor the panel would have nothing to show; it drives one of its own.
    if (!this->processor)
        this->processor = new VideoProcessor(this);
    initUI();
    setupSliders();
    connect(ui->closeBtn, &QPushButton::clicked, this, &VideoSettingsWidget::onCloseClicked);
    connect(ui->resetBtn, &QPushButton::clicked, this, &VideoSettingsWidget::onResetClicked);
}

VideoSettingsWidget::~VideoSettingsWidget()
{
    delete ui;
}

void VideoSettingsWidget::initUI()
{
    setMinimumSize(400, 300);
    placeBesidePicture();
    // A window of its own even though the settings dialog is its parent.
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("画面设置"));
}

// Values are set before the connections exist, so building the panel calls no setter.
void VideoSettingsWidget::setupSliders()
{
    struct Row
    {
        QSlider *slider;
        int low;
        int high;
        int value;
        void (VideoSettingsWidget::*slot)(int);
    };
    const Row rows[] = {
        {ui->brightnessSlider, -100, 100, processor->getBrightness(),
         &VideoSettingsWidget::onBrightnessChanged},
        {ui->contrastSlider, 0, 200, processor->getContrast(),
         &VideoSettingsWidget::onContrastChanged},
        {ui->saturationSlider, 0, 200, processor->getSaturation(),
         &VideoSettingsWidget::onSaturationChanged},
        {ui->sharpnessSlider, 0, 100, processor->getSharpness(),
         &VideoSettingsWidget::onSharpnessChanged},
        {ui->hueSlider, -180, 180, processor->getHue(), &VideoSettingsWidget::onHueChanged},
        {ui->gammaSlider, 10, 300, processor->getGamma(), &VideoSettingsWidget::onGammaChanged},
    };
    for (const Row &row : rows) {
        row.slider->setRange(row.low, row.high);
        row.slider->setValue(row.value);
        connect(row.slider, &QSlider::valueChanged, this, row.slot);
    }
    updateLabelValues();

    ui->grayscaleCheck->setChecked(processor->getGrayscale());
    connect(ui->grayscaleCheck, &QCheckBox::toggled, this,
            &VideoSettingsWidget::onGrayscaleChanged);
    ui->hFlipCheck->setChecked(processor->getHorizontalFlip());
    connect(ui->hFlipCheck, &QCheckBox::toggled, this, &VideoSettingsWidget::onHFlipChanged);
    ui->vFlipCheck->setChecked(processor->getVerticalFlip());
    connect(ui->vFlipCheck, &QCheckBox::toggled, this, &VideoSettingsWidget::onVFlipChanged);
}

void VideoSettingsWidget::retranslate()
{
    ui->retranslateUi(this);
    setWindowTitle(tr("画面设置"));
    updateLabelValues();
    alignRows();
}

void VideoSettingsWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// The operator watches the live picture while moving the sliders: the panel
// takes a narrow column at the screen's right edge, over the main window's
// button column rather than over the middle of the picture.
void VideoSettingsWidget::placeBesidePicture()
{
    const QRect screen = ScreenPlacement::screen();
    const QSize size =
        ScreenPlacement::shareOfScreen(this, QSizeF(0.25, 0.6)).expandedTo(minimumSizeHint());
    resize(size);
    move(screen.right() + 1 - size.width(), screen.y() + (screen.height() - size.height()) / 2);
}

void VideoSettingsWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    alignRows();
    // Only now does the panel have the theme it inherits, and with it its real needs.
    if (!placed) {
        placed = true;
        placeBesidePicture();
    }
}

// Each slider sits in a row of its own; equal name and value columns keep the
// sliders one under the other whatever the language and the inherited font.
void VideoSettingsWidget::alignRows()
{
    const QList<QLabel *> names = {ui->brightnessLabel, ui->contrastLabel, ui->saturationLabel,
                                   ui->sharpnessLabel,  ui->hueLabel,      ui->gammaLabel};
    const QList<QLabel *> values = {ui->brightnessValue, ui->contrastValue, ui->saturationValue,
                                    ui->sharpnessValue,  ui->hueValue,      ui->gammaValue};
    int nameWidth = 60;
    for (QLabel *label : names) {
        label->ensurePolished();
        nameWidth = qMax(nameWidth, label->sizeHint().width());
    }
    int valueWidth = 0;
    for (QLabel *label : values) {
        label->ensurePolished();
        valueWidth =
            qMax(valueWidth, label->fontMetrics().horizontalAdvance(QStringLiteral("-180")) +
                                 label->margin() * 2 + 4);
    }
    for (QLabel *label : names)
        label->setMinimumWidth(nameWidth);
    for (QLabel *label : values) {
        label->setMinimumWidth(valueWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
}

void VideoSettingsWidget::updateLabelValues()
{
    ui->brightnessValue->setText(tr("%1").arg(processor->getBrightness()));
    ui->contrastValue->setText(tr("%1").arg(processor->getContrast()));
    ui->saturationValue->setText(tr("%1").arg(processor->getSaturation()));
    ui->sharpnessValue->setText(tr("%1").arg(processor->getSharpness()));
    ui->hueValue->setText(tr("%1").arg(processor->getHue()));
    ui->gammaValue->setText(tr("%1").arg(processor->getGamma()));
}

void VideoSettingsWidget::onBrightnessChanged(int value)
{
    processor->setBrightness(value);
    ui->brightnessValue->setText(tr("%1").arg(value));
    emit settingsChanged();
}

void VideoSettingsWidget::onContrastChanged(int value)
{
    processor->setContrast(value);
    ui->contrastValue->setText(tr("%1").arg(value));
    emit settingsChanged();
}

void VideoSettingsWidget::onSaturationChanged(int value)
{
    processor->setSaturation(value);
    ui->saturationValue->setText(tr("%1").arg(value));
    emit settingsChanged();
}

void VideoSettingsWidget::onSharpnessChanged(int value)
{
    processor->setSharpness(value);
    ui->sharpnessValue->setText(tr("%1").arg(value));
    emit settingsChanged();
}

void VideoSettingsWidget::onHueChanged(int value)
{
    processor->setHue(value);
    ui->hueValue->setText(tr("%1").arg(value));
    emit settingsChanged();
}

void VideoSettingsWidget::onGammaChanged(int value)
{
    processor->setGamma(value);
    ui->gammaValue->setText(tr("%1").arg(value));
    emit settingsChanged();
}

void VideoSettingsWidget::onGrayscaleChanged(bool checked)
{
    processor->setGrayscale(checked);
    emit settingsChanged();
}

void VideoSettingsWidget::onHFlipChanged(bool checked)
{
    processor->setHorizontalFlip(checked);
    emit settingsChanged();
}

void VideoSettingsWidget::onVFlipChanged(bool checked)
{
    processor->setVerticalFlip(checked);
    emit settingsChanged();
}

// Signals stay connected: each control that really moves back runs its slot, which
// repeats the default through the setter and reports the change.
void VideoSettingsWidget::onResetClicked()
{
    processor->resetAll();
    syncControls();
    updateLabelValues();
    emit settingsChanged();
}

void VideoSettingsWidget::syncControls()
{
    ui->brightnessSlider->setValue(processor->getBrightness());
    ui->contrastSlider->setValue(processor->getContrast());
    ui->saturationSlider->setValue(processor->getSaturation());
    ui->sharpnessSlider->setValue(processor->getSharpness());
    ui->hueSlider->setValue(processor->getHue());
    ui->gammaSlider->setValue(processor->getGamma());
    ui->grayscaleCheck->setChecked(processor->getGrayscale());
    ui->hFlipCheck->setChecked(processor->getHorizontalFlip());
    ui->vFlipCheck->setChecked(processor->getVerticalFlip());
}

void VideoSettingsWidget::onCloseClicked()
{
    hide();
}
