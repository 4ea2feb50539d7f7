/*
 * A group box with one row per Control; it shows only what CameraControls::controls() reports and
 * writes the user's edits back through CameraControls::setValue. buildRows creates the rows once.
 * refresh fills ranges and values from the camera under QSignalBlocker, so filling never writes
 * back; it hides rows that are not offered, and hides the whole box when nothing is offered. The
 * controlsChanged, failed and oneTouchFinished signals drive refresh, the status line and the
 * held-balance message. held and shownFailure record which message is showing, so applyTexts can
 * translate it again on a language change or after a refresh.
 */
#include "CameraControlsWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>

namespace {

using Control = CameraControls::Control;
using Failure = CameraControls::Failure;

// Object names are part of the panel's interface (tests, scripts): the
// brightness and contrast rows say "camera" to stay apart from the picture's own.
const char *const kEditorNames[CameraControls::ControlCount] = {
    "exposureAutoCheck",  "exposureSlider",         "gainSlider",           "whiteBalanceAutoCheck",
    "whiteBalanceSlider", "cameraBrightnessSlider", "cameraContrastSlider", "focusAutoCheck",
    "focusSlider",        "powerLineCombo",
};

// These three are edited as check boxes; the set matches the switches CameraControls accepts only
// 0 or 1 for.
bool isCheck(Control control)
{
    return control == CameraControls::ExposureAuto || control == CameraControls::WhiteBalanceAuto ||
           control == CameraControls::FocusAuto;
}

} // namespace

CameraControlsWidget::CameraControlsWidget(CameraControls *controls, QWidget *parent)
    : QGroupBox(parent), controls(controls), grid(new QGridLayout(this)),
      oneTouchButton(new QPushButton(this)), status(new QLabel(this))
{
    setObjectName(QStringLiteral("cameraControlsGroup"));
    oneTouchButton->setObjectName(QStringLiteral("oneTouchWhiteBalanceButton"));
    status->setObjectName(QStringLiteral("cameraControlsStatus"));
    status->setWordWrap(true);
    // The status line stays hidden until setStatus gives it text.
    status->hide();
    // buildRows must run before applyTexts, which writes into the rows' labels and combo.
    buildRows();
    applyTexts();

    connect(oneTouchButton, &QPushButton::clicked, this, [this] {
        // A click clears any held or failure message. The button is disabled only while a balance
        // runs; onOneTouchFinished or refresh enables it again.
        held = false;
        shownFailure = Failure::None;
        setStatus(QString());
        if (this->controls->startOneTouchWhiteBalance())
            oneTouchButton->setEnabled(false);
    });
    if (controls) {
        connect(controls, &CameraControls::controlsChanged, this, &CameraControlsWidget::refresh);
        connect(controls, &CameraControls::failed, this,
                [this](CameraControls::Control, CameraControls::Failure failure) {
                    showFailure(failure);
                });
        connect(controls, &CameraControls::oneTouchFinished, this,
                &CameraControlsWidget::onOneTouchFinished);
    }
    refresh();
}

void CameraControlsWidget::buildRows()
{
    // line counts grid rows. Check boxes do not advance it, so each switch lands in column 3 of
    // the next control's row: ExposureAuto ends up beside Exposure.
    int line = 0;
    for (int index = 0; index < CameraControls::ControlCount; ++index) {
        const Control control = Control(index);
        Row &row = rows[index];
        if (isCheck(control)) {
            auto *check = new QCheckBox(this);
            connect(check, &QCheckBox::toggled, this,
                    [this, control](bool on) { apply(control, on ? 1 : 0); });
            row.editor = check;
            // At the end of the row of the manual value it switches off:
            // the panel has to fit a short screen beside the picture's rows.
            grid->addWidget(check, line, 3);
            // Named here because the continue skips the shared naming below, and check rows have
            // no name label.
            row.editor->setObjectName(QString::fromLatin1(kEditorNames[index]));
            continue;
        } else if (control == CameraControls::PowerLineFrequency) {
            auto *combo = new QComboBox(this);
            // activated fires only on a user choice, and itemData holds the V4L2 value, not the
            // index. For example, with choices {1, 2}, index 0 sends 1.
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, combo](int at) {
                apply(CameraControls::PowerLineFrequency, combo->itemData(at).toInt());
            });
            row.name = new QLabel(this);
            row.editor = combo;
            grid->addWidget(row.name, line, 0);
            grid->addWidget(combo, line, 1, 1, 3);
        } else {
            auto *slider = new QSlider(Qt::Horizontal, this);
            row.name = new QLabel(this);
            row.value = new QLabel(this);
            // For example, "exposureSlider" becomes "exposureValue".
            row.value->setObjectName(QString::fromLatin1(kEditorNames[index])
                                         .replace(QLatin1String("Slider"), QLatin1String("Value")));
            row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Sized for "-00000" so the row does not shift as the number of digits changes.
            row.value->setMinimumWidth(
                row.value->fontMetrics().horizontalAdvance(QStringLiteral("-00000")));
            // valueChanged fires at every drag step and also on any programmatic setValue, which
            // is why refresh blocks it. row is captured by copy, and its pointers stay valid.
            connect(slider, &QSlider::valueChanged, this, [this, control, row](int value) {
                row.value->setText(QString::number(value));
                apply(control, value);
            });
            row.editor = slider;
            grid->addWidget(row.name, line, 0);
            grid->addWidget(slider, line, 1);
            grid->addWidget(row.value, line, 2);
        }
        const QString name = QString::fromLatin1(kEditorNames[index]);
        row.editor->setObjectName(name);
        row.name->setObjectName(
            QString(name).replace(QRegularExpression("(Slider|Combo)$"), QStringLiteral("Label")));
        ++line;
        // One-touch balance sits right under the temperature it sets.
        if (control == CameraControls::WhiteBalanceTemperature)
            grid->addWidget(oneTouchButton, line++, 0, 1, 4);
    }
    grid->addWidget(status, line, 0, 1, 4);
    // Spare width goes to the slider column.
    grid->setColumnStretch(1, 1);
}

void CameraControlsWidget::applyTexts()
{
    setTitle(tr("摄像头控制"));
    // Indexed by Control, so it must follow the enum's order.
    const QString names[CameraControls::ControlCount] = {
        tr("自动曝光"), tr("曝光"),   tr("增益"),     tr("自动白平衡"), tr("色温"),
        tr("亮度"),     tr("对比度"), tr("自动对焦"), tr("对焦"),       tr("电源频率"),
    };
    for (int index = 0; index < CameraControls::ControlCount; ++index) {
        // A check box reads "auto" and carries its full name in the tooltip, because the row's
        // label names the manual control.
        if (auto *check = qobject_cast<QCheckBox *>(rows[index].editor)) {
            check->setText(tr("自动"));
            check->setToolTip(names[index]);
        } else {
            rows[index].name->setText(names[index]);
        }
    }
    // refresh adds items with empty text; here each gets its name by its V4L2 value (0 to 3), and
    // any other value stays blank.
    auto *combo = static_cast<QComboBox *>(rows[CameraControls::PowerLineFrequency].editor);
    const QString choiceNames[] = {tr("关闭"), QStringLiteral("50 Hz"), QStringLiteral("60 Hz"),
                                   tr("自动")};
    for (int at = 0; at < combo->count(); ++at) {
        const int value = combo->itemData(at).toInt();
        if (value >= 0 && value < 4)
            combo->setItemText(at, choiceNames[value]);
    }
    oneTouchButton->setText(tr("一键白平衡"));
    // Shows the current message again in the new language.
    if (held)
        showHeld();
    else
        showFailure(shownFailure);
}

void CameraControlsWidget::setRowVisible(const Row &row, bool visible)
{
    // name and value are null for rows that lack them, and are skipped.
    for (QWidget *widget :
         {static_cast<QWidget *>(row.name), row.editor, static_cast<QWidget *>(row.value)}) {
        if (widget)
            widget->setVisible(visible);
    }
}

void CameraControlsWidget::refresh()
{
    const QList<CameraControls::Info> offered =
        controls ? controls->controls() : QList<CameraControls::Info>();
    // Value-initialised to false, so every control missing from the list gets its row hidden.
    std::array<bool, CameraControls::ControlCount> shown{};
    for (const CameraControls::Info &info : offered) {
        const Row &row = rows[info.control];
        shown[info.control] = true;
        const QSignalBlocker blocker(row.editor);
        if (auto *check = qobject_cast<QCheckBox *>(row.editor)) {
            check->setChecked(info.value != 0);
        } else if (auto *slider = qobject_cast<QSlider *>(row.editor)) {
            slider->setRange(info.minimum, info.maximum);
            slider->setSingleStep(info.step);
            // A tenth of the range, but at least one step: for example, 0..255 with step 1 gives
            // 25.
            slider->setPageStep(qMax(info.step, (info.maximum - info.minimum) / 10));
            slider->setValue(info.value);
            row.value->setText(QString::number(info.value));
        } else if (auto *combo = qobject_cast<QComboBox *>(row.editor)) {
            // Rebuilt on every refresh because the camera may offer a different set of
            // frequencies.
            combo->clear();
            for (int choice : info.choices)
                combo->addItem(QString(), choice);
            // findData gives -1 when the value is not among the choices, which leaves the combo
            // with no selection.
            combo->setCurrentIndex(combo->findData(info.value));
        }
        for (QWidget *widget :
             {static_cast<QWidget *>(row.name), row.editor, static_cast<QWidget *>(row.value)}) {
            if (widget)
                widget->setEnabled(!info.inactive);
        }
    }
    for (int index = 0; index < CameraControls::ControlCount; ++index)
        setRowVisible(rows[index], shown[index]);
    // A row's name also names the automatic switch at its end.
    for (int index = 0; index < CameraControls::ControlCount; ++index) {
        // Relies on each switch coming just before its manual control in Control order. The manual
        // row's name is shown even when that control is not offered, so a lone switch still has a
        // label.
        if (isCheck(Control(index)) && shown[index])
            rows[index + 1].name->setVisible(true);
    }
    // Shown only when automatic white balance is offered.
    oneTouchButton->setVisible(shown[CameraControls::WhiteBalanceAuto]);
    oneTouchButton->setEnabled(controls && !controls->oneTouchRunning());
    // Run after the combo's rebuild so its fresh items get their names.
    applyTexts();
    // With nothing offered, any old message is cleared so it is not shown when the box comes back.
    if (offered.isEmpty()) {
        held = false;
        shownFailure = Failure::None;
        setStatus(QString());
    }
    setVisible(!offered.isEmpty());
}

void CameraControlsWidget::apply(Control control, int value)
{
    held = false;
    // On failure, setValue has already emitted failed, and showFailure has put up the message.
    const CameraControls::Result result = controls->setValue(control, value);
    if (!result.ok()) {
        // The failure is already shown; the row goes back to what the camera holds.
        refresh();
        return;
    }
    shownFailure = Failure::None;
    setStatus(QString());
    if (auto *slider = qobject_cast<QSlider *>(rows[control].editor)) {
        // Only a slider is corrected here: the camera may round or clamp, and the signals are
        // blocked so the correction is not sent back.
        if (result.value != value) {
            const QSignalBlocker blocker(slider);
            slider->setValue(result.value);
            rows[control].value->setText(QString::number(result.value));
        }
    }
}

void CameraControlsWidget::showFailure(Failure failure)
{
    shownFailure = failure;
    switch (failure) {
    case Failure::None:
    // NoCamera shows no message; refresh hides the whole box when nothing is offered.
    case Failure::NoCamera:
        setStatus(QString());
        break;
    case Failure::NotOffered:
        setStatus(tr("摄像头不支持此项"));
        break;
    case Failure::Refused:
        setStatus(tr("摄像头不接受该值"));
        break;
    case Failure::Inactive:
        setStatus(tr("自动模式开启时不能调节"));
        break;
    case Failure::Gone:
        setStatus(tr("摄像头已断开"));
        break;
    case Failure::Failed:
        setStatus(tr("摄像头控制失败"));
        break;
    }
}

void CameraControlsWidget::onOneTouchFinished(bool ok, int temperature)
{
    // Enabled again on both outcomes; a failure has already come through failed.
    oneTouchButton->setEnabled(true);
    if (ok) {
        shownFailure = Failure::None;
        held = true;
        heldTemperature = temperature;
        showHeld();
    }
}

void CameraControlsWidget::showHeld()
{
    // A temperature of -1 gives the message without a number.
    setStatus(heldTemperature >= 0 ? tr("白平衡已保持在 %1 K").arg(heldTemperature)
                                   : tr("白平衡已保持"));
}

// An empty line would leave a gap under the controls.
void CameraControlsWidget::setStatus(const QString &text)
{
    status->setText(text);
    status->setVisible(!text.isEmpty());
}

void CameraControlsWidget::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
}

// Automatic modes move the camera's values while the panel is away.
void CameraControlsWidget::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    // Spontaneous show events come from outside the application, such as the window system; only
    // shows caused within the application reread the camera.
    if (!event->spontaneous())
        refresh();
}
