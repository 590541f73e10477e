// The cards signpadlib-sim starts with, in a binary that links the same
// start-up file: a page reads the bank number and the social-security card,
// and the console page's examples all succeed in the order it lists them
// (on a free port, from the process's first reader state).
#include "echoserver.h"
#include "cpucard.h"
#include "idcard.h"
#include "memorycard.h"
#include "qtprinters.h"
#include "simreader.h"
#include "textmessageprocessor.h"
#include "wsclient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The JSON value a "var name = ...;" statement of the console page sets.
QJsonDocument consoleVariable(const QString& page, const QString& name)
{
    const QRegularExpression statement(QStringLiteral("\\bvar %1 = (.*?);\\n").arg(name),
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = statement.match(page);
    if (!match.hasMatch())
        return QJsonDocument();
    return QJsonDocument::fromJson(match.captured(1).toUtf8());
}

QString consolePage()
{
    QFile file(QStringLiteral(CONSOLE_PAGE_PATH));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The simulator is made during static initialisation (libusb_init from the
// global object), before the application object puts the start-up cards in:
// every card must still be in its place.
TEST(SimulatedServiceCards, StartsWithEveryCardInItsPlace)
{
    EchoServer server(0, false);  // the process as the service runs it
    ASSERT_NE(sim::card(sim::kSlotUser), nullptr);
    EXPECT_EQ(sim::card(sim::kSlotUser)->profile().label, "social-security card, version 3");
    ASSERT_NE(sim::card(sim::kSlotSam), nullptr);
    EXPECT_EQ(sim::card(sim::kSlotSam)->profile().label, "social-security SAM");
    ASSERT_NE(sim::memoryCard(sim::kSlot4442), nullptr);
    EXPECT_EQ(sim::memoryCard(sim::kSlot4442)->type(), sim::MemoryType::Card4442);
    ASSERT_NE(sim::memoryCard(sim::kSlot4428), nullptr);
    EXPECT_EQ(sim::memoryCard(sim::kSlot4428)->type(), sim::MemoryType::Card4428);
    EXPECT_TRUE(sim::fieldOn());
    EXPECT_EQ(sim::typeACardLabels(),
              std::vector<std::string>{"contactless bank card with a Mifare Classic 1K area"});
    EXPECT_NE(sim::iso15693Tag(), nullptr);
    EXPECT_TRUE(sim::idDocumentPresent());
    EXPECT_EQ(sim::queuedSwipes(), 1u);
}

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

TEST(SimulatedServiceCards, EveryConsoleExampleSucceedsInTheOrderThePageListsThem)
{
    const QString page = consolePage();
    ASSERT_FALSE(page.isEmpty()) << CONSOLE_PAGE_PATH;
    const QJsonArray examples = consoleVariable(page, QStringLiteral("examples")).array();
    const QJsonObject noReply = consoleVariable(page, QStringLiteral("NO_REPLY")).object();
    ASSERT_FALSE(examples.isEmpty());
    ASSERT_FALSE(noReply.isEmpty());

    // The page offers every command the service answers, and names the
    // commands it never answers.
    QSet<QString> offered;
    for (const QJsonValue& example : examples)
        offered << example.toObject().value(QStringLiteral("_act")).toString();
    for (const auto& command : CTextMessageProcessor::commandTable()) {
        if (command.second == QLatin1String("no-action"))
            EXPECT_TRUE(noReply.contains(command.first)) << command.first.toStdString();
        else
            EXPECT_TRUE(offered.contains(command.first)) << command.first.toStdString() << " has no example";
    }

    EchoServer server(0, false);
    WsClient client(server.serverPort());
    ASSERT_TRUE(client.connected);
    int tag = 0;
    for (const QJsonValue& example : examples) {
        QJsonObject request = example.toObject();
        const QString act = request.value(QStringLiteral("_act")).toString();
        request.insert(QStringLiteral("_tflag"), QString::number(++tag));
        const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
        if (noReply.contains(act)) {
            client.send(text);
            settle();
            EXPECT_TRUE(client.texts.isEmpty()) << act.toStdString() << " answered " << client.texts.value(0).toStdString();
            client.texts.clear();
            continue;
        }
        const QString answer = client.request(text);
        const QJsonObject reply = QJsonDocument::fromJson(answer.toUtf8()).object();
        // The signing command alone reports success as 1.
        const int success = act == QLatin1String("ZCReadIDCard") ? 1 : 0;
        EXPECT_TRUE(reply.value(QStringLiteral("functionName")).toString() == act &&
                    reply.value(QStringLiteral("success")).toInt(-999) == success)
            << text.toStdString() << " -> " << answer.toStdString();
    }
}

}  // namespace
