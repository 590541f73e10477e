/*
 * Turns each page request into one reply, or into none. Process parses the text once, keeps its
 * "_tflag", looks "_act" up in kCommands and checks that entry's guard. It then calls the entry's
 * handler with a Request holding the client, action, type, text and parsed keys. The handlers here
 * answer through reply, replyOutcome and send, which build the envelope with CreateCardson, or
 * start from cardReply when a reply needs more members. CreateJson and ParseJson are tag-free free
 * functions over the same envelope writer and key lookup. commandNames and commandTable read the
 * same table, so a new row shows up in them too.
 */
#include "textmessageprocessor.h"

#include "jsontext.h"

#include <QDebug>
#include <QWebSocket>

namespace {

const QString kMsgPortNotOpen = QStringLiteral("端口未打开");

// The envelope written straight in its members' key order: "Base64", "_tflag",
// "data", "functionName", "msg", "success" ("_tflag" only when tag is given).
QString envelopeText(const QString& functionName, long success, const QString& msg,
                     const QString& data, const QString& Base64, const QString* tag)
{
    // 64 code units cover the key names and punctuation; escaping in appendJsonString may still
    // make the text grow past the reserve.
    QString out;
    out.reserve(64 + functionName.size() + msg.size() + data.size() + Base64.size()
                + (tag ? tag->size() : 0));
    out += QLatin1Char('{');
    // Base64 and data are left out when empty, while functionName, msg and success are always
    // written; a comma follows only a member that has another after it.
    if (!Base64.isEmpty()) {
        out += QLatin1String("\"Base64\":");
        appendJsonString(out, Base64);
        out += QLatin1Char(',');
    }
    if (tag) {
        out += QLatin1String("\"_tflag\":");
        appendJsonString(out, *tag);
        out += QLatin1Char(',');
    }
    if (!data.isEmpty()) {
        out += QLatin1String("\"data\":");
        appendJsonString(out, data);
        out += QLatin1Char(',');
    }
    out += QLatin1String("\"functionName\":");
    appendJsonString(out, functionName);
    out += QLatin1String(",\"msg\":");
    appendJsonString(out, msg);
    out += QLatin1String(",\"success\":");
    // Pages read "success" as a 32-bit signed integer.
    out += QString::number(static_cast<qint32>(static_cast<quint32>(success)));
    out += QLatin1Char('}');
    return out;
}

}  // namespace

// Parses the whole message again for each key asked; Process instead parses once and reads every
// key from the one JsonRequest.
QString ParseJson(const QString& message, const QString& key)
{
    return JsonRequest(message).text(key);
}

QString CreateJson(const QString& functionName, int success, const QString& msg,
                   const QString& data, const QString& Base64)
{
    // The tag is null here, so replies built this way never carry "_tflag", unlike CreateCardson.
    return envelopeText(functionName, success, msg, data, Base64, nullptr);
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

// Names in table order, the no-action entries included.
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
    // The tag pointer is never null here, so "_tflag" is written even when the request had none,
    // as an empty string.
    return envelopeText(functionName, success, msg, data, Base64, &tflag);
}

JsonReply CTextMessageProcessor::cardReply(const QString& functionName, long success,
                                            const QString& msg, const QString& data,
                                            const QString& Base64) const
{
    // More members can be added to the returned reply, as CreateCardsonSci does; success gets the
    // same 32-bit cast as the envelope text, and "_tflag" is always added.
    JsonReply reply;
    reply.add("functionName", functionName);
    reply.add("success", static_cast<qint32>(static_cast<quint32>(success)));
    reply.add("msg", msg);
    reply.add("_tflag", tflag);
    if (!data.isEmpty())
        reply.add("data", data);
    if (!Base64.isEmpty())
        reply.add("Base64", Base64);
    return reply;
}

void CTextMessageProcessor::Process(QWebSocket* pClient, QString message)
{
    // Pages may write their JSON with single quotes.
    message.replace(QLatin1Char('\''), QLatin1Char('"'));
    // One parse; every key of the request is read from it.
    const JsonRequest keys(message);
    const QString act = keys.text("_act");
    const QString type = keys.text("type");
    // Stored before dispatch so that every reply built during this request carries its tag; the
    // next request overwrites it, a no-action one included.
    tflag = keys.text("_tflag");

    // An empty or missing "_act" matches no entry and falls through to the echo below.
    for (const Command& command : kCommands) {
        if (act != QLatin1String(command.name))
            continue;
        // No-action entries have no handler, and the request gets no reply at all.
        if (command.guard == Guard::NoAction)
            return;
        const Request req{pClient, act, type, message, keys};
        // Only PortOpen entries are refused while the reader is closed; None entries such as
        // "open" and "ZCReadIDCard" run either way.
        if (command.guard == Guard::PortOpen && !portOpen) {
            reply(req, -1, kMsgPortNotOpen);
            return;
        }
        (this->*command.handler)(req);
        return;
    }

    // An unknown action is sent back as received, with its single quotes already turned into
    // double quotes.
    if (pClient) {
        qWarning("pClient");
        pClient->sendTextMessage(message);
    }
}

void CTextMessageProcessor::send(QWebSocket* client, const QString& text) const
{
    // A null client drops the text without notice.
    if (client)
        client->sendTextMessage(text);
}

void CTextMessageProcessor::reply(const Request& req, long success, const QString& msg,
                                  const QString& data) const
{
    // The request's action name becomes the reply's functionName.
    send(req.client, CreateCardson(req.act, success, msg, data));
}

void CTextMessageProcessor::replyOutcome(const Request& req, int result, const QString& failure,
                                         const QString& success, const QString& data) const
{
    // A nonzero result becomes the success code with the failure text, and data is dropped; zero
    // gives the success text together with data.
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
    // Reads the geometry from the keys already parsed, then answers as ZCReadIDCard in the signing
    // handler does.
    storeSignGeometry(req.keys);
    answerSign(req.act, req.client);
}

std::vector<std::pair<QString, QString>> CTextMessageProcessor::commandTable()
{
    std::vector<std::pair<QString, QString>> table;
    for (const Command& command : kCommands) {
        // Any guard other than PortOpen or NoAction is labelled "none".
        const char* guard = command.guard == Guard::PortOpen ? "port-open"
                            : command.guard == Guard::NoAction ? "no-action"
                                                               : "none";
        table.emplace_back(QLatin1String(command.name), QLatin1String(guard));
    }
    return table;
}
