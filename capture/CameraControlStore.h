// The camera controls remembered per camera identity, in a small text file of
// the working directory:
//
//   [identity, percent-encoded]
//   exposure_auto=0
//   exposure=156
//
// Names it does not know are kept as they are, so an older station does not
// drop what a newer one wrote.
#pragma once

#include <QMap>
#include <QString>

class CameraControlStore
{
public:
    using Values = QMap<QString, int>;

    explicit CameraControlStore(const QString &file);

    QString fileName() const { return file; }
    Values values(const QString &identity) const;
    void setValue(const QString &identity, const QString &name, int value);
    bool isDirty() const { return dirty; }
    // Writes the file whole through QSaveFile: a crash leaves the old one.
    bool save();

private:
    void load();

    QString file;
    QMap<QString, Values> cameras;
    bool dirty = false;
};
