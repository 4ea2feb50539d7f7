#pragma once

class QString;
class QTranslator;

// The application-wide English translation.
//
// Start-up installs it with installEnglish() when the remembered language is
// English. It is shared on purpose: the main window's switch to Chinese calls
// removeEnglish(), so no English text stays in force whichever object put it
// there. The translator is a child of the application object and is created
// again if a new application object is made.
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
};
