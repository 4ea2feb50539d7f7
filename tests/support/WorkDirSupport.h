// The scratch working directory of a test (header only, Qt Core).
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Runs a test inside a fresh working directory: ./station/ is the working
// directory, so the program's "../Orvik_windows" lands inside the scratch dir.
class ScopedWorkDir
{
public:
    ScopedWorkDir() : m_previous(QDir::currentPath())
    {
        QDir(m_root.path()).mkpath(QStringLiteral("station"));
        QDir::setCurrent(workDir());
    }
    ~ScopedWorkDir() { QDir::setCurrent(m_previous); }
    ScopedWorkDir(const ScopedWorkDir &) = delete;
    ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;

    QString root() const { return m_root.path(); }
    QString workDir() const { return m_root.path() + QStringLiteral("/station"); }
    QString storageDir() const { return m_root.path() + QStringLiteral("/Orvik_windows"); }

private:
    QTemporaryDir m_root;
    QString m_previous;
};

} // namespace testsupport
