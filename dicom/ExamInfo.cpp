/*
 * Turns typed sex and age into DICOM codes and counts whole years between two dates; unrecognised
 * input yields an empty string or -1.
 */
#include "ExamInfo.h"

#include <QRegularExpression>

QString ExamInfo::dicomSex(const QString &typed)
{
    const QString s = typed.trimmed().toLower();
    if (s == QStringLiteral("男") || s == QLatin1String("m") || s == QLatin1String("male"))
        return QStringLiteral("M");
    if (s == QStringLiteral("女") || s == QLatin1String("f") || s == QLatin1String("female"))
        return QStringLiteral("F");
    if (s == QStringLiteral("其他") || s == QLatin1String("o") || s == QLatin1String("other"))
        return QStringLiteral("O");
    return QString();
}

// Takes 1–3 digits and an optional unit. "3个月" gives 3 and the month letter, so "003M". A bare
// "45" defaults to years, so "045Y".
QString ExamInfo::dicomAge(const QString &typed)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{1,3})\\s*(岁|周岁|年|y|yr|yrs|year|years|个月|月|m|mo|month|"
                       "months|周|w|wk|week|weeks|天|日|d|day|days)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(typed);
    if (!m.hasMatch())
        return QString();
    const int number = m.captured(1).toInt();
    const QString unit = m.captured(2).toLower();
    QChar letter = QLatin1Char('Y');
    // Any unit starting with "m" means months, so "m" is never read as minutes. Units such as "岁",
    // "年" and "y" fall through to Y.
    if (unit.contains(QStringLiteral("月")) || unit.startsWith(QLatin1Char('m')))
        letter = QLatin1Char('M');
    else if (unit == QStringLiteral("周") || unit.startsWith(QLatin1Char('w')))
        letter = QLatin1Char('W');
    else if (unit == QStringLiteral("天") || unit == QStringLiteral("日") ||
             unit.startsWith(QLatin1Char('d')))
        letter = QLatin1Char('D');
    return QStringLiteral("%1%2").arg(number, 3, 10, QLatin1Char('0')).arg(letter);
}

// The year count drops by one when the birthday has not yet come in the day's year. For example,
// born on the 10th of month 5 and counted on the 9th of month 5, 24 years later, gives 23.
int ExamInfo::ageInYears(const QDate &birth, const QDate &day)
{
    if (!birth.isValid() || !day.isValid() || birth > day)
        return -1;
    int years = day.year() - birth.year();
    if (day.month() < birth.month() || (day.month() == birth.month() && day.day() < birth.day()))
        --years;
    return years;
}
