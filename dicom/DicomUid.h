#pragma once

#include <QString>

// New UIDs under the station's root. A root that is empty or not a valid UID
// prefix falls back to DCMTK's, so a typing error never yields invalid objects.
class DicomUid
{
public:
    static QString make(const QString &root);
    // True for a syntactically valid UID: digits and dots, no leading zeros, at most 64.
    static bool isValid(const QString &uid);
};
