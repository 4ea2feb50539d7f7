#include "LoginWidget.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Startup::selectMediaBackend();
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    Startup::applyRememberedLanguage();

    LoginWidget login(nullptr);
    login.show();
    return app.exec();
}
