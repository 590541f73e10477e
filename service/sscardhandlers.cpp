// Handler of the social-security card command and its reply builder,
// CreateCardsonSci: the envelope plus one member per field of the record.
#include "textmessageprocessor.h"

#include <QJsonDocument>
#include <QJsonObject>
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
    const QString slotNo = ParseJson(req.message, QStringLiteral("slotNo"));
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
    QJsonObject obj =
        QJsonDocument::fromJson(CreateCardson(functionName, success, msg, data, Base64).toUtf8()).object();
    obj.insert(QStringLiteral("name"), fieldText(card.ssName));
    obj.insert(QStringLiteral("sex"), fieldText(card.ssSex));
    obj.insert(QStringLiteral("nation"), fieldText(card.ssNation));
    obj.insert(QStringLiteral("birthday"), fieldText(card.ssBirthday));
    obj.insert(QStringLiteral("signdate"), fieldText(card.ssSignDate));
    obj.insert(QStringLiteral("validterm"), fieldText(card.ssValidTerm));
    obj.insert(QStringLiteral("cardnumber"), fieldText(card.ssCardNumber));
    obj.insert(QStringLiteral("idnumber"), fieldText(card.ssIdNumber));
    obj.insert(QStringLiteral("city"), fieldText(card.ssCity));
    // Spelled as pages read it.
    obj.insert(QStringLiteral("cardveVrsion"), fieldText(card.ssCardVersion));
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}
