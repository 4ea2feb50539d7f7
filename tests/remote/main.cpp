/*
 * Creates the Qt core application, then runs the TCP server tests.
 */
#include <QCoreApplication>

int runTcpServerTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runTcpServerTests(argc, argv);
}
