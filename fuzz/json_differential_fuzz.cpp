// Differential fuzz target: the service's request reader and its
// reply writer against Qt's JSON classes. Any message must read as
// QJsonDocument reads it, member for member, and any text must be written
// as QJsonDocument writes it; a difference aborts.
#include "jsontext.h"
#include "qtjsonreference.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool same, const char* what, const QString& message)
{
    if (same)
        return;
    std::fprintf(stderr, "%s differs for message (UTF-8 hex) %s\n", what,
                 message.toUtf8().toHex().constData());
    std::abort();
}

void compare(const QString& message)
{
    const JsonRequest request(message);
    check(request.isObject() == qtReadsObject(message), "acceptance", message);
    for (const QString& key : keysToCompare(message)) {
        // Qt's own lookup misses some keys holding a NUL character (its sort
        // and its search disagree on them); the service asks for none such.
        if (key.contains(QChar(0)))
            continue;
        check(request.text(key) == qtMemberText(message, key), "member text", message);
    }

    JsonReply reply;
    reply.add("k", message);
    QJsonObject obj;
    obj.insert(QStringLiteral("k"), message);
    check(reply.text() == qtCompact(obj), "reply text", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    // As a page would send it (UTF-8), and as raw UTF-16 units, which can
    // carry lone surrogate halves.
    compare(QString::fromUtf8(bytes, static_cast<int>(size)));
    if (size % 2 == 0)
        compare(QString(reinterpret_cast<const QChar*>(data), static_cast<int>(size / 2)));
    return 0;
}
