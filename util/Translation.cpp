#include "Translation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

const char *Translation::englishCatalogue()
{
    return ":/en_US.qm";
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
