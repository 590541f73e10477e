#pragma once

#include "corvancard.h"
#include "jsontext.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QWebSocket;

// Reads a member of a request as text: strings as they stand, numbers in
// their shortest decimal form, booleans as "true"/"false", everything else
// (absent member, null, array, object, unparsable message) as "".
QString ParseJson(const QString& message, const QString& key);

// The reply object without the request tag (used by the signing command).
QString CreateJson(const QString& functionName, int success, const QString& msg,
                   const QString& data = QString(), const QString& Base64 = QString());

// The single entry for every request: normalises it, picks the handler by the
// exact command name and sends the handler's one reply to the asking socket.
class CTextMessageProcessor : public QObject
{
    Q_OBJECT
public:
    CTextMessageProcessor();

    void Process(QWebSocket* pClient, QString message);

    // The reply object of every card command, carrying the stored tag.
    QString CreateCardson(const QString& functionName, long success, const QString& msg,
                          const QString& data = QString(), const QString& Base64 = QString()) const;
    // The same members, for a reply that adds members of its own.
    JsonReply cardReply(const QString& functionName, long success, const QString& msg,
                        const QString& data, const QString& Base64) const;

    void ZCReadIDCard(QString functionName, QWebSocket* pClient, QString message);
    void ZCSetSignScreenPosSizeAB(QString functionName, QWebSocket* pClient, QString message);

    // The command table in comparison order: each name with its guard,
    // "port-open", "none" or "no-action" (docs/commands.md is checked against it).
    static std::vector<std::pair<QString, QString>> commandTable();
    // Every command name of the table, in table order (for tests and fuzzing).
    static QStringList commandNames();

    bool isPortOpen() const { return portOpen; }
    const QString& storedTag() const { return tflag; }

Q_SIGNALS:
    void sEndSign();

private:
    // What one handler gets to work with.
    struct Request {
        QWebSocket* client;
        QString act;
        QString type;
        QString message;
        const JsonRequest& keys;  // the members of message, read once
    };
    using Handler = void (CTextMessageProcessor::*)(const Request&);
    enum class Guard { None, PortOpen, NoAction };
    struct Command {
        const char* name;
        Guard guard;
        Handler handler;
    };
    static const Command kCommands[];

    void send(QWebSocket* client, const QString& text) const;
    void reply(const Request& req, long success, const QString& msg,
               const QString& data = QString()) const;
    // One reply for a reader result: the failure text and no data unless it is 0.
    void replyOutcome(const Request& req, int result, const QString& failure, const QString& success,
                      const QString& data = QString()) const;

    // Reader control and contact CPU cards.
    void handleOpen(const Request& req);
    void handleClose(const Request& req);
    void handleBeep(const Request& req);
    void handleVersion(const Request& req);
    void handleColdPowerOn(const Request& req);
    void handleHotPowerOn(const Request& req);
    void handlePowerOff(const Request& req);
    void handleCardRun(const Request& req);
    // Contactless CPU cards and RF field.
    void handleTypeAPowerOn(const Request& req);
    void handleTypeARun(const Request& req);
    void handleCloseAntenna(const Request& req);
    void handleOpenAntenna(const Request& req);

    // Mifare Classic cards.
    void handleM1Find(const Request& req);
    void handleM1Auth(const Request& req);
    void handleM1Read(const Request& req);
    void handleM1Write(const Request& req);
    void handleM1NumInit(const Request& req);
    void handleM1NumAdd(const Request& req);
    void handleM1NumDe(const Request& req);
    void handleM1NumRead(const Request& req);

    // ISO 15693 cards.
    void handle15693Find(const Request& req);
    void handle15693Read(const Request& req);
    void handle15693Write(const Request& req);
    void handle15693WriteAFI(const Request& req);
    void handle15693LockAFI(const Request& req);
    void handle15693WriteDSFID(const Request& req);
    void handle15693LockDSFID(const Request& req);
    void handle15693Lock(const Request& req);
    void handle15693Info(const Request& req);

    // 4442 and 4428 memory cards.
    // A request key read as a base-10 integer; absent or not a number: 0.
    static int decimalKey(const JsonRequest& keys, const char* key);
    void handleCard44PowerOn(const Request& req);
    void handleCard44PowerOff(const Request& req);
    void handleCard44Read(const Request& req);
    void handleCard44Write(const Request& req);
    void handleCard44AuthPIN(const Request& req);
    void handleCard44EditPIN(const Request& req);
    void handleCard44AuthNum(const Request& req);
    void handleCard44ReadePro(const Request& req);
    void handleCard44WritePro(const Request& req);

    // Magnetic-stripe reader.
    void handleScardSet(const Request& req);
    void handleScardGet(const Request& req);
    void handleScardRead(const Request& req);

    // Identity documents.
    void handleReadIDCardUID(const Request& req);
    void handleReadIDCard(const Request& req);
    void handleReadIDCardEX(const Request& req);
    // Reads, replies; true when the card was read and the photo files written.
    bool readIDCard(const Request& req, int mode);

public:
    // The identity reply: the envelope plus one member per field of the card
    // kind, "photoBase64" from the image at imagePath and "figData" when the
    // record holds a fingerprint. info is a copy: its changes stay here.
    QString CreateCardsonidCard(QString functionName, long success, QString msg, QString data,
                                QString Base64, IDINFO info, char* imagePath);
    // The check digit of the "Y" kind's 15-character old number, over its
    // first 14 characters.
    static char oldNumberCheckDigit(const char* characters);

private:

    // Bank card number and social-security card.
    void handleReadBankNo(const Request& req);
    void handleReadSci(const Request& req);

public:
    // The social-security reply: the envelope plus the ten fields of card
    // ("cardveVrsion" spelled as pages read it), empty texts for fields not read.
    QString CreateCardsonSci(QString functionName, long success, QString msg, QString data, QString Base64,
                             SSCard_IDINFO card);

private:

    // Families the service recognises but does not drive yet.
    void handleNotAvailable(const Request& req);
    void handleSign(const Request& req);
    // The window geometry of the signing command, then its answer.
    static void storeSignGeometry(const JsonRequest& keys);
    void answerSign(const QString& functionName, QWebSocket* pClient);

    corvanCard reader;
    QString tflag;
    bool portOpen = false;
};
