// Handlers of the contactless CPU-card and RF-field commands.
#include "readerframe.h"
#include "textmessageprocessor.h"

#include <QString>

namespace {

// The answer-to-select as hex text, NUL included.
constexpr int kAtsTextSize = 128;
constexpr int kUidTextSize = 256;
// A long answer of the reader as hex text, NUL included.
constexpr int kAnswerTextSize = 2 * readerframe::kLongBufferSize + 1;

}  // namespace

void CTextMessageProcessor::handleTypeAPowerOn(const Request& req)
{
    // Each step runs only when the one before succeeded; the first failure
    // answers with its own code and message.
    char uid[kUidTextSize] = {};
    char ats[kAtsTextSize] = {};
    int rc = reader.corvan_USB_SetTypeA();
    if (rc != 0) {
        reply(req, rc, QStringLiteral("设置TypeA卡失败"));
        return;
    }
    rc = reader.corvan_USB_ICRequest();
    if (rc != 0) {
        reply(req, rc, QStringLiteral("请求TypeA卡失败"));
        return;
    }
    rc = reader.corvan_USB_ICAnticoll(uid, sizeof uid);
    if (rc != 0) {
        reply(req, rc, QStringLiteral("TypeA 防碰撞失败"));
        return;
    }
    rc = reader.corvan_USB_ICSelect('A');
    if (rc != 0) {
        reply(req, rc, QStringLiteral("TypeA 选卡失败"));
        return;
    }
    rc = reader.corvan_USB_PowerOnTypeA(ats, sizeof ats);
    replyOutcome(req, rc, QStringLiteral("TypeA 上电失败"), QStringLiteral("TypeA 上电成功"),
                 QString::fromLatin1(ats));
}

void CTextMessageProcessor::handleTypeARun(const Request& req)
{
    const QByteArray apdu = req.keys.text("apdu").toLatin1();
    char response[kAnswerTextSize] = {};
    const int rc = reader.corvan_USB_APDUType(apdu.constData(), response, sizeof response);
    replyOutcome(req, rc, QStringLiteral("非接触CPU卡执行APDU命令失败"),
                 QStringLiteral("非接触CPU卡执行APDU命令成功"), QString::fromLatin1(response));
}

void CTextMessageProcessor::handleCloseAntenna(const Request& req)
{
    replyOutcome(req, reader.corvan_USB_SwitchRF(0), QStringLiteral("关闭射频天线失败"),
                 QStringLiteral("关闭射频天线成功"));
}

void CTextMessageProcessor::handleOpenAntenna(const Request& req)
{
    replyOutcome(req, reader.corvan_USB_SwitchRF(1), QStringLiteral("打开射频天线失败"),
                 QStringLiteral("打开射频天线成功"));
}
