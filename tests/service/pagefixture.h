// A page connected to a service on the simulated reader, with the reader
// opened: the fixture of the card-family command tests.
#pragma once

#include "corvancard.h"
#include "echoserver.h"
#include "qtprinters.h"
#include "simreader.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

inline QString hexOf(const sim::Bytes& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex().toUpper());
}

// The reply the service must send, built independently of its own builder.
inline QString replyText(const QString& act, int success, const QString& msg,
                         const QString& data = QString())
{
    QJsonObject o;
    o.insert(QStringLiteral("_tflag"), QStringLiteral("t"));
    o.insert(QStringLiteral("functionName"), act);
    o.insert(QStringLiteral("success"), success);
    o.insert(QStringLiteral("msg"), msg);
    if (!data.isEmpty())
        o.insert(QStringLiteral("data"), data);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class PageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        savedPause = corvanCard::busyPause;
        corvanCard::busyPause = [](unsigned) {};
        server = std::make_unique<EchoServer>(0, false);
        page = std::make_unique<WsClient>(server->serverPort());
        ASSERT_TRUE(page->connected);
        ASSERT_EQ(ask("open"), replyText(QStringLiteral("open"), 0, QStringLiteral("打开端口成功")));
        sim::clearLog();
    }

    void TearDown() override
    {
        page.reset();
        server.reset();
        corvanCard::busyPause = savedPause;
    }

    // Sends {'_act':act,'_tflag':'t'extra}; extra starts with a comma.
    QString ask(const QString& act, const QString& extra = QString())
    {
        return page->request(QStringLiteral("{'_act':'%1','_tflag':'t'%2}").arg(act, extra));
    }
    QString ask(const char* act, const char* extra = "")
    {
        return ask(QString::fromUtf8(act), QString::fromUtf8(extra));
    }

    static QJsonObject parsed(const QString& reply)
    {
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }

    std::unique_ptr<EchoServer> server;
    std::unique_ptr<WsClient> page;
    corvanCard::PauseFunction savedPause = nullptr;
};
