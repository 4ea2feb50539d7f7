/*
 * Static helpers that turn stored patient and capture values into display text. Each returns a new
 * string, which is empty or the trimmed input when the value cannot be interpreted.
 */
#include "ExaminationText.h"

#include <QRegularExpression>

QString ExaminationText::readableName(const QString &dicomName)
{
    // Empty components are skipped, so "SMITH^^JOHN^" also reads "SMITH JOHN".
    const QString alphabetic = dicomName.section(QLatin1Char('='), 0, 0);
    return alphabetic.split(QLatin1Char('^'), Qt::SkipEmptyParts).join(QLatin1Char(' ')).trimmed();
}

QString ExaminationText::sex(const QString &code)
{
    // Case and surrounding spaces are ignored; any other code gives an empty string.
    const QString upper = code.trimmed().toUpper();
    if (upper == QLatin1String("M"))
        return tr("男");
    if (upper == QLatin1String("F"))
        return tr("女");
    if (upper == QLatin1String("O"))
        return tr("其他");
    return QString();
}

QString ExaminationText::age(const records::Patient &patient, const QDate &day)
{
    // A birth date after `day`, or an invalid date, falls through to the stored DICOM age.
    if (patient.birthDate.isValid() && day.isValid() && patient.birthDate <= day) {
        int years = day.year() - patient.birthDate.year();
        // Years drop by one before this year's birthday. A child one day short of a first birthday
        // gets 0 years, then 12 months reduced to 11, so it shows in months.
        if (day < patient.birthDate.addYears(years))
            --years;
        if (years >= 1)
            return tr("%1岁").arg(years);
        int months =
            (day.year() - patient.birthDate.year()) * 12 + day.month() - patient.birthDate.month();
        if (day.day() < patient.birthDate.day())
            --months;
        if (months >= 1)
            return tr("%1个月").arg(months);
        // Under one month the exact day count is shown.
        return tr("%1天").arg(patient.birthDate.daysTo(day));
    }
    // One to three digits, optional spaces, then a unit letter. "045Y" gives 45 years; any other
    // text is returned trimmed, so an empty age stays empty.
    static const QRegularExpression dicomAge(QStringLiteral("^(\\d{1,3})\\s*([DWMY])$"));
    const QRegularExpressionMatch match = dicomAge.match(patient.age.trimmed().toUpper());
    if (!match.hasMatch())
        return patient.age.trimmed();
    const int number = match.captured(1).toInt();
    switch (match.captured(2).at(0).toLatin1()) {
    case 'Y':
        return tr("%1岁").arg(number);
    case 'M':
        return tr("%1个月").arg(number);
    case 'W':
        return tr("%1周").arg(number);
    // Only 'D' reaches here, since the pattern allows no other letter.
    default:
        return tr("%1天").arg(number);
    }
}

QString ExaminationText::duration(qint64 milliseconds)
{
    // Rounded to the nearest second and clamped at zero: 1499 ms gives 0:01 and 1500 ms gives
    // 0:02.
    const qint64 seconds = qMax<qint64>(0, (milliseconds + 500) / 1000);
    const QLatin1Char zero('0');
    // 3725000 ms is 3725 s and reads "1:02:05", with the hours unpadded; 65000 ms reads "01:05".
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
}
