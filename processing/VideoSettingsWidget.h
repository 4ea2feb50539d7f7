#pragma once

#include "PictureSettings.h"

#include <QRect>
#include <QWidget>

#include <functional>

#include <array>

class PictureModel;
class QLabel;
class QSlider;
class Ui_VideoSettingsWidget;

// The picture settings window: six sliders and three check boxes that drive the picture
// model's setters directly. The model holds the only copy of the values.
class VideoSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    VideoSettingsWidget(PictureModel *model, QWidget *parent);
    ~VideoSettingsWidget() override;

    // Re-applies the form's texts in the current language, then the current values.
    void retranslate();
    void updateLabelValues();
    // The screen area the panel must leave free (the main window's buttons), in
    // global coordinates; asked each time the panel is placed.
    void setKeepClear(std::function<QRect()> area);
    // A section of another library's (the camera's own controls), placed above
    // the buttons; the panel owns it from then on.
    void addSection(QWidget *section);

signals:
    void settingsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // One slider row of the form, in the order of the range table.
    struct Row
    {
        QLabel *name;
        QSlider *slider;
        QLabel *value;
    };

    void alignRows();
    void placeBesidePicture();
    std::function<QRect()> keepClear;
    void initUI();
    void setupControls();
    void syncControls();
    void onValueChanged(PictureSettings::Adjustment adjustment, int value);
    void onResetClicked();

    Ui_VideoSettingsWidget *ui;
    PictureModel *model;
    std::array<Row, PictureSettings::AdjustmentCount> rows;
    bool placed = false;
};
