// How Qt's own JSON classes read a request member and write a reply object:
// the reference that service/jsontext.* is compared with, in the tests and in
// the differential fuzz target.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

// The member's text as a fresh QJsonDocument parse gives it; "" as the
// service reads absent members, null, arrays, objects and refused messages.
inline QString qtMemberText(const QString& message, const QString& key)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (doc.isNull() || error.error != QJsonParseError::NoError || !doc.isObject())
        return QString();
    const QJsonObject obj = doc.object();
    if (!obj.contains(key))
        return QString();
    return obj.value(key).toVariant().toString();
}

inline bool qtReadsObject(const QString& message)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    return !doc.isNull() && error.error == QJsonParseError::NoError && doc.isObject();
}

// The keys worth asking for: the service's own and every key the message has.
inline QStringList keysToCompare(const QString& message)
{
    QStringList keys{QStringLiteral("_act"), QStringLiteral("_tflag"), QStringLiteral("type"),
                     QStringLiteral("k"), QStringLiteral("x"), QStringLiteral(""), QStringLiteral("?")};
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (doc.isObject())
        keys += doc.object().keys();
    return keys;
}

// A compact reply object as Qt writes it.
inline QString qtCompact(const QJsonObject& obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}
