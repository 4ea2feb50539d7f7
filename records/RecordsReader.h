#pragma once

#include "RecordTypes.h"

#include <QAtomicInt>
#include <QByteArray>

#include <functional>

// Reading station.db beside a running station. Each call opens its own read-only
// connection for its own thread and closes it before returning, so it works from
// any thread and in another process, while the station holds the file open and
// writes: WAL gives it the last committed state and never blocks the writer.
// The calls block; a window runs them on a thread of its own (the export of a long
// video onto a USB stick takes a while) and may stop an export through `stop`.
namespace records {

// All examinations, newest first, with their captures, and the unassigned captures:
//   {"schemaVersion": 4, "storageRoot": "/abs/Orvik_windows",
//    "examinations": [{"id", "patientId", "name", "sex", "birthDate", "age", "start",
//                      "end" (null while open), "studyUid", "accessionNumber",
//                      "reported", "reportPaths": [...], "captures": [...]}],
//    "unassigned": [...]}
// with each capture {"id", "path" (absolute), "kind" ("photo"/"video"), "time", "size",
// "sha256" (null until hashed), "camera", "videoLengthMs", "missing", "deleted"}.
// Times are local ISO 8601 with milliseconds. An empty array and `error` set when
// the file cannot be read (none yet, another schema version).
QByteArray examinationsJson(const QString &storageRoot, QString *error = nullptr);

// Copies an examination onto `targetDir` (a USB stick): a new folder
// "<yyyyMMdd_hhmmss>_<patient ID>" holding its captures and report files under
// their storage paths (Image/..., Video/..., report/...) and SHA256SUMS, which
// `sha256sum -c SHA256SUMS` checks from inside that folder. Deleted captures stay
// behind; missing ones are listed in the result. A file whose sum differs from the
// recorded one is still copied, listed in `changed`, and the manifest has the sum of
// what was copied. On failure (`error`) the folder keeps what was copied so far and
// has no SHA256SUMS, so it is never taken for a complete export.
//
// Anonymised, the patient's name and ID appear nowhere in it: the folder is named
// "<yyyyMMdd_hhmmss>_<pseudonym>", the reports (which print the name) are left out,
// and the captures (BMP photos and AVI videos, which carry no patient data) are
// copied as they are; `options.addFiles` may add files made from them. The
// pseudonym "ANON-" + 12 hex digits is a keyed hash of the patient's ID and name,
// so one patient's exports stay linked, but only the station (whose key lies in its
// storage root, see pseudonym()) can tell whom it stands for.
struct ExportOptions
{
    bool anonymise = false;
    // Called after the captures are copied, before the manifest: writes further files
    // into `folder` and returns their names relative to it, which the manifest then
    // lists. `examination` is as the export shows it (anonymised: name and patient ID
    // are the pseudonym, nothing else of the patient is left); `photos` are the
    // copied photos. An `error` fails the export.
    std::function<QStringList(const QString &folder, const Examination &examination,
                              const QStringList &photos, const QAtomicInt *stop, QString *error)>
        addFiles;
};
ExportResult exportExamination(const QString &storageRoot, qint64 examinationId,
                               const QString &targetDir, const QAtomicInt *stop = nullptr,
                               const ExportOptions &options = {});

// The pseudonym of a patient in anonymised exports of this storage root. The key is
// made on first use (random, owner-only file "pseudonym.key"); empty when it cannot be
// read or made.
QString pseudonym(const QString &storageRoot, const QString &patientId, const QString &name);

// Checks the audit trail's hash chain (see StationDatabase::audit). `error` is set
// when the file cannot be read.
AuditCheck verifyAudit(const QString &storageRoot);

// Writes the audit trail to `csvPath` as CSV (RFC 4180: a header line
// id,time,user,event,object,detail,hash, CRLF line ends, fields quoted where they
// hold a comma, a quote or a line break) and checks its chain while doing so. The
// file is written whole, also when the chain is broken; on `error` nothing is
// written, and an existing file stays as it was.
AuditCheck exportAuditCsv(const QString &storageRoot, const QString &csvPath);

} // namespace records
