// Reading a request's members from one parse, and writing compact replies.
#include "jsontext.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <cstring>

bool JsonRequest::parse(const QString& message)
{
    // Qt's own reader, once per message: a hand-written one was faster but
    // could not be shown to read every message as Qt does (duplicate keys
    // holding containers, among others), and pages rely on Qt's reading.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    object = !doc.isNull() && error.error == QJsonParseError::NoError && doc.isObject();
    members = object ? doc.object() : QJsonObject();
    return object;
}

QString JsonRequest::text(const QString& key) const
{
    if (!object || !members.contains(key))
        return QString();
    return members.value(key).toVariant().toString();
}

QString JsonRequest::text(QLatin1String key) const
{
    return text(QString(key));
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
