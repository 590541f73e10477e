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
    {"mcardPowerOn", Guard::PortOpen, &CTextMessageProcessor::handleTypeAPowerOn},
    {"mcardPowerOff", Guard::NoAction, nullptr},
    {"mcardRun", Guard::PortOpen, &CTextMessageProcessor::handleTypeARun},
    {"card15693Find", Guard::PortOpen, &CTextMessageProcessor::handle15693Find},
    {"card15693Read", Guard::PortOpen, &CTextMessageProcessor::handle15693Read},
    {"card15693Write", Guard::PortOpen, &CTextMessageProcessor::handle15693Write},
    {"card15693WriteAFI", Guard::PortOpen, &CTextMessageProcessor::handle15693WriteAFI},
    {"card15693LockAFI", Guard::PortOpen, &CTextMessageProcessor::handle15693LockAFI},
    {"card15693WriteDSFID", Guard::PortOpen, &CTextMessageProcessor::handle15693WriteDSFID},
    {"card15693LockDSFID", Guard::PortOpen, &CTextMessageProcessor::handle15693LockDSFID},
    {"card15693Lock", Guard::PortOpen, &CTextMessageProcessor::handle15693Lock},
    {"card15693Info", Guard::PortOpen, &CTextMessageProcessor::handle15693Info},
    {"closeAnt", Guard::PortOpen, &CTextMessageProcessor::handleCloseAntenna},
    {"openAnt", Guard::PortOpen, &CTextMessageProcessor::handleOpenAntenna},
    {"readIDCardUID", Guard::PortOpen, &CTextMessageProcessor::handleReadIDCardUID},
    {"readIDCard", Guard::PortOpen, &CTextMessageProcessor::handleReadIDCard},
    {"readIDCardEX", Guard::PortOpen, &CTextMessageProcessor::handleReadIDCardEX},
    {"readBankNO", Guard::PortOpen, &CTextMessageProcessor::handleReadBankNo},
    {"readSci", Guard::PortOpen, &CTextMessageProcessor::handleReadSci},
    {"card44PowerOn", Guard::PortOpen, &CTextMessageProcessor::handleCard44PowerOn},
    {"card44PowerOff", Guard::PortOpen, &CTextMessageProcessor::handleCard44PowerOff},
    {"card44Read", Guard::PortOpen, &CTextMessageProcessor::handleCard44Read},
    {"card44Write", Guard::PortOpen, &CTextMessageProcessor::handleCard44Write},
    {"card44AuthPIN", Guard::PortOpen, &CTextMessageProcessor::handleCard44AuthPIN},
    {"card44EditPIN", Guard::PortOpen, &CTextMessageProcessor::handleCard44EditPIN},
    {"card44AuthNum", Guard::PortOpen, &CTextMessageProcessor::handleCard44AuthNum},
    {"card44ReadePro", Guard::PortOpen, &CTextMessageProcessor::handleCard44ReadePro},
    {"card44WritePro", Guard::PortOpen, &CTextMessageProcessor::handleCard44WritePro},
    {"cardm1Find", Guard::PortOpen, &CTextMessageProcessor::handleM1Find},
    {"cardm1Auth", Guard::PortOpen, &CTextMessageProcessor::handleM1Auth},
    {"cardm1Read", Guard::PortOpen, &CTextMessageProcessor::handleM1Read},
    {"cardm1Write", Guard::PortOpen, &CTextMessageProcessor::handleM1Write},
    {"cardm1NumInit", Guard::PortOpen, &CTextMessageProcessor::handleM1NumInit},
    {"cardm1NumAdd", Guard::PortOpen, &CTextMessageProcessor::handleM1NumAdd},
    {"cardm1NumDe", Guard::PortOpen, &CTextMessageProcessor::handleM1NumDe},
    {"cardm1NumRead", Guard::PortOpen, &CTextMessageProcessor::handleM1NumRead},
    {"scardSet", Guard::PortOpen, &CTextMessageProcessor::handleScardSet},
    {"scardGet", Guard::PortOpen, &CTextMessageProcessor::handleScardGet},
    {"scardRead", Guard::PortOpen, &CTextMessageProcessor::handleScardRead},
    {"ZCReadIDCard", Guard::None, &CTextMessageProcessor::handleSign},
};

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

std::vector<std::pair<QString, QString>> CTextMessageProcessor::commandTable()
{
    std::vector<std::pair<QString, QString>> table;
    for (const Command& command : kCommands) {
        const char* guard = command.guard == Guard::PortOpen ? "port-open"
                            : command.guard == Guard::NoAction ? "no-action"
                                                               : "none";
        table.emplace_back(QLatin1String(command.name), QLatin1String(guard));
    }
    return table;
}
