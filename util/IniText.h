#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The INI syntax QSettings reads and writes, line by line, so a file can be edited in
// place and still mean to QSettings (and to a hand editor) what it means here.
namespace IniText {

struct Line
{
    enum Kind
    {
        Blank,
        Comment,
        Group,
        Entry,
        Bad
    };
    Kind kind = Blank;
    int start = 0; // first byte of the line
    int next = 0;  // first byte of the next line
    QString group; // the group the line is in (Group: the one it opens; "" before any)
    QByteArray name;
    int valueStart = 0; // Entry: the value's bytes, without blanks around or a ";" comment
    int valueEnd = 0;
};

// Comments start with ";" or "#"; a line that is neither blank, comment, group nor
// "name=value" is Bad (QSettings then calls the whole file a format error).
QVector<Line> lines(const QByteArray &content);

// A value's text: backslash escapes, quotes, and (when `split`) commas between entries.
QStringList unescape(const QByteArray &raw, bool split);
// One text value, with QSettings' "@" markers: "@@" is a literal "@", "@Invalid()" nothing.
QString unescapeText(const QByteArray &raw);
// `text` as a value that both unescapeText() and QSettings read back as `text`.
QByteArray escape(const QString &text);

} // namespace IniText
