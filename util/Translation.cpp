#include "Translation.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace {

QByteArray &cataloguePath()
{
    static QByteArray path(":/en_US.qm");
    return path;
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
    if (!translator)
        translator = new QTranslator(QCoreApplication::instance());
    return translator;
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
