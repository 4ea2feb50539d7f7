#include "LoginWidget.h"
#include "Startup.h"
#include "WorkDir.h"
#include "TerminationSignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Startup::selectMediaBackend();
    QApplication app(argc, argv);
    if (!WorkDir::enterForProgram(QApplication::arguments()))
        return 1;
    Startup::prepareApplication(app);
    Startup::applyRememberedLanguage();

    // Ends the station as closing its windows does, so a recording is finalised.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });

    LoginWidget login(nullptr);
    login.show();
    return app.exec();
}
