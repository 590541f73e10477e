// Handlers of the Mifare Classic (M1) commands.
#include "textmessageprocessor.h"

#include <QString>

#include <cstdio>

namespace {

constexpr int kUidTextSize = 256;
constexpr int kBlockTextSize = 128;
constexpr unsigned char kKeyTypeA = 0x60;
// The reader gets 0x60 for key A and this value for key B. Any other keyType is refused before
// these codes are used.
constexpr unsigned char kKeyTypeB = 0x04;  // the reader's code for key B

// "addr" as the one-byte block number (its low 8 bits).
unsigned char blockNumber(const JsonRequest& keys)
{
    // toInt gives 0 for an absent or non-numeric member, and & 0xFF keeps the low 8 bits. For
    // example, "257" gives block 1.
    return static_cast<unsigned char>(keys.text("addr").toInt() & 0xFF);
}

// A decimal value as an unsigned 64-bit number; -1 reads as 2^64 - 1, so the
// driver refuses it with the other values above 32 bits.
unsigned long valueOf(const JsonRequest& keys, const char* key)
{
    // toLongLong gives 0 for an absent or non-numeric member, so for example "12a" sends 0.
    return static_cast<unsigned long>(keys.text(key).toLongLong());
}

}  // namespace

void CTextMessageProcessor::handleM1Find(const Request& req)
{
    // Finding a card takes three steps: request, then anticollision to get the UID, then select.
    // Each step runs only after the one before it succeeds, and the first failure replies with its
    // own code and text and stops.
    int rc = reader.corvan_USB_ICRequest();
    if (rc != 0) {
        reply(req, rc, QStringLiteral("请求M1卡失败"));
        return;
    }
    char uid[kUidTextSize] = {};
    rc = reader.corvan_USB_ICAnticoll(uid, sizeof uid);
    if (rc != 0) {
        reply(req, rc, QStringLiteral("M1防碰撞失败"));
        return;
    }
    rc = reader.corvan_USB_ICSelect('A');
    if (rc != 0) {
        reply(req, rc, QStringLiteral("选择M1卡失败"));
        return;
    }
    // The first printf has no newline, so both log messages print on one line. fflush pushes them
    // out before the reply is sent.
    printf("M1 寻卡成功");
    printf("M1 卡 获取UID成功,UID:%s\n", uid);
    fflush(stdout);
    reply(req, 0, QStringLiteral("M1卡寻卡成功"), QString::fromLatin1(uid));
}

void CTextMessageProcessor::handleM1Auth(const Request& req)
{
    const QString addr = req.keys.text("addr");
    const QString key = req.keys.text("key");
    const QString keyType = req.keys.text("keyType");
    unsigned char code = 0;
    // keyType is compared exactly, so "a", "b" or an absent member is refused with -1 before the
    // reader is called.
    if (keyType == QLatin1String("A")) {
        code = kKeyTypeA;
    } else if (keyType == QLatin1String("B")) {
        code = kKeyTypeB;
    } else {
        reply(req, -1, QStringLiteral("keyType入参不对"));
        return;
    }
    // The sector is the block number divided by 4. For example, addr "13" gives sector 3, and a
    // missing addr gives sector 0.
    const auto sector = static_cast<unsigned char>((addr.toInt() / 4) & 0xFF);
    const QByteArray keyText = key.toLatin1();
    replyOutcome(req, reader.corvan_USB_M1VerifyPass(code, sector, keyText.constData()),
                 QStringLiteral("M1卡PIN认证失败"), QStringLiteral("M1卡PIN认证成功"));
}

void CTextMessageProcessor::handleM1Read(const Request& req)
{
    char block[kBlockTextSize] = {};
    const int rc = reader.corvan_USB_M1Read(blockNumber(req.keys), block, sizeof block);
    replyOutcome(req, rc, QStringLiteral("M1卡读卡失败"), QStringLiteral("M1卡读卡成功"),
                 QString::fromLatin1(block));
}

void CTextMessageProcessor::handleM1Write(const Request& req)
{
    const unsigned char block = blockNumber(req.keys);
    const QByteArray data = req.keys.text("data").toLatin1();
    replyOutcome(req, reader.corvan_USB_M1Write(block, data.constData()), QStringLiteral("M1卡写卡失败"),
                 QStringLiteral("M1卡写卡成功"));
}

void CTextMessageProcessor::handleM1NumInit(const Request& req)
{
    const unsigned char block = blockNumber(req.keys);
    // The starting value is read from "numInit", while add and subtract read "numValue".
    const unsigned long value = valueOf(req.keys, "numInit");
    replyOutcome(req, reader.corvan_USB_M1Initval(block, value), QStringLiteral("M1卡初始化值失败"),
                 QStringLiteral("M1卡初始化值成功"));
}

void CTextMessageProcessor::handleM1NumAdd(const Request& req)
{
    const unsigned char block = blockNumber(req.keys);
    const unsigned long value = valueOf(req.keys, "numValue");
    replyOutcome(req, reader.corvan_USB_M1Increment(block, value), QStringLiteral("M1卡增值失败"),
                 QStringLiteral("M1卡增值成功"));
}

void CTextMessageProcessor::handleM1NumDe(const Request& req)
{
    const unsigned char block = blockNumber(req.keys);
    const unsigned long value = valueOf(req.keys, "numValue");
    replyOutcome(req, reader.corvan_USB_M1Decrement(block, value), QStringLiteral("M1卡减值失败"),
                 QStringLiteral("M1卡减值成功"));
}

void CTextMessageProcessor::handleM1NumRead(const Request& req)
{
    unsigned long value = 0;
    // The value starts at 0 and is only changed by the driver. It is sent as decimal text.
    const int rc = reader.corvan_USB_M1Readval(blockNumber(req.keys), &value);
    replyOutcome(req, rc, QStringLiteral("M1卡读值失败"), QStringLiteral("M1卡读值成功"),
                 QString::number(value));
}
