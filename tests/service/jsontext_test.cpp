// The one-parse request reader and the direct reply writer against Qt's own
// JSON classes: every tricky message must read, member for member, as
// QJsonDocument reads it, and every reply must come out byte for byte.
#include "jsontext.h"
#include "qtjsonreference.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

struct Message {
    const char* name;
    QByteArray utf8;
};

void PrintTo(const Message& m, std::ostream* os)
{
    *os << m.name;
}

QByteArray bytes(const char* text, int size = -1)
{
    return size < 0 ? QByteArray(text) : QByteArray(text, size);
}

const Message kMessages[] = {
    {"PlainRequest", bytes(R"({"_act":"beep","_tflag":"7"})")},
    {"SpacesEverywhere", bytes(" \t\r\n{ \"_act\" :\n\"beep\" , \"k\" : 1 }\r\n")},
    {"DuplicateKeysLastWins", bytes(R"({"k":1,"x":2,"k":"three"})")},
    {"DuplicateKeyLastIsObject", bytes(R"({"k":"a","k":{"x":1}})")},
    {"EscapedKeyMatches", bytes(R"({"\u006b":"escaped","k":"plain","\u006B":"last"})")},
    {"KeyWithMarkIsAnotherKey", bytes("{\"k\":1,\"\xef\xbb\xbfk\":2}")},
    {"MarkBeforeDocument", bytes("\xef\xbb\xbf{\"k\":1}")},
    {"MarkAfterSpace", bytes(" \xef\xbb\xbf{\"k\":1}")},
    {"TwoMarks", bytes("\xef\xbb\xbf\xef\xbb\xbf{\"k\":1}")},
    {"ValueStartingWithMark", bytes("{\"k\":\"\xef\xbb\xbfx\"}")},
    {"ValueOfTwoMarks", bytes("{\"k\":\"\xef\xbb\xbf\xef\xbb\xbf\"}")},
    {"EscapedValueKeepsMark", bytes("{\"k\":\"\xef\xbb\xbf\\n\"}")},
    {"MarkInsideValue", bytes("{\"k\":\"a\xef\xbb\xbf\"}")},
    {"Integers", bytes(R"({"k":17,"x":-5,"_act":0,"type":-0})")},
    {"LongIntegers", bytes(R"({"k":123456789012345678,"x":9223372036854775807,"type":-9223372036854775808})")},
    {"BeyondQint64", bytes(R"({"k":9223372036854775808,"x":18446744073709551616})")},
    {"Fractions", bytes(R"({"k":1.5,"x":1.0,"type":-0.0,"_act":0.000001})")},
    {"LaxFractions", bytes(R"({"k":1.,"x":-.5,"type":1.e5})")},
    {"Exponents", bytes(R"({"k":1e5,"x":1E+2,"type":123e-7,"_act":1e16,"_tflag":1e19})")},
    {"HugeInteger", bytes(R"({"k":123456789012345678901234567890})")},
    {"Overflow", bytes(R"({"k":1e999999,"_act":"beep"})")},
    {"Underflow", bytes(R"({"k":1e-400,"_act":"beep"})")},
    {"Denormal", bytes(R"({"k":4e-320})")},
    {"NestedOverflow", bytes(R"({"_act":"beep","k":[1,{"x":1e400}]})")},
    {"BareMinus", bytes(R"({"k":-})")},
    {"LeadingZero", bytes(R"({"k":01})")},
    {"MinusLeadingZero", bytes(R"({"k":-01})")},
    {"DanglingExponent", bytes(R"({"k":1e})")},
    {"TwoPoints", bytes(R"({"k":1.5.5})")},
    {"LeadingPoint", bytes(R"({"k":.5,"x":-.})")},
    {"LonePoint", bytes(R"({"k":.})")},
    {"LeadingPlus", bytes(R"({"k":+1})")},
    {"Literals", bytes(R"({"k":true,"x":false,"type":null})")},
    {"BadLiteral", bytes(R"({"k":tru})")},
    {"LongLiteral", bytes(R"({"k":nulll})")},
    {"ArraysAndObjects", bytes(R"({"k":[1,"a",[]],"x":{"y":{}}})")},
    {"TopLevelArray", bytes(R"([{"k":1}])")},
    {"TopLevelString", bytes(R"("k")")},
    {"Empty", bytes("")},
    {"OnlySpace", bytes("  ")},
    {"EmptyObject", bytes("{}")},
    {"TrailingComma", bytes(R"({"k":1,})")},
    {"TrailingCommaInArray", bytes(R"({"k":[1,]})")},
    {"LoneComma", bytes(R"({,})")},
    {"MissingColon", bytes(R"({"k" 1})")},
    {"MissingValue", bytes(R"({"k":})")},
    {"MissingComma", bytes(R"({"k":1 "x":2})")},
    {"NumberKey", bytes(R"({1:2})")},
    {"SingleQuotesLeft", bytes(R"({'k':1})")},
    {"GarbageAfter", bytes(R"({"k":1}x)")},
    {"SecondObject", bytes(R"({"k":1}{})")},
    {"NulAfter", bytes("{\"k\":1}\0", 8)},
    {"VerticalTabAfter", bytes("{\"k\":1}\x0b")},
    {"FormFeedBefore", bytes("\x0c{\"k\":1}")},
    {"Unterminated", bytes(R"({"k":"abc)")},
    {"UnterminatedObject", bytes(R"({"k":1)")},
    {"UnterminatedEscape", bytes("{\"k\":\"\\")},
    {"ShortUnicodeEscape", bytes(R"({"k":"\u12"})")},
    {"BadHexEscape", bytes(R"({"k":"\u12g4"})")},
    {"Escapes", bytes(R"({"k":"\"\\\/\b\f\n\r\t\u00e9\u0000"})")},
    {"UnknownEscapeStandsForItself", bytes(R"({"k":"\x\q\'"})")},
    {"EscapedNul", bytes("{\"k\":\"\\\0\"}", 10)},
    {"EscapedNonAscii", bytes("{\"k\":\"\\\xc3\xa9\"}")},
    {"EscapedPair", bytes(R"({"k":"\ud83d\ude00"})")},
    {"EscapedLoneHalf", bytes(R"({"k":"\ud800x","x":"\uDC00"})")},
    {"RawControlCharacters", bytes("{\"k\":\"a\tb\x01\x7f\"}")},
    {"RawNul", bytes("{\"k\":\"a\0b\"}", 11)},
    {"Chinese", bytes("{\"_act\":\"readIDCard\",\"k\":\"端口未打开\"}")},
    {"NonCharacters", bytes("{\"k\":\"\xef\xbf\xbe\xef\xb7\x90\xf4\x8f\xbf\xbf\"}")},
    {"AdjacentStrings", bytes(R"({"k":"a""b"})")},
    {"EmptyKey", bytes(R"({"":"empty","k":""})")},
};

class JsonRequestTest : public ::testing::TestWithParam<Message> {};

TEST_P(JsonRequestTest, ReadsEveryMemberAsQtDoes)
{
    const QString message = QString::fromUtf8(GetParam().utf8);
    const JsonRequest request(message);
    EXPECT_EQ(request.isObject(), qtReadsObject(message));
    for (const QString& key : keysToCompare(message))
        EXPECT_EQ(request.text(key), qtMemberText(message, key)) << "key " << key.toStdString();
}

INSTANTIATE_TEST_SUITE_P(TrickyMessages, JsonRequestTest, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Nesting: Qt refuses a document more than 1024 containers deep.
TEST(JsonRequest, NestingLimitAsQt)
{
    for (const int depth : {1022, 1023, 1024, 1025}) {
        QString message = QStringLiteral("{\"_act\":\"beep\",\"k\":");
        message += QString(depth, QLatin1Char('['));
        message += QString(depth, QLatin1Char(']'));
        message += QLatin1Char('}');
        EXPECT_EQ(JsonRequest(message).text("_act"), qtMemberText(message, QStringLiteral("_act")))
            << "depth " << depth;
    }
}

// A message that never was UTF-8 (a test or a caller inside the process):
// a lone surrogate half reads as Qt's UTF-8 form has it, '?'.
TEST(JsonRequest, LoneSurrogatesReadAsQtReadsThem)
{
    const QChar high(0xD800), low(0xDC00);
    const QString messages[] = {
        QStringLiteral("{\"k\":\"a") + high + QStringLiteral("b\"}"),
        QStringLiteral("{\"k\":\"") + low + QStringLiteral("\"}"),
        QStringLiteral("{\"k\":\"\\") + high + QStringLiteral("\"}"),
        QStringLiteral("{\"k") + high + QStringLiteral("\":1,\"k?\":2}"),
        QStringLiteral("{\"k\":1}") + low,
        QStringLiteral("{\"k\":\"") + low + high + QStringLiteral("\"}"),
    };
    for (const QString& message : messages) {
        const JsonRequest request(message);
        EXPECT_EQ(request.isObject(), qtReadsObject(message));
        for (const QString& key : keysToCompare(message) + QStringList{QStringLiteral("k?")})
            EXPECT_EQ(request.text(key), qtMemberText(message, key));
    }
}

TEST(JsonRequest, KeysWithNonAsciiCharacters)
{
    const QString message = QStringLiteral("{\"端口\":\"a\",\"😀\":\"b\",\"\\ud83d\\ude00\":\"c\"}");
    for (const QString& key : {QStringLiteral("端口"), QStringLiteral("😀")})
        EXPECT_EQ(JsonRequest(message).text(key), qtMemberText(message, key));
}

// Strings whose escaping a reply must get exactly as QJsonDocument does.
TEST(JsonReply, WritesStringsAsQt)
{
    QString every;
    for (ushort c = 0; c < 0x80; ++c)
        every += QChar(c);
    const QString strings[] = {
        QString(),
        every,
        QStringLiteral("端口未打开"),
        QString(QChar(0xD800)) + QLatin1Char('a') + QChar(0xDC00),
        QStringLiteral("😀") + QChar(0xDBFF) + QChar(0xDFFF) + QChar(0xFFFE) + QChar(0xFEFF),
        QString(QChar(0xDC00)) + QChar(0xD800),
    };
    for (const QString& s : strings) {
        JsonReply reply;
        reply.add("k", s);
        QJsonObject obj;
        obj.insert(QStringLiteral("k"), s);
        EXPECT_EQ(reply.text(), qtCompact(obj));
    }
}

TEST(JsonReply, MembersInKeyOrderLaterValueWins)
{
    JsonReply reply;
    QJsonObject obj;
    const char* keys[] = {"success", "msg", "_tflag", "Base64", "data", "functionName", "figData",
                          "ENfullname", "name", "msg"};
    int n = 0;
    for (const char* key : keys) {
        reply.add(key, QString::number(n));
        obj.insert(QLatin1String(key), QString::number(n));
        ++n;
    }
    reply.add("success", -2147483647 - 1);
    obj.insert(QStringLiteral("success"), -2147483647 - 1);
    EXPECT_EQ(reply.text(), qtCompact(obj));
    EXPECT_EQ(JsonReply().text(), QStringLiteral("{}"));
}

}  // namespace
