/*
 * Serves the read side of the station's records: each public call builds a Reader, which is a
 * read-only connection holding one transaction, pulls examinations and captures through sql::
 * queries, and releases it before any slow file work. examinationsJson turns the rows into one
 * JSON document with absolute paths. exportExamination copies an examination's files into a fresh
 * folder, hashing each copy, lets options.addFiles add more, and writes SHA256SUMS last as the
 * mark of a finished export. pseudonym derives anonymised names from a key file kept per storage
 * root, and the two audit calls check the hash chain, one of them also streaming the rows into a
 * CSV file that is replaced as a whole.
 */
#include "RecordsReader.h"

#include "FileHash.h"
#include "RecordSql.h"
#include "StationDatabase.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSqlQuery>

namespace records {

namespace {

// A read-only connection for this call, gone when the call returns. Reads run in
// one transaction, so the examinations and their captures come from the same
// committed state.
class Reader
{
public:
    // Each Reader gets a connection name of its own, so several readers on different threads never
    // share a QSqlDatabase connection.
    explicit Reader(const QString &storageRoot) : m_name(sql::uniqueConnectionName("reader"))
    {
        const QString path = StationDatabase::databasePath(storageRoot);
        // A missing database file is reported as an error here and is never handed to openReader;
        // m_open then stays false.
        if (!QFileInfo(path).isFile()) {
            m_error = QStringLiteral("no database at %1").arg(path);
            return;
        }
        // BEGIN runs only after a successful open, so the destructor's COMMIT is paired with it
        // only when m_open is true.
        m_open = sql::openReader(m_name, path, &m_error);
        if (m_open)
            QSqlQuery(db()).exec(QStringLiteral("BEGIN"));
    }
    // COMMIT ends the read transaction before the connection is closed; sql::close runs even when
    // opening failed, so a half-made connection is released too.
    ~Reader()
    {
        if (m_open)
            QSqlQuery(db()).exec(QStringLiteral("COMMIT"));
        sql::close(m_name);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }
    // The false argument looks up the existing connection without opening it again.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    bool m_open = false;
    QString m_error;
};

// Stored paths may be relative to the storage root or absolute; for example "Image/a.bmp" under
// "/data" gives "/data/Image/a.bmp", and an absolute path is returned unchanged.
QString absolute(const QString &root, const QString &stored)
{
    return QDir::isAbsolutePath(stored) ? stored : root + QLatin1Char('/') + stored;
}

// An invalid time, such as the end of an examination still open, becomes JSON null instead of an
// empty string.
QJsonValue timeValue(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(sql::toText(time)) : QJsonValue(QJsonValue::Null);
}

// Builds one JSON object per capture, in the order given, with the path made absolute and an empty
// sha256 written as null.
QJsonArray captureArray(const QString &root, const QList<Capture> &captures)
{
    QJsonArray array;
    for (const Capture &c : captures) {
        array.append(QJsonObject{
            {QStringLiteral("id"), c.id},
            {QStringLiteral("path"), absolute(root, c.path)},
            {QStringLiteral("kind"), sql::kindText(c.kind)},
            {QStringLiteral("time"), timeValue(c.time)},
            {QStringLiteral("size"), c.size},
            {QStringLiteral("sha256"),
             c.sha256.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(c.sha256)},
            {QStringLiteral("camera"), c.camera},
            {QStringLiteral("videoLengthMs"), c.videoLengthMs},
            {QStringLiteral("missing"), c.missing},
            {QStringLiteral("deleted"), c.deleted},
        });
    }
    return array;
}

// Letters, digits, '-' and '_' only: a patient ID from outside never climbs out of
// the target folder or trips a stick's file system.
QString safeName(const QString &text)
{
    // Every other character becomes '_'; for example "../x y" gives "___x_y", so neither a slash
    // nor a dot survives.
    QString name;
    for (const QChar c : text)
        name += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
                    ? c
                    : QLatin1Char('_');
    // Caps the name at 64 characters so the folder name stays short.
    return name.left(64);
}

// One line as sha256sum writes it; a name with a backslash or a line break is
// escaped and the line marked with a leading backslash, as GNU coreutils does.
QByteArray manifestLine(const QString &sum, const QString &name)
{
    // For example the name "a\b" gives the line "\<sum>  a\\b" followed by a newline; names
    // without a backslash or line break are written unchanged with no leading backslash.
    QByteArray encoded = name.toUtf8();
    const bool escape = encoded.contains('\\') || encoded.contains('\n');
    if (escape)
        encoded.replace('\\', "\\\\").replace('\n', "\\n");
    return (escape ? QByteArray("\\") : QByteArray()) + sum.toLatin1() + "  " + encoded + '\n';
}

} // namespace

// On any read failure the document is still produced, with empty arrays, and the error goes
// through `error`.
QByteArray examinationsJson(const QString &storageRoot, QString *error)
{
    // The root is cleaned and made absolute once, so every path in the output is absolute and free
    // of "." or "..".
    const QString root = QDir::cleanPath(QDir(storageRoot).absolutePath());
    Reader reader(root);
    QString problem = reader.error();
    QJsonArray examinations;
    QJsonArray unassigned;
    if (reader.isOpen()) {
        QSqlDatabase db = reader.db();
        // An empty filter and no binds ask sql::examinations for every examination; each one's
        // captures come from a further query on the same connection, inside the same read
        // transaction.
        for (const Examination &e : sql::examinations(db, QString(), {}, &problem)) {
            QJsonArray reports;
            for (const QString &path : e.reportPaths)
                reports.append(absolute(root, path));
            examinations.append(QJsonObject{
                {QStringLiteral("id"), e.id},
                {QStringLiteral("patientId"), e.patient.patientId},
                {QStringLiteral("name"), e.patient.name},
                {QStringLiteral("sex"), e.patient.sex},
                {QStringLiteral("birthDate"),
                 e.patient.birthDate.isValid()
                     ? QJsonValue(e.patient.birthDate.toString(Qt::ISODate))
                     : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("age"), e.patient.age},
                {QStringLiteral("start"), timeValue(e.start)},
                {QStringLiteral("end"), timeValue(e.end)},
                {QStringLiteral("studyUid"), e.studyInstanceUid},
                {QStringLiteral("accessionNumber"), e.accessionNumber},
                {QStringLiteral("reported"), e.reported},
                {QStringLiteral("reportPaths"), reports},
                {QStringLiteral("captures"),
                 captureArray(
                     root, sql::captures(db, QStringLiteral("examination = ?"), {e.id}, &problem))},
            });
        }
        // Captures with no examination form the "unassigned" list.
        unassigned = captureArray(
            root, sql::captures(db, QStringLiteral("examination IS NULL"), {}, &problem));
    }
    // problem holds the Reader's error or whatever the sql calls wrote into it.
    if (error)
        *error = problem;
    const QJsonObject document{
        {QStringLiteral("schemaVersion"), sql::schemaVersion},
        {QStringLiteral("storageRoot"), root},
        {QStringLiteral("examinations"), examinations},
        {QStringLiteral("unassigned"), unassigned},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// The key is read once per call; the same key and the same inputs always give the same pseudonym.
QString pseudonym(const QString &storageRoot, const QString &patientId, const QString &name)
{
    const QString path = QDir(storageRoot).absoluteFilePath(QStringLiteral("pseudonym.key"));
    QFile file(path);
    QByteArray key;
    // Reads up to 64 bytes, so a key file longer than 32 bytes shows up with the wrong size and is
    // rejected instead of being cut short.
    if (file.open(QIODevice::ReadOnly))
        key = file.read(64);
    file.close();
    // A wrong size with the file present means an unusable key; a new key is made only when no
    // file exists, so an existing key is never overwritten.
    if (key.size() != 32) {
        if (file.exists()) {
            qWarning().noquote() << "[Records] unusable pseudonym key" << path;
            return QString();
        }
        key.resize(32);
        // Fills the 32 bytes as eight 32-bit words from the system's random source.
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()),
                                             reinterpret_cast<quint32 *>(key.data() + 32));
        // Owner-only from the start, and never replaced once there: a new key would
        // unlink every pseudonym given so far.
        QSaveFile save(path);
        // The permissions are set before anything is written and commit() moves the file into
        // place only when all of it was written; any failing step returns an empty pseudonym.
        if (!QDir().mkpath(storageRoot) || !save.open(QIODevice::WriteOnly) ||
            !save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            save.write(key) != key.size() || !save.commit()) {
            qWarning().noquote() << "[Records] cannot write" << path << save.errorString();
            return QString();
        }
    }
    // The newline between ID and name keeps ("AB","C") and ("A","BC") apart.
    const QByteArray text = patientId.toUtf8() + '\n' + name.toUtf8();
    // HMAC-SHA256 under the key, cut to 12 hex digits, which is 48 bits.
    return QStringLiteral("ANON-") + QString::fromLatin1(QMessageAuthenticationCode::hash(
                                                             text, key, QCryptographicHash::Sha256)
                                                             .toHex()
                                                             .left(12));
}

// Reads the database first, then copies files with no connection held.
ExportResult exportExamination(const QString &storageRoot, qint64 examinationId,
                               const QString &targetDir, const QAtomicInt *stop,
                               const ExportOptions &options)
{
    const bool anonymise = options.anonymise;
    ExportResult result;
    const QString root = QDir::cleanPath(QDir(storageRoot).absolutePath());
    Examination examination;
    QList<Capture> captures;
    {
        // The Reader is scoped to this block, so its transaction and connection end before any
        // copying starts.
        Reader reader(root);
        if (!reader.isOpen()) {
            result.error = reader.error();
            return result;
        }
        QSqlDatabase db = reader.db();
        const QList<Examination> found =
            sql::examinations(db, QStringLiteral("e.id = ?"), {examinationId}, &result.error);
        // An empty result with no error means the ID does not exist.
        if (found.isEmpty()) {
            if (result.error.isEmpty())
                result.error = QStringLiteral("no examination %1").arg(examinationId);
            return result;
        }
        examination = found.first();
        // Captures marked deleted are never selected, so they are neither copied nor listed as
        // missing.
        captures = sql::captures(db, QStringLiteral("examination = ? AND deleted = 0"),
                                 {examinationId}, &result.error);
        if (!result.error.isEmpty())
            return result;
    }

    result.anonymised = anonymise;
    if (anonymise) {
        result.pseudonym = pseudonym(root, examination.patient.patientId, examination.patient.name);
        if (result.pseudonym.isEmpty()) {
            result.error = QStringLiteral("no pseudonym key in %1").arg(root);
            return result;
        }
    }
    // Without anonymisation the folder suffix is the cleaned patient ID; an empty suffix leaves
    // just the timestamp.
    const QString suffix = anonymise ? result.pseudonym : safeName(examination.patient.patientId);
    const QString base = QDir(targetDir).absoluteFilePath(
        examination.start.toString(QStringLiteral("yyyyMMdd_hhmmss")) +
        (suffix.isEmpty() ? QString() : QLatin1Char('_') + suffix));
    // An earlier export of the same examination stays as it is.
    QString folder = base;
    // For example, when "20240101_101500_P1" already exists, "…_P1_1" and then "…_P1_2" are tried
    // until one is free.
    for (int n = 1; QFileInfo::exists(folder); ++n)
        folder = base + QLatin1Char('_') + QString::number(n);
    if (!QDir().mkpath(folder)) {
        result.error = QStringLiteral("cannot create %1").arg(folder);
        return result;
    }
    result.folder = folder;

    // source is the absolute file to copy; recordedSum is the database's sum, empty for reports
    // and unhashed captures.
    struct Item
    {
        QString source;
        QString name; // inside the folder
        QString recordedSum;
    };
    QList<Item> items;
    // Walks the captures in the reverse of the order sql::captures returns them; both the copy
    // order and the manifest follow it.
    for (auto it = captures.crbegin(); it != captures.crend(); ++it) {
        if (QFileInfo(absolute(root, it->path)).isFile())
            items << Item{absolute(root, it->path), it->path, it->sha256};
        else
            result.missing << it->path;
    }
    // Reports are checked after all captures, so their files come last in the manifest.
    for (const QString &report : examination.reportPaths) {
        // A report prints the patient's name and ID.
        if (anonymise) {
            result.leftOut << report;
            continue;
        }
        // A report stored by absolute path is placed under "report/" by file name alone; a
        // relative one keeps its stored path.
        const QString name = QDir::isAbsolutePath(report)
                                 ? QStringLiteral("report/") + QFileInfo(report).fileName()
                                 : report;
        if (QFileInfo(absolute(root, report)).isFile())
            items << Item{absolute(root, report), name, QString()};
        else
            result.missing << report;
    }

    // Holds one sha256sum line per file in the order copied.
    QByteArray manifest;
    for (const Item &item : items) {
        const QString sum = files::copyWithSha256(
            item.source, folder + QLatin1Char('/') + item.name, stop, &result.error);
        // An empty sum ends the export at once; the folder keeps what was copied and never gets
        // SHA256SUMS.
        if (sum.isEmpty())
            return result;
        // A mismatch does not stop the copy; the manifest records the sum of the bytes actually
        // copied.
        if (!item.recordedSum.isEmpty() && item.recordedSum != sum)
            result.changed << item.name;
        manifest += manifestLine(sum, item.name);
        result.files << item.name;
    }

    if (options.addFiles) {
        QStringList photos;
        // Photos are picked by a ".bmp" ending, whatever its case, among the files actually
        // copied.
        for (const Item &item : items)
            if (item.name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
                photos << folder + QLatin1Char('/') + item.name;
        // The callback receives a copy; when anonymised, it is stripped down to the pseudonym so
        // nothing identifying reaches added files.
        Examination shown = examination;
        if (anonymise) {
            shown.patient = Patient();
            shown.patient.name = result.pseudonym;
            shown.patient.patientId = result.pseudonym;
            shown.studyInstanceUid.clear();
            shown.accessionNumber.clear();
            shown.worklist = QJsonObject();
            shown.reportPaths.clear();
        }
        // Any error text set by the callback fails the export before SHA256SUMS is written.
        const QStringList added = options.addFiles(folder, shown, photos, stop, &result.error);
        if (!result.error.isEmpty())
            return result;
        for (const QString &name : added) {
            const QString path = folder + QLatin1Char('/') + name;
            // Added files are hashed where they lie, since they were not copied through
            // copyWithSha256.
            const QString sum = files::sha256(path, stop);
            if (sum.isEmpty()) {
                result.error = QStringLiteral("cannot read %1").arg(path);
                return result;
            }
            manifest += manifestLine(sum, name);
            result.files << name;
        }
    }

    // Written last, through QSaveFile, so SHA256SUMS appears only complete and only after every
    // listed file exists.
    QSaveFile sums(folder + QStringLiteral("/SHA256SUMS"));
    if (!sums.open(QIODevice::WriteOnly) || sums.write(manifest) != manifest.size() ||
        !sums.commit()) {
        result.error =
            QStringLiteral("cannot write %1: %2").arg(sums.fileName(), sums.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

namespace {

// For example `a"b` becomes `"a""b"`; a field without a comma, quote, CR or LF is written
// unquoted.
QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

} // namespace

// The chain check runs inside the Reader's single read transaction, so it sees one consistent
// state.
AuditCheck verifyAudit(const QString &storageRoot)
{
    Reader reader(storageRoot);
    if (!reader.isOpen()) {
        AuditCheck check;
        check.error = reader.error();
        return check;
    }
    QSqlDatabase db = reader.db();
    return sql::verifyAudit(db);
}

AuditCheck exportAuditCsv(const QString &storageRoot, const QString &csvPath)
{
    AuditCheck check;
    Reader reader(storageRoot);
    if (!reader.isOpen()) {
        check.error = reader.error();
        return check;
    }
    // QSaveFile writes to a temporary file; the target is replaced only on commit().
    QSaveFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly)) {
        check.error = QStringLiteral("cannot write %1: %2").arg(csvPath, file.errorString());
        return check;
    }
    // The header and each row end with CRLF.
    file.write("id,time,user,event,object,detail,hash\r\n");
    QSqlDatabase db = reader.db();
    // sql::verifyAudit calls the callback once per row as it checks the chain; each row starts
    // with its numeric id, unquoted, followed by the quoted-where-needed text fields.
    check = sql::verifyAudit(db, [&file](const AuditRow &row) {
        QByteArray line = QByteArray::number(row.id);
        for (const QString &field :
             {row.time, row.user, row.event, row.object, row.detail, row.hash})
            line += ',' + csvField(field);
        file.write(line + "\r\n");
    });
    // With an error the temporary file is discarded and an existing CSV stays as it was.
    if (!check.error.isEmpty()) {
        file.cancelWriting();
        return check;
    }
    // A failed commit turns an otherwise good check into a failure with the write error.
    if (!file.commit()) {
        check.ok = false;
        check.error = QStringLiteral("cannot write %1: %2").arg(csvPath, file.errorString());
    }
    return check;
}

} // namespace records
