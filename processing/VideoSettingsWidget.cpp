#include "VideoSettingsWidget.h"
#include "ui_VideoSettingsWidget.h"

#include "PictureModel.h"

#include "ScreenPlacement.h"
#include "ToolWindow.h"

#include <QEvent>
#include <QLabel>

VideoSettingsWidget::VideoSettingsWidget(PictureModel *model, QWidget *parent)
    : QWidget(parent), ui(new Ui_VideoSettingsWidget), model(model)
{
    ui->setupUi(this);
    // Without a model the panel would have nothing to show; it drives one of its own.
    if (!this->model)
        this->model = new PictureModel(this);
    rows = {{
        {ui->brightnessLabel, ui->brightnessSlider, ui->brightnessValue},
        {ui->contrastLabel, ui->contrastSlider, ui->contrastValue},
        {ui->saturationLabel, ui->saturationSlider, ui->saturationValue},
        {ui->sharpnessLabel, ui->sharpnessSlider, ui->sharpnessValue},
        {ui->hueLabel, ui->hueSlider, ui->hueValue},
        {ui->gammaLabel, ui->gammaSlider, ui->gammaValue},
    }};
    initUI();
    setupControls();
    connect(ui->closeBtn, &QPushButton::clicked, this, &QWidget::hide);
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
    // A tool window: the capture keys and the pedal keep working while it is open.
    ToolWindow::makeTool(this);
    setWindowTitle(tr("画面设置"));
}

// Values are set before the connections exist, so building the panel calls no setter.
void VideoSettingsWidget::setupControls()
{
    const PictureSettings &current = model->settings();
    for (const PictureSettings::Range &range : PictureSettings::ranges) {
        QSlider *slider = rows[range.adjustment].slider;
        slider->setRange(range.minimum, range.maximum);
        slider->setSingleStep(range.step);
        slider->setValue(current.value(range.adjustment));
        connect(slider, &QSlider::valueChanged, this,
                [this, adjustment = range.adjustment](int value) {
                    onValueChanged(adjustment, value);
                });
    }
    updateLabelValues();

    ui->grayscaleCheck->setChecked(current.grayscale);
    connect(ui->grayscaleCheck, &QCheckBox::toggled, this, [this](bool checked) {
        model->setGrayscale(checked);
        emit settingsChanged();
    });
    ui->hFlipCheck->setChecked(current.horizontalFlip);
    connect(ui->hFlipCheck, &QCheckBox::toggled, this, [this](bool checked) {
        model->setHorizontalFlip(checked);
        emit settingsChanged();
    });
    ui->vFlipCheck->setChecked(current.verticalFlip);
    connect(ui->vFlipCheck, &QCheckBox::toggled, this, [this](bool checked) {
        model->setVerticalFlip(checked);
        emit settingsChanged();
    });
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
void VideoSettingsWidget::setKeepClear(std::function<QRect()> area)
{
    keepClear = std::move(area);
    if (placed)
        placeBesidePicture();
}

// At the screen's right edge, unless that covers the area to keep clear: then
// right beside that area where the screen has room, else at the screen's left
// edge, where it covers the least of the picture.
void VideoSettingsWidget::placeBesidePicture()
{
    const QRect screen = ScreenPlacement::screen();
    const QSize size =
        ScreenPlacement::shareOfScreen(this, QSizeF(0.25, 0.6)).expandedTo(minimumSizeHint());
    resize(size);
    const int y = screen.y() + (screen.height() - size.height()) / 2;
    QRect place(QPoint(screen.right() + 1 - size.width(), y), size);
    const QRect clear = keepClear ? keepClear() : QRect();
    if (clear.isValid() && place.intersects(clear)) {
        if (clear.right() + 1 + size.width() <= screen.right() + 1)
            place.moveLeft(clear.right() + 1);
        else
            place.moveLeft(screen.left());
    }
    move(place.topLeft());
}

void VideoSettingsWidget::addSection(QWidget *section)
{
    section->setParent(this);
    ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->buttonLayout), section);
    if (placed)
        placeBesidePicture();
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
    int nameWidth = 60;
    int valueWidth = 0;
    for (const Row &row : rows) {
        row.name->ensurePolished();
        nameWidth = qMax(nameWidth, row.name->sizeHint().width());
        row.value->ensurePolished();
        valueWidth =
            qMax(valueWidth, row.value->fontMetrics().horizontalAdvance(QStringLiteral("-180")) +
                                 row.value->margin() * 2 + 4);
    }
    for (const Row &row : rows) {
        row.name->setMinimumWidth(nameWidth);
        row.value->setMinimumWidth(valueWidth);
        row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
}

void VideoSettingsWidget::updateLabelValues()
{
    for (const PictureSettings::Range &range : PictureSettings::ranges)
        rows[range.adjustment].value->setText(
            tr("%1").arg(model->settings().value(range.adjustment)));
}

void VideoSettingsWidget::onValueChanged(PictureSettings::Adjustment adjustment, int value)
{
    model->setValue(adjustment, value);
    rows[adjustment].value->setText(tr("%1").arg(value));
    emit settingsChanged();
}

// Signals stay connected: each control that really moves back runs its slot, which
// repeats the default through the setter and reports the change.
void VideoSettingsWidget::onResetClicked()
{
    model->resetAll();
    syncControls();
    updateLabelValues();
    emit settingsChanged();
}

void VideoSettingsWidget::syncControls()
{
    const PictureSettings &current = model->settings();
    for (const PictureSettings::Range &range : PictureSettings::ranges)
        rows[range.adjustment].slider->setValue(current.value(range.adjustment));
    ui->grayscaleCheck->setChecked(current.grayscale);
    ui->hFlipCheck->setChecked(current.horizontalFlip);
    ui->vFlipCheck->setChecked(current.verticalFlip);
}
