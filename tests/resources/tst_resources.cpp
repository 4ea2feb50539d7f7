/*
 * Checks the bundled English catalogue against the .ts files it is built from. readCatalogueSource
 * turns one .ts file into Entry records. everyEnglishSourceIsInTheCatalogue then looks each record
 * up in the loaded :/en_US.qm by context, source text and disambiguation, and requires the stored
 * translation back. The first test installs the catalogue for the whole application and shows that
 * lookup depends on context.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// One message as read from a .ts file; file holds only the base name and is used in failure
// messages.
struct Entry
{
    QString file;
    QString context;
    QString source;
    // The disambiguation of a text used in two senses in one context.
    QString comment;
    QString translation;
};

// Every finished, non-plural translation in one .ts file.
QVector<Entry> readCatalogueSource(const QString &path)
{
    QVector<Entry> entries;
    QFile file(path);
    // An unreadable file yields no entries, which the caller reports as a file with no
    // translations.
    if (!file.open(QIODevice::ReadOnly))
        return entries;

    QXmlStreamReader xml(&file);
    // The context carries across messages until the next name element replaces it.
    QString context;
    Entry entry;
    bool skip = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Each message starts from a blank record, so a source or comment from the previous
            // message never carries over.
            entry = Entry{QFileInfo(path).fileName(), context, {}, {}, {}};
            // Plural messages are still read to their end but flagged, so their translation is not
            // collected.
            skip = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        } else if (xml.name() == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("comment")) {
            entry.comment = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QStringRef type = xml.attributes().value(QLatin1String("type"));
            const bool unused =
                type == QLatin1String("obsolete") || type == QLatin1String("vanished");
            // SkipChildElements drops any nested elements, such as plural forms, from the text
            // instead of stopping with an error.
            entry.translation = xml.readElementText(QXmlStreamReader::SkipChildElements);
            // A message is kept when it is not plural, is not marked obsolete or vanished, and has
            // non-empty text; a filled-in translation marked unfinished is kept too.
            if (!skip && !unused && !entry.translation.isEmpty())
                entries << entry;
        }
    }
    return entries;
}

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void englishCatalogueTranslatesRecordingClock()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/en_US.qm")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // The guard removes the translator on every return, including the early return of a
        // failing QCOMPARE, so later tests see no English.
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        QCOMPARE(QCoreApplication::translate("CaptureLabel", "正在录像: %1:%2:%3"),
                 QStringLiteral("Recording: %1:%2:%3"));
        // Lookup is by context: the same text elsewhere stays Chinese.
        QCOMPARE(QCoreApplication::translate("MainWindow", "正在录像: %1:%2:%3"),
                 QStringLiteral("正在录像: %1:%2:%3"));
    }

    // Each context's .ts file must reach the bundled catalogue: a file left out of the
    // build would silently leave that window in Chinese.
    void everyEnglishSourceIsInTheCatalogue()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/en_US.qm")));

        const QDir sources(QStringLiteral(ORVIK_SOURCE_DIR "/app/resources/i18n/en_US"));
        const QStringList files = sources.entryList({QStringLiteral("*.ts")}, QDir::Files);
        // Requiring one known file keeps an empty or wrong directory from passing with zero
        // iterations.
        QVERIFY(files.contains(QStringLiteral("CaptureLabel.ts")));

        for (const QString &name : files) {
            const QVector<Entry> entries = readCatalogueSource(sources.filePath(name));
            QVERIFY2(!entries.isEmpty(), qPrintable(name + " has no translations"));
            for (const Entry &e : entries) {
                const QString found = translator.translate(
                    e.context.toUtf8().constData(), e.source.toUtf8().constData(),
                    e.comment.isEmpty() ? nullptr : e.comment.toUtf8().constData());
                QVERIFY2(found == e.translation,
                         qPrintable(QStringLiteral("%1: [%2] \"%3\" gives \"%4\"")
                                        .arg(e.file, e.context, e.source, found)));
            }
        }

        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/zh_CN.qm")));
    }
};

QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
