// Handlers of the 4442 and 4428 memory-card commands. One command serves both
// types: the request's "type" picks a row of kMemoryCards, which holds that
// type's driver operations and texts.
#include "textmessageprocessor.h"

#include <QByteArray>
#include <QString>

namespace {

// The driver's largest memory, as hex text with its NUL.
constexpr int kMemoryTextSize = 2 * 1024 + 1;
// This is the size of the buffer that receives the power-on answer as text.
constexpr int kPowerOnTextSize = 128;

// Each row pairs a type text with pointers to reader member functions. The handlers call these as
// (reader.*pointer)(...), so one body serves both card types. The rows in kMemoryCards are
// initialised by position, so their values must follow this field order.
struct MemoryCardCommands {
    const char* type;
    int (corvanCard::*powerOn)(char*, int);
    int (corvanCard::*powerOff)();
    int (corvanCard::*read)(int, int, char*, int);
    int (corvanCard::*write)(int, int, const char*);
    int (corvanCard::*verify)(const char*);
    int (corvanCard::*change)(const char*);
    int (corvanCard::*readProtect)(int, int, char*, int);
    int (corvanCard::*writeProtect)(int, int, const char*);
    int (corvanCard::*readCount)(int*);
    // Texts as pages know them; power-off success repeats the power-on one.
    const char* powerOnFailed;
    const char* powerOnDone;
    const char* powerOffFailed;
    const char* readFailed;
    const char* readDone;
    const char* writeFailed;
    const char* writeDone;
    const char* verifyFailed;
    const char* verifyDone;
    const char* changeFailed;
    const char* changeDone;
    const char* countFailed;
    const char* countDone;
};

// A row must give a value for every field in declaration order. A missing or shifted entry would
// pair a text or function with the wrong operation.
const MemoryCardCommands kMemoryCards[] = {
    {"4442", &corvanCard::corvan_USB_4442_PowerOn, &corvanCard::corvan_USB_4442_PowerOff,
     &corvanCard::corvan_USB_4442_Read, &corvanCard::corvan_USB_442_Write,
     &corvanCard::corvan_USB_4442_Verify, &corvanCard::corvan_USB_4442_Change,
     &corvanCard::corvan_USB_4442_ReadProtect, &corvanCard::corvan_USB_4442_WriteProtect,
     &corvanCard::corvan_USB_4442_ReadCount,
     "4442卡上电失败", "4442卡上电成功", "4442卡下电失败", "4442卡读卡失败", "4442卡读卡成功",
     "4442卡写卡失败", "4442卡写卡成功", "4442卡认证PIN卡失败", "4442卡认证PIN成功",
     "4442卡修改PIN卡失败", "4442卡修改PIN成功", "4442卡获取PIN剩余认证数次失败",
     "4442卡获取PIN剩余认证数次成功"},
    {"4428", &corvanCard::corvan_USB_4428_PowerOn, &corvanCard::corvan_USB_4428_PowerOff,
     &corvanCard::corvan_USB_4428_Read, &corvanCard::corvan_USB_4428_Write,
     &corvanCard::corvan_USB_4428_Verify, &corvanCard::corvan_USB_4428_Change,
     &corvanCard::corvan_USB_4428_ReadProtect, &corvanCard::corvan_USB_4428_WriteProtect,
     &corvanCard::corvan_USB_4428_ReadCount,
     "4428卡上电失败", "4428卡上电成功", "4428卡下电失败", "4428卡读卡失败", "4428卡读卡成功",
     "4428卡写卡失败", "4428卡写卡成功", "4428卡认证PIN失败", "4428卡认证PIN成功",
     "4428卡修改PIN失败", "4428卡修改PIN成功", "4428卡获取PIN剩余认证数次失败",
     "4428卡获取PIN剩余认证数次成功"},
};

// This text is sent with code -1 for any type that has no row in the table.
const QString kMsgBadType = QStringLiteral("4442 4428 卡类型入参错误");

// The row of the type, compared exactly; null for any other text.
const MemoryCardCommands* memoryCard(const QString& type)
{
    // The comparison is exact, so "4442 ", " 4442" or an empty type finds no row and gives null.
    for (const MemoryCardCommands& card : kMemoryCards) {
        if (type == QLatin1String(card.type))
            return &card;
    }
    return nullptr;
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Characters outside Latin-1 become '?'. The caller keeps the QByteArray alive across the driver
// call, so its constData stays valid.
QByteArray latin1Key(const JsonRequest& keys, const char* key)
{
    return keys.text(key).toLatin1();
}

}  // namespace

// Parses the member in base 10 and returns 0 whenever the parse fails. For example, "12" gives 12,
// while "0x10", "1.5", "" and a value outside int range all give 0.
int CTextMessageProcessor::decimalKey(const JsonRequest& keys, const char* key)
{
    bool ok = false;
    const int value = keys.text(key).toInt(&ok, 10);
    return ok ? value : 0;
}

void CTextMessageProcessor::handleCard44PowerOn(const Request& req)
{
    // The type is checked before the reader is touched. An unknown type replies -1 and never
    // powers the card.
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    char atr[kPowerOnTextSize] = {};
    const int rc = (reader.*card->powerOn)(atr, sizeof atr);
    replyOutcome(req, rc, text(card->powerOnFailed), text(card->powerOnDone), QString::fromLatin1(atr));
}

void CTextMessageProcessor::handleCard44PowerOff(const Request& req)
{
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    // The success text is the power-on one, as the table's comment says, because the table has no
    // separate power-off success text.
    replyOutcome(req, (reader.*card->powerOff)(), text(card->powerOffFailed), text(card->powerOnDone));
}

void CTextMessageProcessor::handleCard44Read(const Request& req)
{
    // Offset and size are read before the type check and go to the driver as parsed, with no range
    // check in this handler.
    const int offset = decimalKey(req.keys, "offset");
    const int size = decimalKey(req.keys, "size");
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    // The buffer holds the largest memory as hex text. Its size is passed, so the driver is
    // bounded by it.
    char data[kMemoryTextSize] = {};
    const int rc = (reader.*card->read)(offset, size, data, sizeof data);
    replyOutcome(req, rc, text(card->readFailed), text(card->readDone), QString::fromLatin1(data));
}

void CTextMessageProcessor::handleCard44Write(const Request& req)
{
    const int offset = decimalKey(req.keys, "offset");
    const int size = decimalKey(req.keys, "size");
    // The data member is taken as Latin-1 bytes. Size is passed separately, so its relation to the
    // data's length is left to the driver.
    const QByteArray data = latin1Key(req.keys, "data");
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    const int rc = (reader.*card->write)(offset, size, data.constData());
    replyOutcome(req, rc, text(card->writeFailed), text(card->writeDone));
}

void CTextMessageProcessor::handleCard44AuthPIN(const Request& req)
{
    // The PIN text comes from the "key" member.
    const QByteArray pin = latin1Key(req.keys, "key");
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    replyOutcome(req, (reader.*card->verify)(pin.constData()), text(card->verifyFailed),
                 text(card->verifyDone));
}

void CTextMessageProcessor::handleCard44EditPIN(const Request& req)
{
    const QByteArray pin = latin1Key(req.keys, "key");
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    replyOutcome(req, (reader.*card->change)(pin.constData()), text(card->changeFailed),
                 text(card->changeDone));
}

void CTextMessageProcessor::handleCard44AuthNum(const Request& req)
{
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    // The count starts at 0 and is only changed by the driver. The reply carries it as decimal
    // text.
    int count = 0;
    const int rc = (reader.*card->readCount)(&count);
    replyOutcome(req, rc, text(card->countFailed), text(card->countDone), QString::number(count));
}

void CTextMessageProcessor::handleCard44ReadePro(const Request& req)
{
    const int offset = decimalKey(req.keys, "offset");
    const int size = decimalKey(req.keys, "size");
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    // The protection bits use a buffer as large as the data read, and the reply reuses the type's
    // read texts.
    char bits[kMemoryTextSize] = {};
    const int rc = (reader.*card->readProtect)(offset, size, bits, sizeof bits);
    replyOutcome(req, rc, text(card->readFailed), text(card->readDone), QString::fromLatin1(bits));
}

void CTextMessageProcessor::handleCard44WritePro(const Request& req)
{
    const int offset = decimalKey(req.keys, "offset");
    const int size = decimalKey(req.keys, "size");
    const QByteArray data = latin1Key(req.keys, "data");
    const MemoryCardCommands* card = memoryCard(req.type);
    if (!card) {
        reply(req, -1, kMsgBadType);
        return;
    }
    // The protected write reuses the type's write texts, so its reply looks like a plain write's.
    const int rc = (reader.*card->writeProtect)(offset, size, data.constData());
    replyOutcome(req, rc, text(card->writeFailed), text(card->writeDone));
}
