// Reading a request's members from one parse, and writing compact replies.
#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <cstring>

namespace {

// QJsonDocument refuses a document nested deeper than this.
constexpr int kMaxNesting = 1024;
// An integer token of at most this many digits always fits a qint64, and Qt
// reads it back as the same text.
constexpr int kPlainIntegerDigits = 18;
constexpr ushort kByteOrderMark = 0xFEFF;

inline bool isDigit(ushort c)
{
    return c >= '0' && c <= '9';
}

inline bool isHexDigit(ushort c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hexValue(ushort c)
{
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Qt parses the message's UTF-8 form, in which a lone surrogate half has
// become '?'. Reads the unit at p as that form's character would read:
// sets *width to the units it spans.
inline ushort unitAt(const ushort* p, const ushort* end, int* width)
{
    const ushort c = *p;
    *width = 1;
    if (!QChar::isSurrogate(c))
        return c;
    if (QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
        *width = 2;
        return c;
    }
    return '?';
}

// A number token as QJsonDocument reads it, through Qt itself: true and its
// text when Qt accepts it. Only tokens off the plain-integer path come here.
bool otherNumberText(const ushort* begin, const ushort* end, QString* text)
{
    QByteArray json;
    json.reserve(int(end - begin) + 2);
    json += '[';
    for (const ushort* p = begin; p != end; ++p)
        json += char(*p);
    json += ']';
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    if (text)
        *text = doc.array().at(0).toVariant().toString();
    return true;
}

// A string's content [begin, end) as Qt reads it. Escaped strings take Qt's
// slow path, which keeps a leading byte-order mark; plain ones are decoded
// from UTF-8, which drops one.
QString decodeString(const ushort* begin, const ushort* end, bool escaped, bool dropMark)
{
    QString out;
    out.reserve(int(end - begin));
    const ushort* p = begin;
    if (!escaped && dropMark && p != end && *p == kByteOrderMark)
        ++p;
    while (p != end) {
        int width;
        ushort c = unitAt(p, end, &width);
        if (c != '\\' || !escaped) {
            out.append(reinterpret_cast<const QChar*>(p), width);
            if (width == 1 && c == '?')
                out[out.size() - 1] = QLatin1Char('?');
            p += width;
            continue;
        }
        ++p;  // the parser has checked that an escape is complete
        c = unitAt(p, end, &width);
        p += width;
        switch (c) {
        case 'b': out += QChar(0x8); break;
        case 'f': out += QChar(0xC); break;
        case 'n': out += QChar(0xA); break;
        case 'r': out += QChar(0xD); break;
        case 't': out += QChar(0x9); break;
        case 'u': {
            ushort value = 0;
            for (int i = 0; i < 4; ++i)
                value = ushort(value << 4 | hexValue(*p++));
            out += QChar(value);
            break;
        }
        default:  // any other character stands for itself, as Qt allows
            out += QChar(c);
        }
    }
    return out;
}

}  // namespace

// A validating reader with QJsonDocument's grammar and leniencies; it keeps
// only where the top-level members sit.
class JsonRequest::Parser
{
public:
    Parser(const QString& text, QVarLengthArray<Member, 16>& members)
        : base(reinterpret_cast<const ushort*>(text.constData())),
          p(base),
          end(base + text.size()),
          members(members)
    {
    }

    bool document()
    {
        if (p != end && *p == kByteOrderMark)
            ++p;
        skipSpace();
        if (p == end || *p != '{')
            return false;  // an array at the top is no object either
        if (!object(true))
            return false;
        skipSpace();
        return p == end;
    }

private:
    void skipSpace()
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool string(int* begin, int* finish, bool* escaped)
    {
        ++p;  // the opening quote
        *begin = int(p - base);
        *escaped = false;
        while (p != end) {
            const ushort c = *p;
            if (c == '"') {
                *finish = int(p - base);
                ++p;
                return true;
            }
            if (c != '\\') {
                int width;
                unitAt(p, end, &width);
                p += width;
                continue;
            }
            *escaped = true;
            if (++p == end)
                return false;
            int width;
            const ushort e = unitAt(p, end, &width);
            if (e == 'u') {
                if (end - p < 5)
                    return false;
                for (int i = 1; i <= 4; ++i) {
                    if (!isHexDigit(p[i]))
                        return false;
                }
                p += 5;
            } else if (e < 0x80) {
                p += width;
            } else {
                return false;  // Qt takes the UTF-8 lead byte and then trips on the rest
            }
        }
        return false;
    }

    bool number(Kind* kind)
    {
        const ushort* begin = p;
        if (*p == '-')
            ++p;
        const ushort* digits = p;
        if (p != end && *p == '0')
            ++p;
        else
            while (p != end && isDigit(*p))
                ++p;
        const int integerDigits = int(p - digits);
        bool plain = true;
        if (p != end && *p == '.') {
            plain = false;
            ++p;
            while (p != end && isDigit(*p))
                ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            plain = false;
            ++p;
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            while (p != end && isDigit(*p))
                ++p;
        }
        if (p == end)
            return false;
        const bool negativeZero = *begin == '-' && integerDigits == 1 && *digits == '0';
        if (plain && integerDigits >= 1 && integerDigits <= kPlainIntegerDigits && !negativeZero) {
            *kind = Kind::Number;
            return true;
        }
        *kind = Kind::OtherNumber;
        return otherNumberText(begin, p, nullptr);
    }

    bool literal(const char* word, Kind value, Kind* kind)
    {
        for (const char* w = word; *w; ++w, ++p) {
            if (p == end || *p != ushort(*w))
                return false;
        }
        *kind = value;
        return true;
    }

    bool value(Member* member)
    {
        if (p == end)
            return false;
        Kind kind = Kind::Empty;
        const int begin = int(p - base);
        int valueBegin = begin;
        int valueEnd = 0;
        bool escaped = false;
        switch (*p) {
        case '"':
            if (!string(&valueBegin, &valueEnd, &escaped))
                return false;
            kind = Kind::String;
            break;
        case '{':
            if (!object(false))
                return false;
            break;
        case '[':
            if (!array())
                return false;
            break;
        case 't':
            if (!literal("true", Kind::True, &kind))
                return false;
            break;
        case 'f':
            if (!literal("false", Kind::False, &kind))
                return false;
            break;
        case 'n':
            if (!literal("null", Kind::Empty, &kind))
                return false;
            break;
        default:
            // Qt starts a number at a point too (".5").
            if (*p != '-' && *p != '.' && !isDigit(*p))
                return false;
            if (!number(&kind))
                return false;
            valueEnd = int(p - base);
        }
        if (member) {
            member->kind = kind;
            member->valueBegin = valueBegin;
            member->valueEnd = kind == Kind::String ? valueEnd : int(p - base);
            member->valueEscaped = escaped;
        }
        return true;
    }

    bool object(bool top)
    {
        if (++depth > kMaxNesting)
            return false;
        ++p;
        skipSpace();
        if (p != end && *p == '}') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            if (p == end || *p != '"')
                return false;
            Member member{};
            if (!string(&member.keyBegin, &member.keyEnd, &member.keyEscaped))
                return false;
            skipSpace();
            if (p == end || *p != ':')
                return false;
            ++p;
            skipSpace();
            if (!value(top ? &member : nullptr))
                return false;
            if (top)
                members.append(member);
            skipSpace();
            if (p == end)
                return false;
            if (*p == ',') {
                ++p;
                skipSpace();
                continue;
            }
            if (*p != '}')
                return false;
            ++p;
            --depth;
            return true;
        }
    }

    bool array()
    {
        if (++depth > kMaxNesting)
            return false;
        ++p;
        skipSpace();
        if (p != end && *p == ']') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            if (!value(nullptr))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == ',') {
                ++p;
                skipSpace();
                continue;
            }
            if (*p != ']')
                return false;
            ++p;
            --depth;
            return true;
        }
    }

    const ushort* const base;
    const ushort* p;
    const ushort* const end;
    QVarLengthArray<Member, 16>& members;
    int depth = 0;
};

bool JsonRequest::parse(const QString& message)
{
    source = message;
    members.clear();
    Parser parser(source, members);
    object = parser.document();
    if (!object)
        members.clear();
    return object;
}

template <typename Key>
bool JsonRequest::keyEquals(const Member& member, const Key& key) const
{
    const ushort* text = reinterpret_cast<const ushort*>(source.constData());
    if (member.keyEscaped) {
        const QString decoded = decodeString(text + member.keyBegin, text + member.keyEnd, true, false);
        return decoded == key;
    }
    const ushort* p = text + member.keyBegin;
    const ushort* const end = text + member.keyEnd;
    for (int i = 0; i < key.size(); ++i) {
        if (p == end)
            return false;
        int width;
        const ushort c = unitAt(p, end, &width);
        if (c != QChar(key.at(i)).unicode())
            return false;
        if (width == 2 && (++i == key.size() || p[1] != QChar(key.at(i)).unicode()))
            return false;
        p += width;
    }
    return p == end;
}

QString JsonRequest::valueText(const Member& member) const
{
    const ushort* text = reinterpret_cast<const ushort*>(source.constData());
    switch (member.kind) {
    case Kind::String:
        return decodeString(text + member.valueBegin, text + member.valueEnd, member.valueEscaped, true);
    case Kind::Number:
        // "-0" never comes here; a plain integer reads as it was written.
        return source.mid(member.valueBegin, member.valueEnd - member.valueBegin);
    case Kind::OtherNumber: {
        QString value;
        otherNumberText(text + member.valueBegin, text + member.valueEnd, &value);
        return value;
    }
    case Kind::True:
        return QStringLiteral("true");
    case Kind::False:
        return QStringLiteral("false");
    case Kind::Empty:
        break;
    }
    return QString();
}

template <typename Key>
QString JsonRequest::lookup(const Key& key) const
{
    // With duplicate keys the last one counts, as in QJsonDocument.
    for (int i = members.size() - 1; i >= 0; --i) {
        if (keyEquals(members[i], key))
            return valueText(members[i]);
    }
    return QString();
}

QString JsonRequest::text(QLatin1String key) const
{
    return lookup(key);
}

QString JsonRequest::text(const QString& key) const
{
    return lookup(key);
}

namespace {

inline QChar hexDigit(unsigned value)
{
    return QLatin1Char(value < 10 ? '0' + value : 'a' + value - 10);
}

// A number as Qt writes an integral JSON number.
void appendInteger(QString& out, int value)
{
    out += QString::number(value);
}

}  // namespace

void appendJsonString(QString& out, const QString& s)
{
    out.reserve(out.size() + s.size() + 2);
    out += QLatin1Char('"');
    const QChar* p = s.constData();
    const QChar* const end = p + s.size();
    while (p != end) {
        // Copy the run that needs no escape in one step.
        const QChar* run = p;
        while (p != end) {
            const ushort u = p->unicode();
            if (u < 0x20 || u == '"' || u == '\\')
                break;
            if (QChar::isSurrogate(u)) {
                // A well-formed pair goes as it is; a lone half is escaped.
                if (QChar::isHighSurrogate(u) && p + 1 != end && p[1].isLowSurrogate()) {
                    p += 2;
                    continue;
                }
                break;
            }
            ++p;
        }
        out.append(run, int(p - run));
        if (p == end)
            break;
        const ushort u = p->unicode();
        out += QLatin1Char('\\');
        switch (u) {
        case '"': out += QLatin1Char('"'); break;
        case '\\': out += QLatin1Char('\\'); break;
        case '\b': out += QLatin1Char('b'); break;
        case '\f': out += QLatin1Char('f'); break;
        case '\n': out += QLatin1Char('n'); break;
        case '\r': out += QLatin1Char('r'); break;
        case '\t': out += QLatin1Char('t'); break;
        default:
            out += QLatin1Char('u');
            out += hexDigit((u >> 12) & 0xF);
            out += hexDigit((u >> 8) & 0xF);
            out += hexDigit((u >> 4) & 0xF);
            out += hexDigit(u & 0xF);
        }
        ++p;
    }
    out += QLatin1Char('"');
}

void JsonReply::add(const char* key, const QString& value)
{
    put(Member{key, value, 0, false});
}

void JsonReply::add(const char* key, int value)
{
    put(Member{key, QString(), value, true});
}

void JsonReply::put(Member member)
{
    for (Member& existing : members) {
        if (std::strcmp(existing.key, member.key) == 0) {
            existing = std::move(member);
            return;
        }
    }
    members.append(std::move(member));
}

QString JsonReply::text() const
{
    // Keys are ASCII: byte order is the character-code order QJsonObject keeps.
    QVarLengthArray<const Member*, 32> order;
    int size = 2;
    for (const Member& member : members) {
        order.append(&member);
        size += int(std::strlen(member.key)) + 4 + member.string.size() + 12;
    }
    std::sort(order.begin(), order.end(),
              [](const Member* a, const Member* b) { return std::strcmp(a->key, b->key) < 0; });
    QString out;
    out.reserve(size);
    out += QLatin1Char('{');
    for (const Member* member : order) {
        if (out.size() > 1)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        out += QLatin1String(member->key);
        out += QLatin1String("\":");
        if (member->isNumber)
            appendInteger(out, member->number);
        else
            appendJsonString(out, member->string);
    }
    out += QLatin1Char('}');
    return out;
}
