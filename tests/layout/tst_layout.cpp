// Every window of the station as the operator meets it, in both languages, on a
// 1280x720 and a 1920x1080 screen: texts must fit their widgets, visible controls
// must not overlap or leave their window, and the windows must fit the screen.
// With ORVIK_LAYOUT_SHOTS=<folder> each window is also saved there as a PNG.
#include "LoginWidget.h"
#include "MainWindow.h"
#include "ScreenPlacement.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

bool isRichLabel(const QLabel *label)
{
    // Rich-text labels are skipped by the fit check, because measuring them with plain font
    // metrics would count their markup as text. AutoText counts as rich only when
    // Qt::mightBeRichText says so, which is the same test QLabel itself applies.
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Builds the label used in problem reports: class name, object name and at most the first 40
// characters of the text, as in QPushButton loginBtn "Login". Widgets that are neither labels nor
// buttons get empty quotes.
QString describe(const QWidget *widget)
{
    QString text;
    if (auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QLatin1String(widget->metaObject()->className()), widget->objectName(), text.left(40));
}

// Containers whose inner parts Qt lays out itself: their parts are not checked.
bool isCompound(const QWidget *widget)
{
    // QScrollArea is excluded even though it is a QAbstractScrollArea. Its content is the
    // application's own layout, so walk() follows that content widget instead.
    return (qobject_cast<const QAbstractScrollArea *>(widget) &&
            !qobject_cast<const QScrollArea *>(widget)) ||
           qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget) ||
           qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QSlider *>(widget);
}

// Only direct child widgets count here. Each must be shown when its parent is, must not be a
// separate window, and must have a non-empty geometry. The last rule keeps zero-sized placeholders
// from being reported as overlapping or leaving their parent.
QList<QWidget *> shownChildren(const QWidget *parent)
{
    QList<QWidget *> shown;
    for (QObject *object : parent->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && child->isVisibleTo(parent) &&
            !child->geometry().isEmpty())
            shown << child;
    }
    return shown;
}

// One character in U+3000..U+9FFF is enough to return true. That range covers CJK symbols and
// punctuation as well as the unified ideographs.
bool hasIdeograph(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

// Collects every problem across all windows instead of stopping at the first one, so a single run
// lists them all. window() sets `current`, and every report made while walking that window is
// prefixed with it.
class LayoutCheck
{
public:
    // Each entry reads "window name: widget description: what is wrong". The test fails only at
    // its very end, when this list is not empty.
    QStringList problems;
    // In English mode no interface text may be Chinese.
    bool english = false;

    // The screen size is read from ScreenPlacement, which the test sets to the row's size. A
    // window 1300 wide is therefore reported in the 1280x720 rows but not in the 1920x1080 ones.
    // checkOverlap is false only for the file chooser, whose layout belongs to Qt.
    void window(QWidget *window, const QString &name, bool checkOverlap = true)
    {
        current = name;
        QVERIFY2(window->isVisible(), qPrintable(name));
        const QSize screen = ScreenPlacement::screen().size();
        if (window->width() > screen.width() || window->height() > screen.height())
            report(window, QStringLiteral("window %1x%2 larger than the screen")
                               .arg(window->width())
                               .arg(window->height()));
        if (english && hasIdeograph(window->windowTitle()))
            report(window, QStringLiteral("Chinese title ") + window->windowTitle());
        walk(window, checkOverlap);
        shoot(window, name);
    }

private:
    // Name of the window being checked, used to prefix each report.
    QString current;

    void report(const QWidget *widget, const QString &what)
    {
        problems << QStringLiteral("%1: %2: %3").arg(current, describe(widget), what);
    }

    // Walks the widget tree depth first. Every widget has its text checked, compound ones
    // included, before the walk stops at them. Siblings are compared in pairs with i < j, so each
    // overlapping pair is reported once, under the earlier child.
    void walk(QWidget *widget, bool checkOverlap)
    {
        checkText(widget);
        if (isCompound(widget))
            return;
        // Only the content widget is walked; the viewport and scroll bars are not. The content is
        // not checked against the area, because it may be larger than the area and scroll.
        if (auto *area = qobject_cast<QScrollArea *>(widget)) {
            if (area->widget())
                walk(area->widget(), checkOverlap);
            return;
        }
        const QList<QWidget *> children = shownChildren(widget);
        for (int i = 0; i < children.size(); ++i) {
            QWidget *child = children.at(i);
            // Containment is tested in the parent's own coordinates. For example, a child at
            // (10,10) of size 100x30 inside a 100x40 parent reaches x = 110 and is reported.
            if (!widget->rect().contains(child->geometry()))
                report(child, QStringLiteral("leaves its parent %1 (%2,%3 %4x%5 in %6x%7)")
                                  .arg(widget->objectName())
                                  .arg(child->x())
                                  .arg(child->y())
                                  .arg(child->width())
                                  .arg(child->height())
                                  .arg(widget->width())
                                  .arg(widget->height()));
            for (int j = i + 1; checkOverlap && j < children.size(); ++j) {
                if (child->geometry().intersects(children.at(j)->geometry()))
                    report(child, QStringLiteral("overlaps ") + describe(children.at(j)));
            }
            walk(child, checkOverlap);
        }
    }

    // Every label and button is checked for Chinese in English mode first. After that, plain-text
    // labels are checked for fit, and so are buttons that have text or an icon.
    void checkText(QWidget *widget)
    {
        QString shown;
        if (auto *label = qobject_cast<QLabel *>(widget))
            shown = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            shown = button->text();
        if (english && hasIdeograph(shown))
            report(widget, QStringLiteral("Chinese text in English mode"));

        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (label->text().isEmpty() || isRichLabel(label))
                return;
            const int margin = label->margin();
            // contentsRect() already excludes the frame and the contents margins; margin() is
            // removed here on all four sides as well.
            const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
            // With word wrap the width is fixed, so only the height can overflow. heightForWidth()
            // gives the height the text needs at the label's current width.
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height())
                    report(label, QStringLiteral("wrapped text taller than the label"));
                return;
            }
            // A label with a buddy shows "&N" as an underlined N.
            const int flags =
                Qt::AlignLeft | Qt::AlignTop | (label->buddy() ? int(Qt::TextShowMnemonic) : 0);
            // No wrap flag is passed, so each line is measured at full length inside the large
            // 2000x2000 box. Explicit newlines add lines to the height.
            const QSize needed = label->fontMetrics()
                                     .boundingRect(QRect(0, 0, 2000, 2000), flags, label->text())
                                     .size();
            // Two pixels of height are tolerated. A needed height of 19 passes in a room 17 high
            // (19 > 19 is false), while 20 is reported.
            if (needed.width() > room.width() || needed.height() > room.height() + 2)
                report(label, QStringLiteral("text needs %1x%2, has %3x%4")
                                  .arg(needed.width())
                                  .arg(needed.height())
                                  .arg(room.width())
                                  .arg(room.height()));
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (button->text().isEmpty() && button->icon().isNull())
                return;
            // The width hint holds the text, the picture and the style's frame; in
            // height a flat button may lose its frame but not its picture or text.
            const QSize hint = button->sizeHint();
            // The taller of the icon and one text line must fit. For example, a 32-pixel icon next
            // to 18-pixel text needs a button at least 32 high.
            const int tallest = qMax(button->icon().isNull() ? 0 : button->iconSize().height(),
                                     button->text().isEmpty() ? 0 : button->fontMetrics().height());
            // An icon-only button needs only its icon's width. Any button with text needs its
            // whole width hint. The report always prints the hint, even when the height was what
            // failed.
            const int widest = button->text().isEmpty() ? button->iconSize().width() : hint.width();
            if (widest > button->width() || tallest > button->height())
                report(button, QStringLiteral("needs %1x%2, has %3x%4")
                                   .arg(hint.width())
                                   .arg(hint.height())
                                   .arg(button->width())
                                   .arg(button->height()));
        }
    }

    // Runs only when ORVIK_LAYOUT_SHOTS is set. mkpath creates nested folders. Each PNG is named
    // after the window, such as 1280x720-en-switched-main.png.
    static void shoot(QWidget *window, const QString &name)
    {
        const QString folder = qEnvironmentVariable("ORVIK_LAYOUT_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        window->grab().save(QStringLiteral("%1/%2.png").arg(folder, name));
    }
};

// Five rounds of event processing, each followed by a 20 ms wait, give roughly 100 ms for deferred
// layouts, polishing and showing to finish before anything is measured.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

// Runs `check` on the next message box or file chooser while it is open, then closes it.
void inspectNextModal(std::function<void(QWidget *)> check)
{
    testsupport::whenModalShown([check](QWidget *modal) {
        // The modal's layout is settled before it is checked. Afterwards a message box is answered
        // with No rather than accepted, and any other dialog is rejected.
        settle();
        check(modal);
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->done(QMessageBox::No);
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        }
    });
}

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void everyWindowFits_data();
    void everyWindowFits();
};

void LayoutTest::everyWindowFits_data()
{
    // The two screen sizes and three language modes give six rows, tagged for example "1920x1080
    // en switched".
    QTest::addColumn<QSize>("screen");
    // 0: Chinese, 1: English from the start, 2: English after a live switch.
    QTest::addColumn<int>("language");
    for (const QSize &screen : {QSize(1280, 720), QSize(1920, 1080)}) {
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        QTest::newRow(qPrintable(size + QStringLiteral(" zh"))) << screen << 0;
        QTest::newRow(qPrintable(size + QStringLiteral(" en"))) << screen << 1;
        QTest::newRow(qPrintable(size + QStringLiteral(" en switched"))) << screen << 2;
    }
}

void LayoutTest::everyWindowFits()
{
    QFETCH(QSize, screen);
    QFETCH(int, language);
    // Spaces become dashes so the tag can serve as part of a screenshot file name.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-');

    testsupport::ScopedWorkDir dir;
    // The project's station settings are copied in so the login below can succeed with its
    // account.
    QVERIFY(QFile::copy(QStringLiteral(ORVIK_SOURCE_DIR "/config/station.ini"),
                        QStringLiteral("station.ini")));
    QFile cameras(dir.root() + QStringLiteral("/cameras.txt"));
    QVERIFY(cameras.open(QIODevice::WriteOnly));
    // Two pattern cameras of different sizes. The "@" prefix hands over the list's file name
    // instead of the inline list that tst_login uses.
    cameras.write("Scope A=pattern:1280x720@30\nScope B=pattern:640x480@30\n");
    cameras.close();
    qputenv("ORVIK_CAMERAS", "@" + cameras.fileName().toUtf8());
    // The screen is set before any window is built, so every placement uses the row's size.
    ScreenPlacement::setScreen(QRect(QPoint(0, 0), screen));
    // Mode 1 switches to English before the login window exists. Mode 2 starts in Chinese and
    // switches only after every window is open.
    if (language == 1)
        QVERIFY(Translation::useEnglish());
    else
        Translation::useChinese();

    LayoutCheck check;
    check.english = language != 0;
    auto login = std::make_unique<LoginWidget>();
    login->show();
    settle();
    // Started in English, the login window is English; a live switch reaches it
    // only if it is still open, which it is not once the main window is.
    check.english = language == 1;
    check.window(login.get(), tag + QStringLiteral("-login"));
    check.english = language != 0;

    login->findChild<QLineEdit *>(QStringLiteral("noEdit"))->setText(QStringLiteral("kvzt418205"));
    login->findChild<QLineEdit *>(QStringLiteral("pwdEdit"))->setText(QStringLiteral("907364"));
    login->findChild<QRadioButton *>(QStringLiteral("isReadedRdBtn"))->click();
    login->findChild<QPushButton *>(QStringLiteral("loginBtn"))->click();
    // createdMainWindow() is null when the login failed. The unique_ptr owns the window from here
    // on.
    std::unique_ptr<MainWindow> main(login->createdMainWindow());
    QVERIFY(main);
    auto *display = main->findChild<QWidget *>(QStringLiteral("DisplayLabel"));
    auto *rate = main->findChild<QLabel *>(QStringLiteral("fps_label"));
    // Waits up to 10 s for the frame rate label to fill, so the main window is measured in its
    // live state.
    QTRY_VERIFY_WITH_TIMEOUT(!rate->text().isEmpty(), 10000);

    // Every settings page is opened so that all tool windows are visible together for the fit and
    // coverage checks.
    main->findChild<QPushButton *>(QStringLiteral("set"))->click();
    auto *settings = main->findChild<SettingsDialog *>();
    QVERIFY(settings);
    settings->findChild<QPushButton *>(QStringLiteral("bright_pushButton"))->click();
    settings->findChild<QPushButton *>(QStringLiteral("tcp_pushButton"))->click();
    settings->findChild<QPushButton *>(QStringLiteral("report_pushButton"))->click();
    settings->findChild<QPushButton *>(QStringLiteral("accounts_pushButton"))->click();
    settings->findChild<QPushButton *>(QStringLiteral("pacs_pushButton"))->click();
    // Switching after the windows exist checks that texts already on screen are retranslated.
    if (language == 2) {
        QVERIFY(Translation::useEnglish());
    }
    settle();

    check.window(main.get(), tag + QStringLiteral("-main"));
    check.window(settings, tag + QStringLiteral("-settings"));
    for (const char *name : {"VideoSettingsWidget", "TcpSettingsDialog", "ReportEditDialog",
                             "AccountsWindow", "PacsSettingsDialog"}) {
        QWidget *window = nullptr;
        // Tool windows are found by class name among the settings dialog's window-type children;
        // if several match, the last one wins.
        for (QWidget *w : settings->findChildren<QWidget *>()) {
            if (w->isWindow() && w->inherits(name))
                window = w;
        }
        QVERIFY2(window && window->isVisible(), name);
        check.window(window, tag + QLatin1Char('-') + QLatin1String(name));
    }

    // The picture panel leaves most of the live picture in sight.
    QWidget *panel = nullptr;
    for (QWidget *w : settings->findChildren<QWidget *>())
        if (w->isWindow() && w->inherits("VideoSettingsWidget"))
            panel = w;
    // Both rectangles are in screen coordinates: the display is mapped to global, and the panel's
    // frameGeometry is a top-level window's.
    const QRect picture(display->mapToGlobal(QPoint(0, 0)), display->size());
    const QRect covered = picture.intersected(panel->frameGeometry());
    // The areas are multiplied in 64 bits. Covering exactly half still fails: for a 1000x600
    // picture covered 500x600, 300000 * 2 < 600000 is false.
    QVERIFY2(covered.width() * qint64(covered.height()) * 2 <
                 picture.width() * qint64(picture.height()),
             "the picture panel covers most of the live picture");
    // ... and neither it nor the accounts page covers the buttons: they must stay
    // in reach while these are open.
    QWidget *accounts = nullptr;
    for (QWidget *w : settings->findChildren<QWidget *>())
        if (w->isWindow() && w->inherits("AccountsWindow"))
            accounts = w;
    for (const char *name :
         {"set", "album", "video_play", "videostop", "pushButton_2", "pushButton_3"}) {
        auto *button = main->findChild<QPushButton *>(QLatin1String(name));
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(!panel->frameGeometry().intersects(onScreen), name);
        QVERIFY2(!accounts->frameGeometry().intersects(onScreen), name);
    }

    // The report editor's save buttons are in sight without scrolling.
    QWidget *editor = nullptr;
    for (QWidget *w : settings->findChildren<QWidget *>())
        if (w->isWindow() && w->inherits("ReportEditDialog"))
            editor = w;
    for (const char *name : {"savePdfBtn", "saveWordBtn"}) {
        auto *button = editor->findChild<QPushButton *>(QLatin1String(name));
        // The button is placed in the editor's coordinates so it can be compared with
        // editor->rect(). It must also lie outside the editor's scroll area, so it is in sight
        // without scrolling.
        const QRect inEditor(button->mapTo(editor, QPoint(0, 0)), button->size());
        QVERIFY2(button->isVisible() && editor->rect().contains(inEditor), name);
        QVERIFY2(!editor->findChild<QScrollArea *>()->isAncestorOf(button), name);
    }

    // Message boxes and the file chooser, opened as the operator opens them.
    int inspected = 0;
    // Each inspection is registered before the click that opens its modal. `name` and `overlap`
    // are copied into the handler, while the checker and the counter are shared by reference.
    const auto inspect = [&](const QString &name, bool overlap) {
        inspectNextModal([&check, &inspected, name, overlap](QWidget *modal) {
            check.window(modal, name, overlap);
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                // The theme's orange, whichever window the box opens over.
                auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                // Colours are compared by name(), which is #rrggbb, so alpha is ignored. A
                // transparent text colour is not counted as a problem.
                if (text->palette().color(QPalette::WindowText) != QColor(Qt::transparent) &&
                    text->palette().color(QPalette::WindowText).name() != QColor("orange").name())
                    check.problems << name + QStringLiteral(": text is not orange but ") +
                                          text->palette().color(QPalette::WindowText).name();
            }
            ++inspected;
        });
    };
    // Each inspect() comes just before the click that opens its modal.
    inspect(tag + QStringLiteral("-box-about"), true);
    settings->findChild<QPushButton *>(QStringLiteral("about_pushButton"))->click();
    inspect(tag + QStringLiteral("-box-format"), true);
    settings->findChild<QPushButton *>(QStringLiteral("formative_pushButton"))->click();
    inspect(tag + QStringLiteral("-box-update"), true);
    settings->findChild<QPushButton *>(QStringLiteral("update_pushButton"))->click();
    inspect(tag + QStringLiteral("-box-patient"), true);
    editor->findChild<QPushButton *>(QStringLiteral("savePdfBtn"))->click();
    // Qt lays the chooser out itself; its texts must still fit.
    inspect(tag + QStringLiteral("-chooser"), false);
    QTest::mouseClick(editor->findChild<QLabel *>(QStringLiteral("imageLabel1")), Qt::LeftButton);
    // Five modals were opened, so all five must have reached the handler. A count below five means
    // some click opened nothing.
    QCOMPARE(inspected, 5);

    // Shared state is restored afterwards: an empty screen rectangle, no camera variable and
    // Chinese. This way the next row starts as the first one did.
    settle();
    main.reset();
    login.reset();
    ScreenPlacement::setScreen(QRect());
    qunsetenv("ORVIK_CAMERAS");
    Translation::useChinese();

    // All problems are joined into one failure message, one per line.
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
