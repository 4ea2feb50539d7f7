#include "LoginWidget.h"
#include "RecordsReader.h"
#include "Startup.h"
#include "StoragePaths.h"
#include "WorkDir.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

// Every option the program takes, in the order --help lists them. The manual page
// orvik-station.1 beside this file describes each one too; tests/package checks
// that the two list the same options.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Orvik Station: live view, photos, videos and reports of an endoscope "
                       "camera.\nThe station works in the per-user folder "
                       "$XDG_DATA_HOME/orvik-station/station unless --workdir names another."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("workdir"),
                      QStringLiteral("Work in DIR (created if missing, given the factory "
                                     "station.ini when it has none); photos, videos and "
                                     "reports land in DIR/../Orvik_windows."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("list-examinations"),
                      QStringLiteral("Print the examinations of the working folder's database "
                                     "as JSON and end; works while the station runs.")});
    parser.addOption({QStringLiteral("audit-export"),
                      QStringLiteral("Write the audit trail of the working folder's database to "
                                     "FILE as CSV and end; exit status 3 when its hash chain is "
                                     "broken (a row changed or removed)."),
                      QStringLiteral("FILE")});
}

bool enterExistingWorkDir(const QStringList &arguments)
{
    const QString workDir = WorkDir::choose(arguments);
    if (QFileInfo(workDir).isDir() && QDir::setCurrent(workDir))
        return true;
    std::fprintf(stderr, "orvik-station: no working folder %s\n", qPrintable(workDir));
    return false;
}

// Reads the database beside a running station without touching anything else.
int listExaminations(const QStringList &arguments)
{
    if (!enterExistingWorkDir(arguments))
        return 1;
    QString error;
    const QByteArray json = records::examinationsJson(StoragePaths::root(), &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "orvik-station: %s\n", qPrintable(error));
        return 1;
    }
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// 0: written and intact; 3: written, but the chain is broken; 1: not written.
int exportAudit(const QStringList &arguments, const QString &csvPath)
{
    // The file name is taken as given, before the working folder becomes current.
    const QString target = QFileInfo(csvPath).absoluteFilePath();
    if (!enterExistingWorkDir(arguments))
        return 1;
    const records::AuditCheck check = records::exportAuditCsv(StoragePaths::root(), target);
    if (!check.error.isEmpty()) {
        std::fprintf(stderr, "orvik-station: %s\n", qPrintable(check.error));
        return 1;
    }
    if (!check.ok) {
        std::fprintf(stderr,
                     "orvik-station: the audit trail is broken at row %lld of %lld rows: a row "
                     "was changed or removed\n",
                     static_cast<long long>(check.firstBadId), static_cast<long long>(check.rows));
        return 3;
    }
    return 0;
}

// Help, version, the listing and the audit export only print: they must work without a screen (over
// ssh, in a build), so they are answered before the windowing system is set up. --help-all lists
// Qt's windowing options too, which only the full application knows.
bool onlyPrints(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option :
             {"-h", "--help", "-?", "-v", "--version", "--list-examinations", "--audit-export"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
        if (std::strncmp(argv[i], "--audit-export=", 15) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("orvik-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVIK_VERSION));
    Startup::keepFilesPrivate();
    if (onlyPrints(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        describeOptions(parser);
        // Qt's own options (-platform, ...) are still among these arguments: no error here.
        parser.parse(app.arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        if (parser.isSet(QStringLiteral("help")))
            parser.showHelp();
        if (parser.isSet(QStringLiteral("list-examinations")))
            return listExaminations(app.arguments());
        if (parser.isSet(QStringLiteral("audit-export")))
            return exportAudit(app.arguments(), parser.value(QStringLiteral("audit-export")));
        // The word was the value of another option: on to the full start.
    }

    Startup::selectMediaBackend();
    int status = 0;
    {
        QApplication app(argc, argv);
        QCommandLineParser parser;
        describeOptions(parser);
        // Qt's own options (-platform, -style, ...) are gone from the arguments by now.
        parser.process(app);
        if (!parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "orvik-station: unexpected argument: %s\n",
                         qPrintable(parser.positionalArguments().constFirst()));
            return 1;
        }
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
