/*
 * Creates and checks salted PBKDF2-HMAC-SHA256 password hashes kept as four "$"-separated fields.
 * create() draws a 16-byte salt from the system random source and derives a 32-byte key. verify()
 * parses a stored hash, derives the key again with the stored salt and count, and compares every
 * byte of the two keys without stopping at the first difference.
 */
#include "PasswordHash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {

const QString scheme = QStringLiteral("pbkdf2-sha256");
constexpr int keyLength = 32;
constexpr int minIterations = 100000;
// Guards against a hand-edited settings file that would stall the login.
constexpr int maxIterations = 10000000;

struct Parsed
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool parse(const QString &hash, Parsed *out)
{
    const QStringList parts = hash.trimmed().split(QLatin1Char('$'));
    // A hash parses only with exactly four fields and the scheme name first. With a 16-byte salt
    // and a 32-byte key, the last two fields hold 24 and 44 base64 characters.
    if (parts.size() != 4 || parts[0] != scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // Counts outside 100000..10000000 are refused, so a hash stored with fewer iterations never
    // verifies, even with the right password.
    if (!ok || iterations < minIterations || iterations > maxIterations)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray key = QByteArray::fromBase64(parts[3].toLatin1());
    // Salts under 8 bytes and keys of any length but 32 are refused. fromBase64 has no way to
    // report bad characters, so these size checks are what catch a damaged field.
    if (salt.size() < 8 || key.size() != keyLength)
        return false;
    *out = {iterations, salt, key};
    return true;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, keyLength);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // ORs together the differences of all byte pairs, so the loop runs the full length whether the
    // keys differ in the first byte or the last.
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString PasswordHash::create(const QString &password, int iterations)
{
    QByteArray salt(16, Qt::Uninitialized);
    // The 16 salt bytes are filled as four 32-bit words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                          salt.size() / int(sizeof(quint32)));
    return create(password, salt, iterations);
}

QString PasswordHash::create(const QString &password, const QByteArray &salt, int iterations)
{
    // Neither the salt length nor the iteration count is checked here; a hash made outside
    // parse()'s ranges is one that verify() later refuses.
    return QStringList{scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(password, salt, iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool PasswordHash::verify(const QString &password, const QString &hash)
{
    Parsed parsed;
    if (!parse(hash, &parsed))
        return false;
    return constantTimeEquals(derive(password, parsed.salt, parsed.iterations), parsed.key);
}

bool PasswordHash::isWellFormed(const QString &hash)
{
    Parsed parsed;
    return parse(hash, &parsed);
}
