#pragma once

class QString;
class QTranslator;

// The application-wide language.
//
// English is the station's own catalogue; Chinese is the source language of the
// station's texts plus Qt's Chinese catalogue for Qt's own texts (standard
// buttons, the file chooser). Both translators are shared and children of the
// application object, created again if a new application object is made.
// Installing or removing a translator sends every window a LanguageChange event;
// useEnglish() and useChinese() deliver those at once, so every open window has
// its new texts when they return.
class Translation
{
public:
    // The compiled English catalogue among the resources.
    static const char *englishCatalogue();
    // Points englishCatalogue() elsewhere, so tests can try a catalogue that
    // does not load; the program never calls it.
    static void setEnglishCatalogue(const QString &path);

    static QTranslator *english();
    // Loads the catalogue into english() and installs it (also when the load
    // fails, which leaves the source texts); returns whether it loaded.
    static bool installEnglish();
    static void removeEnglish();

    // Qt's own Chinese catalogue (qtbase_zh_CN from Qt's translations folder).
    static QTranslator *qtChinese();

    // English texts everywhere; false (and Chinese kept) when the catalogue does
    // not load.
    static bool useEnglish();
    // Chinese texts everywhere; false when Qt's catalogue is missing, which
    // leaves Qt's own texts in English.
    static bool useChinese();
};
