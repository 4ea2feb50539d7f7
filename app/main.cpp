#include "LoginWidget.h"
#include "Startup.h"
#include "WorkDir.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Startup::selectMediaBackend();
    int status = 0;
    {
        QApplication app(argc, argv);
        if (!WorkDir::enterForProgram(QApplication::arguments()))
            return 1;
        Startup::prepareApplication(app);
        Startup::applyRememberedLanguage();
        Startup::repairUnfinishedRecordings();

        Startup::endOnTerminationSignals(app);

        LoginWidget login(nullptr);
        login.show();
        status = app.exec();
    }
    return Startup::leave(status);
}
