// Handler of the social-security card command and its reply builder,
// CreateCardsonSci: the envelope plus one member per field of the record.
#include "textmessageprocessor.h"

#include <QString>

#include <cstring>

namespace {

// The SAM sits in this slot whatever the page names in "slotNo".
constexpr int kSamSlot = 0x11;

// A field's text up to its terminator, never past the field.
template <std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

}  // namespace

void CTextMessageProcessor::handleReadSci(const Request& req)
{
    SSCard_IDINFO card;
    std::memset(&card, 0, sizeof card);
    // Read as pages send it, but the SAM's slot is fixed.
    const QString slotNo = req.keys.text("slotNo");
    Q_UNUSED(slotNo);
    char errText[corvanCard::kSsTextSize] = {};
    const int rc = reader.corvan_USB_ReadSSCard(kSamSlot, &card, errText);
    if (rc != 0) {
        reply(req, rc, QString::fromUtf8(errText, static_cast<int>(strnlen(errText, sizeof errText))));
        return;
    }
    send(req.client, CreateCardsonSci(req.act, 0, QStringLiteral("获取社保卡信息成功"), QString(), QString(), card));
}

QString CTextMessageProcessor::CreateCardsonSci(QString functionName, long success, QString msg, QString data,
                                                QString Base64, SSCard_IDINFO card)
{
    JsonReply obj = cardReply(functionName, success, msg, data, Base64);
    obj.add("name", fieldText(card.ssName));
    obj.add("sex", fieldText(card.ssSex));
    obj.add("nation", fieldText(card.ssNation));
    obj.add("birthday", fieldText(card.ssBirthday));
    obj.add("signdate", fieldText(card.ssSignDate));
    obj.add("validterm", fieldText(card.ssValidTerm));
    obj.add("cardnumber", fieldText(card.ssCardNumber));
    obj.add("idnumber", fieldText(card.ssIdNumber));
    obj.add("city", fieldText(card.ssCity));
    // Spelled as pages read it.
    obj.add("cardveVrsion", fieldText(card.ssCardVersion));
    return obj.text();
}
