/*
 * Parses INI text into classified lines with byte offsets, and converts single values between
 * their escaped file form and plain text. lines() walks the bytes once and carries the current
 * group from each header to the lines after it. For every entry it records where the value starts
 * and ends, so a caller can replace just those bytes. escape() quotes and backslash-escapes
 * whatever unescape() would otherwise split, trim or reinterpret, and unescapeText() undoes the
 * "@" doubling that escape() adds.
 */
#include "IniText.h"

#include <algorithm>
#include <iterator>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Returns the digit's value only when it is below `base`, else -1: '8' gives -1 in base 8, 'F'
// gives 15 in base 16, and 'g' gives -1 in any base.
int digitValue(char c, int base)
{
    const int value = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    return value < base ? value : -1;
}

void chopBlanks(QString &text)
{
    // Only trailing spaces and tabs are removed; leading ones are kept.
    int n = text.size();
    while (n > 0 && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

} // namespace

namespace IniText {

QVector<Line> lines(const QByteArray &content)
{
    QVector<Line> lines;
    QString group;
    int pos = 0;
    while (pos < content.size()) {
        Line line;
        line.start = pos;
        // A last line without "\n" ends at the end of the content. A "\r" before the line end is
        // left out of the line's text but stays within start..next, so CRLF files parse the same
        // as LF files.
        int end = content.indexOf('\n', pos);
        line.next = end < 0 ? content.size() : end + 1;
        if (end < 0)
            end = content.size();
        if (end > pos && content.at(end - 1) == '\r')
            --end;
        pos = line.next;

        int i = line.start;
        while (i < end && isBlank(content.at(i)))
            ++i;
        line.group = group;
        // Blank lines and comments keep the group they sit in; only a header changes `group` for
        // the lines after it.
        if (i == end) {
            line.kind = Line::Blank;
        } else if (content.at(i) == ';' || content.at(i) == '#') {
            line.kind = Line::Comment;
        } else if (content.at(i) == '[') {
            // The closing bracket must be on the same line, and anything after it on that line is
            // ignored. "[General]" in any case names the group before any header, so its keys
            // share group "" with the keys at the top of the file.
            const int close = content.indexOf(']', i);
            if (close < 0 || close >= end) {
                line.kind = Line::Bad;
            } else {
                line.kind = Line::Group;
                group = QString::fromUtf8(content.mid(i + 1, close - i - 1).trimmed());
                if (group.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
                    group.clear();
                line.group = group;
            }
        } else {
            int equals = -1;
            int stop = end;
            bool quoted = false;
            // Finds the first unquoted "=" and the first unquoted ";", skipping the byte after
            // each backslash. In `a = "x;y" ; note` the quoted ";" belongs to the value and the
            // second one starts the comment. A ";" before any "=" makes the line Bad.
            for (int j = i; j < end; ++j) {
                const char c = content.at(j);
                if (c == '\\') {
                    ++j;
                } else if (c == '"') {
                    quoted = !quoted;
                } else if (c == '=' && !quoted && equals < 0) {
                    equals = j;
                } else if (c == ';' && !quoted) {
                    stop = j;
                    break;
                }
            }
            if (equals < 0) {
                line.kind = Line::Bad;
            } else {
                line.kind = Line::Entry;
                // Example: `  port = 8888 ; main` gives the name "port", and valueStart..valueEnd
                // cover just "8888", without the blanks on either side.
                line.name = content.mid(i, equals - i).trimmed();
                line.valueStart = equals + 1;
                while (line.valueStart < stop && isBlank(content.at(line.valueStart)))
                    ++line.valueStart;
                line.valueEnd = stop;
                while (line.valueEnd > line.valueStart && isBlank(content.at(line.valueEnd - 1)))
                    --line.valueEnd;
            }
        }
        lines << line;
    }
    return lines;
}

QStringList unescape(const QByteArray &raw, bool split)
{
    QStringList items;
    QString current;
    QByteArray plain; // undecoded run of UTF-8 bytes
    bool quoted = false;
    bool currentQuoted = false;
    // Raw bytes are gathered in `plain` and decoded together, so a multi-byte UTF-8 character is
    // never split. flush() runs before each escape appends its character, which keeps the decoded
    // text in order.
    const auto flush = [&] {
        current += QString::fromUtf8(plain);
        plain.clear();
    };
    // Ends one item: an item that had quotes keeps its trailing blanks, and any other item loses
    // them.
    const auto endItem = [&] {
        flush();
        if (!currentQuoted)
            chopBlanks(current);
        items << current;
        current.clear();
        currentQuoted = false;
    };
    int i = 0;
    while (i < raw.size()) {
        const char c = raw.at(i++);
        // A backslash as the very last byte has nothing to escape and is kept as a plain byte.
        if (c == '\\' && i < raw.size()) {
            flush();
            const char e = raw.at(i++);
            static const char codes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            const auto code = std::find_if(std::begin(codes), std::end(codes),
                                           [e](const char *pair) { return pair[0] == e; });
            // Named escapes map to their control or literal character. An escape letter that is
            // outside this table and is neither x nor 0-7 is dropped together with its backslash.
            if (code != std::end(codes)) {
                current += QLatin1Char((*code)[1]);
            } else if (e == 'x' || (e >= '0' && e <= '7')) {
                const int base = e == 'x' ? 16 : 8;
                uint value = e == 'x' ? 0 : uint(e - '0');
                for (int digit; i < raw.size() && (digit = digitValue(raw.at(i), base)) >= 0; ++i)
                    value = value * uint(base) + uint(digit);
                current += QChar(ushort(value));
            }
        } else if (c == '"') {
            quoted = !quoted;
            currentQuoted = true;
            // After a closing quote the blanks that follow are skipped, so `"a" , b` keeps no
            // blank after "a".
            if (!quoted) {
                while (i < raw.size() && isBlank(raw.at(i)))
                    ++i;
            }
        } else if (c == ',' && split && !quoted) {
            // Example with split: `"a, b" , c ` gives "a, b", since that comma was inside quotes,
            // and "c" with its trailing blank chopped.
            endItem();
            while (i < raw.size() && isBlank(raw.at(i)))
                ++i;
        } else {
            plain += c;
        }
    }
    // The last item is always added, so even empty input gives one empty string and callers can
    // take value(0).
    endItem();
    return items;
}

QString unescapeText(const QByteArray &raw)
{
    QString text = unescape(raw, false).value(0);
    // Only the first item exists, since `split` is false. "@@x" becomes "@x" and exactly
    // "@Invalid()" becomes empty; any other text starting with "@" is kept as it stands.
    if (text.startsWith(QLatin1String("@@")))
        text.remove(0, 1);
    else if (text == QLatin1String("@Invalid()"))
        text.clear();
    return text;
}

QByteArray escape(const QString &text)
{
    // A leading "@" is doubled so that unescapeText() removes one again: "@Invalid()" is written
    // as "@@Invalid()" and reads back unchanged rather than as empty.
    const QString value = text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    QByteArray result;
    QString plain; // encoded in one go, so characters beyond 16 bits stay whole
    const auto flush = [&] {
        result += plain.toUtf8();
        plain.clear();
    };
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (const QChar qc : value) {
        const ushort ch = qc.unicode();
        // A ";", "," or "=" anywhere makes the whole value quoted, so that when it is read back a
        // ";" cannot start a comment and a "," cannot split a list entry.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // "\x1" followed by "a" would read as "\x1a".
        if (escapeNextIfHex && ch < 0x80 && digitValue(char(ch), 16) >= 0) {
            // While the flag holds, every following hex digit is escaped too, because each such
            // escape itself ends in a hex digit. Control 0x01 followed by "ab" is written as
            // "\x1\x61\x62".
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        const char *named = ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : nullptr;
        if (named) {
            flush();
            result += named;
        } else if (ch == '"' || ch == '\\') {
            flush();
            result += '\\';
            result += char(ch);
        } else if (ch < 0x20 || ch == 0x7f) {
            flush();
            // Other control characters and DEL are written as lowercase hex without padding, so
            // 0x7f becomes "\x7f".
            result += "\\x" + QByteArray::number(ch, 16);
            escapeNextIfHex = true;
        } else {
            plain += qc;
        }
    }
    flush();
    // Unquoted values lose their outer blanks when read, so leading or trailing spaces force
    // quotes: " a" is written as `" a"`.
    if (needsQuotes || result.startsWith(' ') || result.endsWith(' '))
        result = '"' + result + '"';
    return result;
}

} // namespace IniText
