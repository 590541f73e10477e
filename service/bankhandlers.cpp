// Handler of the bank-card number command.
#include "textmessageprocessor.h"

#include <QString>

namespace {

constexpr int kCardNumberSize = 128;
// Track 2 separates the number from the expiry date with this character.
const QLatin1Char kTrack2Separator('D');

}  // namespace

void CTextMessageProcessor::handleReadBankNo(const Request& req)
{
    char number[kCardNumberSize] = {};
    const int rc = reader.corvan_USB_GetBankCardNo(number, sizeof number);
    QString text = QString::fromUtf8(number);
    const int separator = text.indexOf(kTrack2Separator);
    if (separator >= 0)
        text.truncate(separator);
    replyOutcome(req, rc, QStringLiteral("获取银行卡号失败"), QStringLiteral("获取银行卡号成功"), text);
}
