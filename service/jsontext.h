// Reading a request's members from one parse of its text, and writing replies
// straight into their compact JSON text, exactly as Qt's JSON classes would.
#pragma once

#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QVarLengthArray>

// The members of one request, read once. A member reads as text the way
// QJsonValue::toVariant().toString() gives it; a message QJsonDocument would
// refuse, or whose top level is not an object, has no members.
class JsonRequest
{
public:
    JsonRequest() = default;
    explicit JsonRequest(const QString& message) { parse(message); }

    // False when the message is not a JSON object as QJsonDocument reads it.
    bool parse(const QString& message);
    bool isObject() const { return object; }

    // The member's text; "" for an absent member, null, an array or an object.
    QString text(QLatin1String key) const;
    QString text(const char* key) const { return text(QLatin1String(key)); }
    QString text(const QString& key) const;

private:
    bool object = false;
    QJsonObject members;
};

// Appends s as a JSON string: quoted, with Qt's escapes.
void appendJsonString(QString& out, const QString& s);

// A reply object written as compact JSON with its members in ascending key
// order, as QJsonDocument::toJson(Compact) writes a QJsonObject. Adding a key
// twice keeps the later value.
class JsonReply
{
public:
    void add(const char* key, const QString& value);
    void add(const char* key, int value);
    QString text() const;

private:
    struct Member {
        const char* key;
        QString string;
        int number;
        bool isNumber;
    };
    void put(Member member);

    QVarLengthArray<Member, 32> members;
};
