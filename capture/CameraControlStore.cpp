/*
 * Keeps a map from camera identity to named integer values, read from a text file when the store
 * is built and written back whole by save. The constructor calls load. setValue marks the store
 * dirty only when a value really changes, and save writes nothing until something is dirty. Group
 * headers are percent-decoded on load and percent-encoded on save, so brackets or line breaks
 * inside an identity survive the round trip. An empty file name keeps everything in memory only.
 */
#include "CameraControlStore.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

CameraControlStore::CameraControlStore(const QString &file) : file(file)
{
    load();
}

// A line that is neither a group nor "name=integer" is skipped: a damaged file
// costs its damaged lines, never the rest, and never the program.
void CameraControlStore::load()
{
    if (file.isEmpty())
        return;
    QFile in(file);
    // A missing file is a first run: the store starts empty and no warning is given.
    if (!in.exists())
        return;
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[CameraControlStore] 无法读取" << file << in.errorString();
        return;
    }
    QString identity;
    bool inGroup = false;
    while (!in.atEnd()) {
        // trimmed drops the newline that readLine keeps, and any padding, so "exposure = 156"
        // still parses.
        const QString line = QString::fromUtf8(in.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            identity = QUrl::fromPercentEncoding(line.mid(1, line.size() - 2).toUtf8());
            // An empty group "[]" turns inGroup off, so its lines are skipped rather than landing
            // in the group before it.
            inGroup = !identity.isEmpty();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        bool ok = false;
        const int value = line.mid(equals + 1).trimmed().toInt(&ok);
        const QString name = line.left(equals).trimmed();
        // equals is -1 with no '=' and 0 for "=5", so "<= 0" catches both a missing sign and an
        // empty name; "gain=abc" fails on ok.
        if (!inGroup || equals <= 0 || !ok || name.isEmpty()) {
            qWarning().noquote() << "[CameraControlStore] 忽略无效行:" << line.left(80);
            continue;
        }
        // A repeated name keeps its last value, and a repeated group merges into the first.
        cameras[identity].insert(name, value);
    }
}

CameraControlStore::Values CameraControlStore::values(const QString &identity) const
{
    return cameras.value(identity);
}

void CameraControlStore::setValue(const QString &identity, const QString &name, int value)
{
    if (identity.isEmpty() || name.isEmpty())
        return;
    Values &values = cameras[identity];
    // An unchanged value leaves dirty as it is, so a save that follows writes nothing.
    if (values.contains(name) && values.value(name) == value)
        return;
    values.insert(name, value);
    dirty = true;
}

bool CameraControlStore::save()
{
    // Nothing to write counts as success.
    if (!dirty || file.isEmpty())
        return true;
    QByteArray text("# Orvik Station: camera controls per camera identity\n");
    // QMap iterates in key order, so the file lists identities and names sorted.
    for (auto camera = cameras.cbegin(); camera != cameras.cend(); ++camera) {
        text += "\n[" + QUrl::toPercentEncoding(camera.key()) + "]\n";
        for (auto entry = camera->cbegin(); entry != camera->cend(); ++entry)
            text += entry.key().toUtf8() + '=' + QByteArray::number(entry.value()) + '\n';
    }
    QSaveFile out(file);
    // A short write also counts as failure; dirty stays true, so the next save tries again.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        qWarning().noquote() << "[CameraControlStore] 无法保存" << file << out.errorString();
        return false;
    }
    dirty = false;
    return true;
}
