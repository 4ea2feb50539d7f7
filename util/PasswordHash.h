#pragma once

#include <QByteArray>
#include <QString>

// Salted PBKDF2-HMAC-SHA256 password hashes, stored as one text field:
// "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>".
class PasswordHash
{
public:
    static constexpr int DefaultIterations = 120000;

    static QString create(const QString &password, int iterations = DefaultIterations);
    static QString create(const QString &password, const QByteArray &salt, int iterations);
    // False for a malformed hash, never an exception.
    static bool verify(const QString &password, const QString &hash);
    static bool isWellFormed(const QString &hash);
};
