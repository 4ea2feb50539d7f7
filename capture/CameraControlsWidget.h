#pragma once

#include "CameraControls.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

// The "Camera controls" section of the picture panel: a row for each control the
// open camera offers and nothing else; hidden while the camera offers none (a
// virtual camera, no camera). Controls inactive in the camera are disabled.
class CameraControlsWidget : public QGroupBox
{
    Q_OBJECT

public:
    CameraControlsWidget(CameraControls *controls, QWidget *parent);

    // Reads the camera's controls anew: which exist, their values, which are active.
    void refresh();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Row
    {
        QLabel *name = nullptr; // none for a check box
        QWidget *editor = nullptr;
        QLabel *value = nullptr; // sliders only
    };

    void buildRows();
    void applyTexts();
    void setRowVisible(const Row &row, bool visible);
    void apply(CameraControls::Control control, int value);
    void showFailure(CameraControls::Failure failure);
    void onOneTouchFinished(bool ok, int temperature);
    void showHeld();
    void setStatus(const QString &text);

    CameraControls *controls;
    QGridLayout *grid;
    std::array<Row, CameraControls::ControlCount> rows;
    QPushButton *oneTouchButton;
    QLabel *status;
    // The last failure shown, kept to say it again in another language.
    CameraControls::Failure shownFailure = CameraControls::Failure::None;
    bool held = false; // a one-touch balance holds heldTemperature (-1: unknown)
    int heldTemperature = -1;
};
