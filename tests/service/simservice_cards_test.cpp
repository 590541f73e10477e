// The cards signpadlib-sim starts with, in a binary that links the same
// start-up cards: a page reads the bank number and the social-security card
// as it would from the console page (on a free port, from the process's
// first reader state).
#include "echoserver.h"
#include "qtprinters.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(SimulatedServiceCards, BankNumberAndSocialSecurityCardFromAPage)
{
    EchoServer server(0, false);
    WsClient page(server.serverPort());
    ASSERT_TRUE(page.connected);
    ASSERT_EQ(page.request(QStringLiteral("{'_act':'open','_tflag':'1'}")),
              QStringLiteral(R"({"_tflag":"1","functionName":"open","msg":"打开端口成功","success":0})"));
    EXPECT_EQ(page.request(QStringLiteral("{'_act':'readBankNO','_tflag':'2'}")),
              QStringLiteral(
                  R"({"_tflag":"2","data":"6217001234567890123","functionName":"readBankNO","msg":"获取银行卡号成功","success":0})"));
    // Twice in a row: the field holds one card to find.
    EXPECT_TRUE(page.request(QStringLiteral("{'_act':'readBankNO','_tflag':'2'}"))
                    .contains(QStringLiteral(R"("data":"6217001234567890123")")));

    const QJsonObject sci =
        QJsonDocument::fromJson(page.request(QStringLiteral("{'_act':'readSci','_tflag':'3','slotNo':'11'}")).toUtf8())
            .object();
    EXPECT_EQ(sci.value(QStringLiteral("success")).toInt(-1), 0);
    EXPECT_EQ(sci.value(QStringLiteral("msg")).toString(), QStringLiteral("获取社保卡信息成功"));
    // The version-3 card's holder data: read after the SAM's authentication.
    EXPECT_EQ(sci.value(QStringLiteral("cardveVrsion")).toString(), QStringLiteral("3.00"));
    EXPECT_EQ(sci.value(QStringLiteral("name")).toString(), QStringLiteral("欧阳秀英"));
    EXPECT_EQ(sci.value(QStringLiteral("idnumber")).toString(), QStringLiteral("440304199002280027"));

    // The contact slot's card still answers the console's example.
    EXPECT_TRUE(page.request(QStringLiteral("{'_act':'cardClodPowerOn','slotNo':'1'}"))
                    .contains(QStringLiteral("\"success\":0")));
}

}  // namespace
