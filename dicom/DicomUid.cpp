/*
 * Checks UID syntax with a pattern and a 64-character limit. New UIDs come from DCMTK under the
 * given root only when that root is valid and at most 30 characters long; otherwise DCMTK's site
 * root is used.
 */
#include "DicomUid.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcuid.h>

#include <QRegularExpression>

bool DicomUid::isValid(const QString &uid)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*$"));
    return uid.size() <= 64 && pattern.match(uid).hasMatch();
}

QString DicomUid::make(const QString &root)
{
    // Room for the host, process, time and counter parts DCMTK appends.
    const bool usable = isValid(root) && root.size() <= 30;
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, usable ? root.toLatin1().constData() : SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(uid);
}
