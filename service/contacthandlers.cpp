// Handlers of the reader control and contact CPU-card commands.
#include "hexutil.h"
#include "readerframe.h"
#include "textmessageprocessor.h"

#include <QString>

namespace {

constexpr char kReaderPort[] = "USB";
constexpr int kTextBufferSize = 256;
// A long answer of the reader as hex text, NUL included.
constexpr int kAnswerTextSize = 2 * readerframe::kLongBufferSize + 1;

// "11" to "14" name the slots 0x11 to 0x14; other texts are decimal numbers.
int slotValue(const QString& text)
{
    if (text == QLatin1String("11") || text == QLatin1String("12") || text == QLatin1String("13")
        || text == QLatin1String("14"))
        return 0x10 + text.mid(1).toInt();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

void CTextMessageProcessor::handleOpen(const Request& req)
{
    if (portOpen) {
        reply(req, -1, QStringLiteral("端口未关闭"));
        return;
    }
    const int rc = reader.corvan_USB_Open(kReaderPort);
    portOpen = (rc == 0);
    replyOutcome(req, rc, QStringLiteral("打开端口失败"), QStringLiteral("打开端口成功"));
}

void CTextMessageProcessor::handleClose(const Request& req)
{
    reader.corvan_USB_Close();
    portOpen = false;
    reply(req, 0, QStringLiteral("端口关闭成功"));
}

void CTextMessageProcessor::handleBeep(const Request& req)
{
    replyOutcome(req, reader.corvan_USB_Beep(), QStringLiteral("蜂鸣器调用失败"),
                 QStringLiteral("蜂鸣器调用成功"));
}

void CTextMessageProcessor::handleVersion(const Request& req)
{
    unsigned char version[kTextBufferSize] = {};
    const int rc = reader.corvan_USB_Version(version, sizeof version);
    replyOutcome(req, rc, QStringLiteral("获取版本信息失败"), QStringLiteral("获取版本信息成功"),
                 QString::fromUtf8(reinterpret_cast<const char*>(version)));
}

void CTextMessageProcessor::handleColdPowerOn(const Request& req)
{
    const int slot = slotValue(req.keys.text("slotNo"));
    char atr[kTextBufferSize] = {};
    const int rc = reader.corvan_USB_ColdPowerOn(slot, atr, sizeof atr);
    replyOutcome(req, rc, QStringLiteral("CPU卡冷复位失败"), QStringLiteral("CPU卡冷复位成功"),
                 QString::fromLatin1(atr));
}

void CTextMessageProcessor::handleHotPowerOn(const Request& req)
{
    const int slot = slotValue(req.keys.text("slotNo"));
    char atr[kTextBufferSize] = {};
    const int rc = reader.corvan_USB_HotPowerOn(slot, atr, sizeof atr);
    replyOutcome(req, rc, QStringLiteral("CPU卡热复位失败"), QStringLiteral("CPU卡热复位成功"),
                 QString::fromLatin1(atr));
}

void CTextMessageProcessor::handlePowerOff(const Request& req)
{
    const int slot = slotValue(req.keys.text("slotNo"));
    replyOutcome(req, reader.corvan_USB_PowerOff(slot), QStringLiteral("CPU卡下电失败"),
                 QStringLiteral("CPU卡下电成功"));
}

void CTextMessageProcessor::handleCardRun(const Request& req)
{
    const int slot = slotValue(req.keys.text("slotNo"));
    const QByteArray apdu = req.keys.text("apdu").toLatin1();
    char response[kAnswerTextSize] = {};
    const int rc = reader.corvan_USB_APDU(slot, apdu.constData(), response, sizeof response);
    replyOutcome(req, rc, QStringLiteral("CPU卡执行APDU命令失败"), QStringLiteral("CPU卡执行APDU命令成功"),
                 QString::fromLatin1(response));
}
