#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "Permissions.h"

// The values the station's database hands out and takes in. Plain copies: they
// cross threads and signals freely and hold no connection.
//
// Times are the station's local time (as the capture file names are); the
// database stores them as "yyyy-MM-ddTHH:mm:ss.zzz" text, so they sort and
// compare as text. Capture and report paths are relative to the storage root
// ("Image/20261213/091502.bmp"), so the storage folder can move; a report kept
// outside the storage root keeps its absolute path.

namespace records {

enum class CaptureKind
{
    Photo,
    Video
};

// The patient as the worklist (or the operator) gave them: the name keeps its
// DICOM components ("SMITH^JOHN" stays "SMITH^JOHN").
struct Patient
{
    QString name;
    QString patientId;
    QString sex;     // "M", "F", "O" or empty
    QDate birthDate; // invalid when unknown
    QString age;     // as given ("045Y"), when there is no birth date
};

struct Examination
{
    qint64 id = 0;
    Patient patient;
    QDateTime start;
    QDateTime end; // invalid while the examination is open
    QString studyInstanceUid;
    QString accessionNumber;
    // Whatever else the worklist sent, kept as it came.
    QJsonObject worklist;
    bool reported = false;
    QStringList reportPaths;

    bool isOpen() const { return !end.isValid(); }
};

struct Capture
{
    qint64 id = 0;
    QString path; // where the file is now (in the trash once deleted)
    CaptureKind kind = CaptureKind::Photo;
    QDateTime time;
    qint64 size = -1; // -1: not known yet
    QString sha256;   // lower-case hex; empty until hashed
    QString camera;   // the camera's name, empty when not known
    qint64 videoLengthMs = 0;
    qint64 examinationId = 0; // 0: unassigned
    bool missing = false;     // the file was not there at the last look
    bool deleted = false;     // moved to the trash by the operator
    QString originalPath;     // where a deleted capture was taken to
};

// What addCapture is told. The file must be complete (written and closed).
struct NewCapture
{
    // Belong to the open examination, or to the day's unassigned list when none is open.
    static constexpr qint64 OpenExamination = -1;

    NewCapture(const QString &path = QString(), CaptureKind kind = CaptureKind::Photo,
               const QDateTime &time = QDateTime(), const QString &camera = QString(),
               qint64 videoLengthMs = 0, qint64 examinationId = OpenExamination)
        : path(path), kind(kind), time(time), camera(camera), videoLengthMs(videoLengthMs),
          examinationId(examinationId)
    {
    }

    QString path; // absolute, or relative to the storage root; must lie inside it
    CaptureKind kind;
    QDateTime time; // invalid: now
    QString camera;
    qint64 videoLengthMs;
    qint64 examinationId; // OpenExamination, 0 for unassigned, or an examination's id
};

// An examination search; empty fields do not restrict.
struct ExaminationQuery
{
    QString name;      // part of the name, case-insensitive for Latin letters
    QString patientId; // exactly
    QDate from;        // examinations started on or after this day
    QDate to;          // ... on or before this day
};

struct ScanResult
{
    bool ok = false;    // false: nothing was changed (see lastError)
    int added = 0;      // files without a row, now unassigned captures
    int missing = 0;    // rows newly marked missing
    int returned = 0;   // rows whose file is back
    int hashQueued = 0; // files whose SHA-256 is still to be computed
};

struct ExportResult
{
    bool ok = false;
    QString error;
    QString folder;      // the examination's folder on the target
    QStringList files;   // relative to `folder`, as the manifest lists them
    QStringList missing; // captures whose file was not there (not exported)
    QStringList changed; // files whose SHA-256 no longer matches the database
    bool anonymised = false;
    QString pseudonym;   // anonymised: what stands for the patient ("ANON-...")
    QStringList leftOut; // anonymised: the report files not exported
};

// One row of the audit trail, as stored.
struct AuditRow
{
    qint64 id = 0;
    QString time; // ISO 8601 with milliseconds and the UTC offset
    QString user;
    QString event;
    QString object;
    QString detail;
    QString hash;
};

// The audit trail checked row by row against its hash chain.
struct AuditCheck
{
    bool ok = false;       // read completely and the chain is intact
    qint64 rows = 0;       // rows read
    qint64 firstBadId = 0; // the first row changed or removed (0: none)
    QString error;         // the trail could not be read (or written out) at all
};

// A station account, as stored (the password hash never leaves the database
// through this: see StationDatabase::checkLogin).
struct Account
{
    qint64 id = 0;
    QString name;
    Role role = Role::Operator;
    bool active = true;
    QDateTime created;
    int failures = 0;    // failed logins in a row
    QDateTime waitUntil; // no login is tried before this (invalid: none)
};

// What a login attempt came to.
struct LoginCheck
{
    enum Outcome
    {
        Accepted,
        Refused,  // no such account, or the wrong password
        Disabled, // the right password of a disabled account
        Waiting,  // too many failures: tried again too soon, not checked
    };
    Outcome outcome = Refused;
    Account account;     // the account named, when there is one
    int waitSeconds = 0; // Waiting, or Refused with a delay now imposed: how long
};

// What a change to the accounts came to.
enum class AccountChange
{
    Done,
    NoSuchAccount,
    NameTaken,
    InvalidInput,
    LastAdministrator,
    Failed
};

} // namespace records

Q_DECLARE_METATYPE(records::AuditRow)
