// Handlers of the ISO 15693 commands. Their texts are the system's own,
// "1593" ones included.
#include "textmessageprocessor.h"

#include <QString>

namespace {

constexpr int kTextSize = 256;

// Reads the member as decimal text with QString::toInt, which gives 0 for an absent or non-numeric
// member, and keeps only the low 8 bits. For example, "260" becomes 4 and "-1" becomes 255.
unsigned char byteKey(const JsonRequest& keys, const char* key)
{
    return static_cast<unsigned char>(keys.text(key).toInt() & 0xFF);
}

}  // namespace

void CTextMessageProcessor::handle15693Find(const Request& req)
{
    // The buffer is zero-filled, so the UID text ends inside it even if nothing is written.
    // fromLatin1 stops at the first NUL.
    char uid[kTextSize] = {};
    const int rc = reader.corvan_USB_15693_Find(uid, sizeof uid);
    replyOutcome(req, rc, QStringLiteral("15693卡寻卡失败"), QStringLiteral("15693卡寻卡成功"), QString::fromLatin1(uid));
}

void CTextMessageProcessor::handle15693Read(const Request& req)
{
    char data[kTextSize] = {};
    // The "addr" member, cut to one byte, picks the block. The block data comes back as text in
    // the buffer and goes into the reply as Latin-1.
    const int rc = reader.corvan_USB_15693_Read(byteKey(req.keys, "addr"), data, sizeof data);
    replyOutcome(req, rc, QStringLiteral("15693读卡失败"), QStringLiteral("1593读卡成功"), QString::fromLatin1(data));
}

void CTextMessageProcessor::handle15693Write(const Request& req)
{
    const unsigned char block = byteKey(req.keys, "addr");
    // toLatin1 turns every character outside Latin-1 into '?'. The QByteArray lives until the call
    // returns, so constData stays valid for the driver.
    const QByteArray data = req.keys.text("data").toLatin1();
    replyOutcome(req, reader.corvan_USB_15693_Write(block, data.constData()), QStringLiteral("1593写卡失败"),
                 QStringLiteral("1593写卡成功"));
}

void CTextMessageProcessor::handle15693WriteAFI(const Request& req)
{
    char out[kTextSize] = {};
    // The one-byte AFI value comes from "afidsiddata", the same member that the DSFID write reads.
    const int rc = reader.corvan_USB_15693_WriteAFI(byteKey(req.keys, "afidsiddata"), out, sizeof out);
    replyOutcome(req, rc, QStringLiteral("1593写AFI失败"), QStringLiteral("1593写AFI成功"));
}

void CTextMessageProcessor::handle15693LockAFI(const Request& req)
{
    char out[kTextSize] = {};
    replyOutcome(req, reader.corvan_USB_15693_LockAFI(out, sizeof out), QStringLiteral("15693锁AFI失败"),
                 QStringLiteral("15693锁AFI成功"));
}

void CTextMessageProcessor::handle15693WriteDSFID(const Request& req)
{
    char out[kTextSize] = {};
    const int rc = reader.corvan_USB_15693_WriteDSFID(byteKey(req.keys, "afidsiddata"), out, sizeof out);
    replyOutcome(req, rc, QStringLiteral("1593写DSFID失败"), QStringLiteral("1593写DSFID成功"));
}

void CTextMessageProcessor::handle15693LockDSFID(const Request& req)
{
    char out[kTextSize] = {};
    replyOutcome(req, reader.corvan_USB_15693_LockDSFID(out, sizeof out), QStringLiteral("15693锁DSFID失败"),
                 QStringLiteral("15693锁DSFID成功"));
}

void CTextMessageProcessor::handle15693Lock(const Request& req)
{
    char out[kTextSize] = {};
    // The block to lock is the low byte of "addr", as for reads and writes.
    const int rc = reader.corvan_USB_5693_LockDataBlock(byteKey(req.keys, "addr"), out, sizeof out);
    replyOutcome(req, rc, QStringLiteral("15693锁定块失败"), QStringLiteral("15693锁定块成功"));
}

void CTextMessageProcessor::handle15693Info(const Request& req)
{
    char info[kTextSize] = {};
    // The card information is returned as text in the buffer and sent as the reply's data.
    const int rc = reader.corvan_USB_15693_Info(info, sizeof info);
    replyOutcome(req, rc, QStringLiteral("获取15693卡信息失败"), QStringLiteral("获取15693卡信息成功"),
                 QString::fromLatin1(info));
}
