#pragma once

#include <QWidget>

class Ui_VideoSettingsWidget;
class VideoProcessor;

// The picture settings window: six sliders and three check boxes that drive the frame
// processor's setters directly. The processor holds the only copy of the values.
class VideoSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    VideoSettingsWidget(VideoProcessor *processor, QWidget *parent);
    ~VideoSettingsWidget() override;

    // Re-applies the form's texts in the current language, then the current values.
    void retranslate();
    void updateLabelValues();

signals:
    void settingsChanged();

private slots:
    void onBrightnessChanged(int value);
    void onContrastChanged(int value);
    void onSaturationChanged(int value);
    void onSharpnessChanged(int value);
    void onHueChanged(int value);
    void onGammaChanged(int value);
    void onGrayscaleChanged(bool checked);
    void onHFlipChanged(bool checked);
    void onVFlipChanged(bool checked);
    void onResetClicked();
    void onCloseClicked();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void alignRows();
    void placeBesidePicture();
    void initUI();
    void setupSliders();
    void syncControls();

    Ui_VideoSettingsWidget *ui;
    VideoProcessor *processor;
    bool placed = false;
};
