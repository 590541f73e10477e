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
        {R"({"cmd":"swipe","track2":"1234"})", "magnetic-stripe"},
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

}  // namespace
