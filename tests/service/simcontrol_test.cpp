// The simulated service's control endpoint: requests and their replies, and
// cards taken away and put back as a page sees it through the service.
#include "echoserver.h"
#include "simcontrol.h"
#include "simreader.h"
#include "wsclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QJsonObject control(const char* request)
{
    return parsed(SimControlServer::handle(QString::fromUtf8(request)));
}

class SimControlTest : public ::testing::Test
{
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

struct RefusedCase {
    const char* request;
    const char* errorPart;
};

TEST_F(SimControlTest, RefusesMalformedOrUnknownRequestsWithAReason)
{
    const RefusedCase cases[] = {
        {"not json", "JSON object"},
        {"[1,2]", "JSON object"},
        {R"({"cmd":"explode"})", "unknown command"},
        {R"({"cmd":"insert","kind":"dragon","place":"1"})", "no simulated card kind"},
        {R"({"cmd":"insert","kind":"cpu","place":"7"})", "cannot go to"},
        {R"({"cmd":"remove","kind":"cpu"})", "cannot go to"},
        {R"({"cmd":"busy","count":"lots"})", "whole number"},
        {R"({"cmd":"busy","count":100000})", "whole number"},
        {R"({"cmd":"busy","count":-1})", "whole number"},
        {R"({"cmd":"remove","kind":"stripe","place":"head"})", "cannot be taken back"},
        {R"({"cmd":"insert","kind":"mifare","place":"1"})", "cannot go to"},
        {R"({"cmd":"insert","kind":"4442","place":"field"})", "cannot go to"},
    };
    for (const RefusedCase& c : cases) {
        const QJsonObject reply = control(c.request);
        EXPECT_FALSE(reply.value("ok").toBool(true)) << c.request;
        EXPECT_TRUE(reply.value("error").toString().contains(QLatin1String(c.errorPart)))
            << c.request << " -> " << reply.value("error").toString().toStdString();
    }
}

TEST_F(SimControlTest, EchoesTheRequestId)
{
    const QJsonObject reply = control(R"({"cmd":"plug","id":"x7"})");
    EXPECT_TRUE(reply.value("ok").toBool());
    EXPECT_EQ(reply.value("id").toString(), QStringLiteral("x7"));
}

TEST_F(SimControlTest, ListShowsWhatEachSlotHolds)
{
    control(R"({"cmd":"remove","kind":"cpu","place":"1"})");
    control(R"({"cmd":"insert","kind":"sam","place":"12"})");
    const QJsonObject reply = control(R"({"cmd":"list"})");
    ASSERT_TRUE(reply.value("ok").toBool());
    EXPECT_TRUE(reply.value("present").toBool());
    QMap<QString, QString> holds;
    for (const QJsonValue& kind : reply.value("kinds").toArray()) {
        if (kind.toObject().value("kind").toString() != QLatin1String("cpu"))
            continue;
        for (const QJsonValue& place : kind.toObject().value("places").toArray())
            holds[place.toObject().value("place").toString()] = place.toObject().value("holds").toString();
    }
    EXPECT_EQ(holds.value("1"), QString());
    EXPECT_EQ(holds.value("11"), QStringLiteral("default SAM"));
    EXPECT_EQ(holds.value("12"), QStringLiteral("default SAM"));
    EXPECT_EQ(holds.size(), 9);
}

TEST_F(SimControlTest, PlacesMapToTheSlotCodesThePageAddresses)
{
    control(R"({"cmd":"insert","kind":"cpu","place":"24"})");
    control(R"({"cmd":"remove","kind":"cpu","place":"11"})");
    EXPECT_NE(sim::card(0x90), nullptr);
    EXPECT_EQ(sim::card(0x0D), nullptr);
}

TEST_F(SimControlTest, UnplugAndPlugReachTheReader)
{
    control(R"({"cmd":"unplug"})");
    EXPECT_FALSE(sim::devicePresent());
    EXPECT_FALSE(control(R"({"cmd":"list"})").value("present").toBool(true));
    control(R"({"cmd":"plug"})");
    EXPECT_TRUE(sim::devicePresent());
}

// A page's view: the control endpoint and the service side by side.
TEST_F(SimControlTest, TakingTheCardAwayFailsThePowerOnAndPuttingItBackMendsIt)
{
    EchoServer service(0);
    SimControlServer controlServer(0);
    ASSERT_TRUE(service.isListening());
    ASSERT_TRUE(controlServer.isListening());
    WsClient page(service.serverPort());
    WsClient tool(controlServer.serverPort());
    ASSERT_TRUE(page.connected && tool.connected);

    ASSERT_EQ(parsed(page.request(R"({"_act":"open"})")).value("success").toInt(-99), 0);
    const QJsonObject removed = parsed(tool.request(R"({"cmd":"remove","kind":"cpu","place":"1","id":"1"})"));
    EXPECT_TRUE(removed.value("ok").toBool());
    EXPECT_EQ(parsed(page.request(R"({"_act":"cardClodPowerOn","slotNo":"1"})")).value("success").toInt(), -4);

    EXPECT_TRUE(parsed(tool.request(R"({"cmd":"insert","kind":"cpu","place":"1"})")).value("ok").toBool());
    const QJsonObject powered = parsed(page.request(R"({"_act":"cardClodPowerOn","slotNo":"1"})"));
    EXPECT_EQ(powered.value("success").toInt(-99), 0);
    EXPECT_FALSE(powered.value("data").toString().isEmpty());
}

// Every kind goes in and out of each of its places, and the listing says so.
TEST_F(SimControlTest, EveryKindGoesInAndOutOfItsPlacesAndTheListingFollows)
{
    const auto holds = [](const SimCardKind& kind, const std::string& place) {
        for (const QJsonValue& k : control(R"({"cmd":"list"})").value("kinds").toArray()) {
            if (k.toObject().value("kind").toString() != QLatin1String(kind.name))
                continue;
            for (const QJsonValue& p : k.toObject().value("places").toArray())
                if (p.toObject().value("place").toString().toStdString() == place)
                    return p.toObject().value("holds").toString();
        }
        return QStringLiteral("(place not listed)");
    };
    for (const SimCardKind& kind : simCardKinds()) {
        for (const std::string& place : kind.places()) {
            const std::string where = std::string(kind.name) + " at " + place;
            const QString request = QStringLiteral(R"({"cmd":"%1","kind":"%2","place":"%3"})")
                                        .arg(QStringLiteral("insert"), QLatin1String(kind.name),
                                             QString::fromStdString(place));
            EXPECT_TRUE(parsed(SimControlServer::handle(request)).value("ok").toBool()) << where;
            EXPECT_FALSE(holds(kind, place).isEmpty()) << where;
            const QJsonObject removed =
                parsed(SimControlServer::handle(QString(request).replace("insert", "remove")));
            // A queued swipe stays; everything else leaves its place empty.
            if (removed.value("ok").toBool())
                EXPECT_EQ(holds(kind, place), QString()) << where;
            else
                EXPECT_STREQ(kind.name, "stripe") << where;
        }
    }
}

struct FieldSwapCase {
    const char* kind;
    const char* place;
    const char* request;  // the page's command that needs the card
    int failure;          // its code while the card is away
    // A place to empty first, where another card would answer instead.
    const char* clear = nullptr;
};

// The page's view of the new kinds: the card away, the command fails with
// the reader's code; back, it succeeds.
TEST_F(SimControlTest, TakingEachKindAwayFailsItsCommandAndPuttingItBackMendsIt)
{
    const FieldSwapCase cases[] = {
        {"picc", "field", R"({"_act":"mcardPowerOn"})", -21},
        {"bank", "field", R"({"_act":"readBankNO"})", -200},
        {"bank", "field", R"({"_act":"cardm1Find"})", -21},
        {"mifare", "field", R"({"_act":"cardm1Find"})", -21},
        {"15693", "field-15693", R"({"_act":"card15693Find"})", -21},
        {"rf", "antenna", R"({"_act":"card15693Find"})", -21},
        {"4442", "13", R"({"_act":"card44PowerOn","type":"4442"})", -21},
        {"4428", "22", R"({"_act":"card44PowerOn","type":"4428"})", -21},
        {"idcard", "id", R"({"_act":"readIDCardUID"})", -20},
        {"idcard-J", "id", R"({"_act":"readIDCard"})", -23},
        // The contact slot comes first, then the field.
        {"sscard-v3", "field", R"({"_act":"readSci","slotNo":"1"})", -100,
         R"({"cmd":"remove","kind":"cpu","place":"1"})"},
        {"sscard-v2", "1", R"({"_act":"readSci","slotNo":"1"})", -100,
         R"({"cmd":"remove","kind":"picc","place":"field"})"},
        {"sscard-sam", "11", R"({"_act":"cardClodPowerOn","slotNo":"11"})", -4},
    };
    EchoServer service(0);
    SimControlServer controlServer(0);
    WsClient page(service.serverPort());
    WsClient tool(controlServer.serverPort());
    ASSERT_TRUE(page.connected && tool.connected);
    ASSERT_EQ(parsed(page.request(R"({"_act":"open"})")).value("success").toInt(-99), 0);
    // The version-3 card in the field reads its holder data through the SAM.
    ASSERT_TRUE(parsed(tool.request(R"({"cmd":"insert","kind":"sscard-sam","place":"11"})")).value("ok").toBool());

    for (const FieldSwapCase& c : cases) {
        const QString where = QStringLiteral("%1 at %2: %3").arg(c.kind, c.place, c.request);
        const QString insert = QStringLiteral(R"({"cmd":"insert","kind":"%1","place":"%2"})").arg(c.kind, c.place);
        const QString remove = QString(insert).replace("insert", "remove");
        if (c.clear)
            ASSERT_TRUE(parsed(tool.request(c.clear)).value("ok").toBool()) << c.clear;
        ASSERT_TRUE(parsed(tool.request(insert)).value("ok").toBool()) << where.toStdString();
        EXPECT_EQ(parsed(page.request(c.request)).value("success").toInt(-99), 0) << where.toStdString();
        ASSERT_TRUE(parsed(tool.request(remove)).value("ok").toBool()) << where.toStdString();
        EXPECT_EQ(parsed(page.request(c.request)).value("success").toInt(-99), c.failure) << where.toStdString();
        ASSERT_TRUE(parsed(tool.request(insert)).value("ok").toBool()) << where.toStdString();
        EXPECT_EQ(parsed(page.request(c.request)).value("success").toInt(-99), 0) << where.toStdString();
    }
}

TEST_F(SimControlTest, ASwipeQueuedThroughTheEndpointIsWhatThePageReads)
{
    EchoServer service(0);
    SimControlServer controlServer(0);
    WsClient page(service.serverPort());
    WsClient tool(controlServer.serverPort());
    ASSERT_TRUE(page.connected && tool.connected);
    ASSERT_EQ(parsed(page.request(R"({"_act":"open"})")).value("success").toInt(-99), 0);

    EXPECT_TRUE(parsed(tool.request(R"({"cmd":"swipe","track2":";6222021234567890=25122201?"})")).value("ok").toBool());
    EXPECT_EQ(control(R"({"cmd":"list"})").value("kinds").toArray().last().toObject().value("places").toArray()
                  .at(0).toObject().value("holds").toString(),
              QStringLiteral("1 swipe(s) queued"));
    const QJsonObject read = parsed(page.request(R"({"_act":"scardRead","outTime":"1","mgNum":"2"})"));
    EXPECT_EQ(read.value("success").toInt(-99), 0);
    // The head's bytes as hex text.
    EXPECT_EQ(read.value("data").toString(), QString::fromLatin1(QByteArray(";6222021234567890=25122201?").toHex().toUpper()));

    // A swipe that fails at the head.
    EXPECT_TRUE(parsed(tool.request(R"({"cmd":"swipe","fail":true})")).value("ok").toBool());
    EXPECT_NE(parsed(page.request(R"({"_act":"scardRead","outTime":"1","mgNum":"2"})")).value("success").toInt(0), 0);
}

}  // namespace
