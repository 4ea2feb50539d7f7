/*
 * Keeps two translators, each created on first use, held in a function-local QPointer and parented
 * to the application. useEnglish() and useChinese() swap which of them is installed, then deliver
 * the resulting LanguageChange events at once. The English catalogue path sits in a static byte
 * array that setEnglishCatalogue() can point elsewhere.
 */
#include "Translation.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {

// Function-local static, so the path exists on first use; kept as Latin-1 bytes so
// englishCatalogue() can return a char pointer, valid until the next setEnglishCatalogue().
QByteArray &cataloguePath()
{
    static QByteArray path(":/en_US.qm");
    return path;
}

// The QPointer turns null once the application deletes its child translator, and a new one is then
// made under the current application.
QTranslator *shared(QPointer<QTranslator> &translator)
{
    if (!translator)
        translator = new QTranslator(QCoreApplication::instance());
    return translator;
}

// Installing a translator only posts LanguageChange to the windows.
void retranslateNow()
{
    // Delivers the queued LanguageChange events to every receiver now rather than at the next pass
    // of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

} // namespace

const char *Translation::englishCatalogue()
{
    return cataloguePath().constData();
}

void Translation::setEnglishCatalogue(const QString &path)
{
    cataloguePath() = path.toLatin1();
}

QTranslator *Translation::english()
{
    static QPointer<QTranslator> translator;
    return shared(translator);
}

QTranslator *Translation::qtChinese()
{
    static QPointer<QTranslator> translator;
    return shared(translator);
}

bool Translation::installEnglish()
{
    QTranslator *translator = english();
    // Installing twice would list it twice; one removal must suffice later.
    QCoreApplication::removeTranslator(translator);
    const bool loaded = translator->load(QString::fromLatin1(englishCatalogue()));
    QCoreApplication::installTranslator(translator);
    return loaded;
}

void Translation::removeEnglish()
{
    QCoreApplication::removeTranslator(english());
}

bool Translation::useEnglish()
{
    // Loaded into a translator that is not installed, so a failed load leaves
    // the Chinese texts as they are.
    QTranslator *translator = english();
    QCoreApplication::removeTranslator(translator);
    // On a failed load the English translator stays removed, so the Chinese source texts show;
    // retranslateNow still runs to deliver the removal's own LanguageChange.
    if (!translator->load(QString::fromLatin1(englishCatalogue()))) {
        retranslateNow();
        return false;
    }
    // Qt's Chinese catalogue is dropped so Qt's own texts go back to English.
    QCoreApplication::removeTranslator(qtChinese());
    QCoreApplication::installTranslator(translator);
    retranslateNow();
    return true;
}

bool Translation::useChinese()
{
    removeEnglish();
    QTranslator *translator = qtChinese();
    QCoreApplication::removeTranslator(translator);
    // Searched in Qt's installed translations folder; when it is not found the translator stays
    // removed, and the warning names the missing catalogue.
    const bool loaded = translator->load(QStringLiteral("qtbase_zh_CN"),
                                         QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    if (loaded)
        QCoreApplication::installTranslator(translator);
    else
        qWarning() << "[Translation] 未找到 Qt 中文翻译 qtbase_zh_CN";
    retranslateNow();
    return loaded;
}
