#pragma once

#include "corvancard.h"

#include <QObject>
#include <QString>
#include <QStringList>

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

    void ZCReadIDCard(QString functionName, QWebSocket* pClient, QString message);
    void ZCSetSignScreenPosSizeAB(QString functionName, QWebSocket* pClient, QString message);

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

    // Mifare Classic cards.

    // ISO 15693 cards.

    // 4442 and 4428 memory cards.

    // Magnetic-stripe reader.

    // Identity documents.

    // Bank card number and social-security card.

    // Families the service recognises but does not drive yet.
    void handleNotAvailable(const Request& req);
    void handleSign(const Request& req);

    corvanCard reader;
    QString tflag;
    bool portOpen = false;
};
