#include "textmessageprocessor.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>
#include <QWebSocket>

namespace {

const QString kMsgPortNotOpen = QStringLiteral("端口未打开");

QJsonObject replyObject(const QString& functionName, long success, const QString& msg,
                        const QString& data, const QString& Base64)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("functionName"), functionName);
    // Pages read "success" as a 32-bit signed integer.
    obj.insert(QStringLiteral("success"), static_cast<qint32>(static_cast<quint32>(success)));
    obj.insert(QStringLiteral("msg"), msg);
    if (!data.isEmpty())
        obj.insert(QStringLiteral("data"), data);
    if (!Base64.isEmpty())
        obj.insert(QStringLiteral("Base64"), Base64);
    return obj;
}

QString compactText(const QJsonObject& obj)
{
    // QJsonObject keeps its keys sorted, so the text comes out in key order.
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

}  // namespace

QString ParseJson(const QString& message, const QString& key)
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

QString CreateJson(const QString& functionName, int success, const QString& msg,
                   const QString& data, const QString& Base64)
{
    return compactText(replyObject(functionName, success, msg, data, Base64));
}

// Compared in this order; the first exact match wins.
const CTextMessageProcessor::Command CTextMessageProcessor::kCommands[] = {
    {"open", Guard::None, &CTextMessageProcessor::handleOpen},
    {"collectFingerPrint", Guard::NoAction, nullptr},
    {"ctnFingerPrint", Guard::NoAction, nullptr},
    {"beep", Guard::PortOpen, &CTextMessageProcessor::handleBeep},
    {"close", Guard::PortOpen, &CTextMessageProcessor::handleClose},
    {"version", Guard::PortOpen, &CTextMessageProcessor::handleVersion},
    {"cardClodPowerOn", Guard::PortOpen, &CTextMessageProcessor::handleColdPowerOn},
    {"cardHotPowerOn", Guard::PortOpen, &CTextMessageProcessor::handleHotPowerOn},
    {"cardPowerOff", Guard::PortOpen, &CTextMessageProcessor::handlePowerOff},
    {"cardRun", Guard::PortOpen, &CTextMessageProcessor::handleCardRun},
    {"mcardPowerOn", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"mcardPowerOff", Guard::NoAction, nullptr},
    {"mcardRun", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693Find", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693Read", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693Write", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693WriteAFI", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693LockAFI", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693WriteDSFID", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693LockDSFID", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693Lock", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card15693Info", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"closeAnt", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"openAnt", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"readIDCardUID", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"readIDCard", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"readIDCardEX", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"readBankNO", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"readSci", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44PowerOn", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44PowerOff", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44Read", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44Write", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44AuthPIN", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44EditPIN", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44AuthNum", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44ReadePro", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"card44WritePro", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1Find", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1Auth", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1Read", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1Write", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1NumInit", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1NumAdd", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1NumDe", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"cardm1NumRead", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"scardSet", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"scardGet", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"scardRead", Guard::PortOpen, &CTextMessageProcessor::handleNotAvailable},
    {"ZCReadIDCard", Guard::None, &CTextMessageProcessor::handleSign},
};

QStringList CTextMessageProcessor::commandNames()
{
    QStringList names;
    for (const Command& command : kCommands)
        names << QLatin1String(command.name);
    return names;
}

CTextMessageProcessor::CTextMessageProcessor() = default;

QString CTextMessageProcessor::CreateCardson(const QString& functionName, long success,
                                             const QString& msg, const QString& data,
                                             const QString& Base64) const
{
    QJsonObject obj = replyObject(functionName, success, msg, data, Base64);
    obj.insert(QStringLiteral("_tflag"), tflag);
    return compactText(obj);
}

void CTextMessageProcessor::Process(QWebSocket* pClient, QString message)
{
    // Pages may write their JSON with single quotes.
    message.replace(QLatin1Char('\''), QLatin1Char('"'));
    const QString act = ParseJson(message, QStringLiteral("_act"));
    const QString type = ParseJson(message, QStringLiteral("type"));
    tflag = ParseJson(message, QStringLiteral("_tflag"));

    for (const Command& command : kCommands) {
        if (act != QLatin1String(command.name))
            continue;
        if (command.guard == Guard::NoAction)
            return;
        const Request req{pClient, act, type, message};
        if (command.guard == Guard::PortOpen && !portOpen) {
            reply(req, -1, kMsgPortNotOpen);
            return;
        }
        (this->*command.handler)(req);
        return;
    }

    if (pClient) {
        qWarning("pClient");
        pClient->sendTextMessage(message);
    }
}

void CTextMessageProcessor::send(QWebSocket* client, const QString& text) const
{
    if (client)
        client->sendTextMessage(text);
}

void CTextMessageProcessor::reply(const Request& req, long success, const QString& msg,
                                  const QString& data) const
{
    send(req.client, CreateCardson(req.act, success, msg, data));
}

void CTextMessageProcessor::replyOutcome(const Request& req, int result, const QString& failure,
                                         const QString& success, const QString& data) const
{
    if (result != 0)
        reply(req, result, failure);
    else
        reply(req, 0, success, data);
}

void CTextMessageProcessor::handleNotAvailable(const Request& req)
{
    // This service build does not drive the family yet: answer as a guarded
    // command does while the reader is closed.
    reply(req, -1, kMsgPortNotOpen);
}

void CTextMessageProcessor::handleSign(const Request& req)
{
    qWarning("ZCReadIDCard");
    ZCReadIDCard(req.act, req.client, req.message);
}
