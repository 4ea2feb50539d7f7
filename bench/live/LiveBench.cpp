// The live view as the operator gets it: the real main window, a virtual camera, the
// picture adjustments at their defaults or all on. Measures, over a fixed time, the
// camera frames that were actually painted per second and how late a 5 ms timer fires
// on the window's thread (how long a click or a key would wait). One case per run; the
// source builds against the window before and after the live stage moved off it, so
// bench/live/run.sh measures both side by side.
#include "CameraManager.h"
#include "MainWindow.h"
#include "PictureModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Pictures painted by the view: the view's own count when it keeps one, else paints of
// the label whose pixmap changed since its last paint.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QLabel *view) : view(view) { view->installEventFilter(this); }

    qulonglong painted() const
    {
        const QVariant own = view->property("paintedPictures");
        return own.isValid() ? own.toULongLong() : counted;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == view && event->type() == QEvent::Paint) {
            const qint64 key = view->pixmap(Qt::ReturnByValue).cacheKey();
            if (key != lastKey && !view->pixmap(Qt::ReturnByValue).isNull())
                ++counted;
            lastKey = key;
        }
        return false;
    }

private:
    QLabel *view;
    qint64 lastKey = 0;
    qulonglong counted = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5));
    return values[index];
}

void allOn(PictureModel *picture)
{
    picture->setSettings(PictureSettings{15, 120, 130, 40, 30, 80, true, true, true});
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString camera = QStringLiteral("pattern:1920x1080@60");
    bool adjusted = false;
    double seconds = 10.0;
    QString screenshot;
    int zoom = -1;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--camera"))
            camera = args[i + 1];
        else if (args[i] == QLatin1String("--adjust"))
            adjusted = args[i + 1] == QLatin1String("all");
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--screenshot"))
            screenshot = args[i + 1];
        else if (args[i] == QLatin1String("--zoom"))
            zoom = args[i + 1].toInt();
    }
    qputenv("ORVIK_CAMERAS", "Bench=" + camera.toUtf8());
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    // As the login window opens it.
    MainWindow window;
    QFile theme(QStringLiteral(":/imgs/1.qss"));
    if (theme.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = theme.readAll();
        const int end = bytes.indexOf('\0');
        window.ensurePolished();
        window.setStyleSheet(QString::fromLatin1(end < 0 ? bytes : bytes.left(end)));
    }
    window.show();

    auto *view = window.findChild<QLabel *>(QStringLiteral("DisplayLabel"));
    auto *picture = window.findChild<PictureModel *>();
    auto *manager = window.findChild<CameraManager *>();
    if (!view || !picture || !manager)
        return 2;
    if (adjusted)
        allOn(picture);
    PaintCounter counter(view);

    std::vector<double> captureRates;
    QObject::connect(manager, &CameraManager::fpsUpdated,
                     [&captureRates](double fps) { captureRates.push_back(fps); });

    std::vector<double> lateness;
    bool measuring = false;
    QElapsedTimer armed;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (measuring)
            lateness.push_back(armed.nsecsElapsed() / 1e6 - 5.0);
        armed.start();
        probe.start();
    });

    qulonglong paintedAtStart = 0;
    QElapsedTimer clock;
    // Three seconds for the camera to open and the first frames to flow.
    QTimer::singleShot(3000, [&] {
        if (zoom >= 0)
            window.findChild<QSlider *>(QStringLiteral("horizontalSlider"))->setValue(zoom);
        captureRates.clear();
        paintedAtStart = counter.painted();
        measuring = true;
        clock.start();
        armed.start();
        probe.start();
    });
    QTimer::singleShot(3000 + int(seconds * 1000), [&] {
        measuring = false;
        const double elapsed = clock.nsecsElapsed() / 1e9;
        const double shown = (counter.painted() - paintedAtStart) / elapsed;
        double capture = 0.0;
        for (double rate : captureRates)
            capture += rate;
        capture = captureRates.empty() ? 0.0 : capture / captureRates.size();
        std::printf("%s %s shown %.1f fps, timer median %.1f p99 %.1f max %.1f ms, capture "
                    "%.1f fps\n",
                    qPrintable(camera), adjusted ? "all-on" : "defaults", shown,
                    percentile(lateness, 0.5), percentile(lateness, 0.99),
                    lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()),
                    capture);
        std::fflush(stdout);
        if (!screenshot.isEmpty())
            window.grab().save(screenshot);
        window.close();
        app.quit();
    });
    return app.exec();
}
