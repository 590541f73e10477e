// Handlers of the identity-document commands and their reply builder,
// CreateCardsonidCard: one member per document field, the photo as Base64
// JPEG and the fingerprint as hex text.
#include "countrycode.h"
#include "safefile.h"
#include "textmessageprocessor.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kBmpPath[] = "/tmp/idCard.bmp";
constexpr char kJpegPath[] = "/tmp/idCard.jpg";

const char kNoChineseName[] = "无中文姓名";
// The old-number check digit: each character's value is its place in this
// alphabet (anything else counts 0), weighted 7, 3, 1 in turn.
const char kCheckAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kCheckWeights[] = {7, 3, 1};
constexpr int kOldNumberLength = 15;
constexpr int kOldNumberBufferSize = 256;

// A field's text up to its terminator, never past the field.
template <std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// Copies text into a field of N bytes, cut at a character boundary.
template <std::size_t N>
void setField(char (&field)[N], const char* text)
{
    std::size_t length = strnlen(text, N - 1);
    if (length == N - 1)
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text, length);
    field[length] = 0;
}

bool onlySpaces(const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size && text[i]; ++i)
        if (text[i] != ' ')
            return false;
    return true;
}

// The 15-character old number of the "Y" kind, built from the fields as stored.
void buildOldNumber(IDINFO& info)
{
    if (onlySpaces(info.oldNumber, sizeof info.oldNumber)) {
        info.oldNumber[0] = 0;
        return;
    }
    char number[kOldNumberBufferSize] = {};
    std::memcpy(number, info.nationalityCode, strnlen(info.nationalityCode, 3));
    number[3] = info.number[1];
    number[4] = info.number[2];
    number[5] = info.oldNumber[0];
    number[6] = info.oldNumber[1];
    std::memcpy(number + 7, info.number + 8, 4);
    number[11] = info.number[12];
    number[12] = info.number[13];
    number[13] = info.oldNumber[2];
    number[14] = CTextMessageProcessor::oldNumberCheckDigit(number);
    setField(info.oldNumber, number);
}

// The image at path as Base64 JPEG, "" when it cannot be loaded.
QString photoBase64(const char* path)
{
    QImage image;
    if (!path || !image.load(QString::fromLocal8Bit(path)))
        return QString();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "jpg"))
        return QString();
    return QString::fromLatin1(jpeg.toBase64());
}

// Re-encodes the decoded photo as JPEG at a fixed name, never through
// anything planted there. False when the file cannot be created.
bool writeJpeg(const char* bmpPath, const char* jpegPath)
{
    const int fd = createFileSafely(jpegPath);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // A photo that did not decode leaves the file empty.
    QImage image;
    if (image.load(QString::fromLocal8Bit(bmpPath)))
        image.save(&file, "JPEG", -1);
    file.close();
    return true;
}

}  // namespace

char CTextMessageProcessor::oldNumberCheckDigit(const char* characters)
{
    int sum = 0;
    for (int i = 0; i < kOldNumberLength - 1; ++i) {
        const char c = characters[i];
        const char* place = c ? std::strchr(kCheckAlphabet, c) : nullptr;
        const int value = place ? static_cast<int>(place - kCheckAlphabet) : 0;
        sum += value * kCheckWeights[i % 3];
    }
    return static_cast<char>('0' + sum % 10);
}

QString CTextMessageProcessor::CreateCardsonidCard(QString functionName, long success, QString msg,
                                                   QString data, QString Base64, IDINFO info,
                                                   char* imagePath)
{
    JsonReply obj = cardReply(functionName, success, msg, data, Base64);
    const QString kind = fieldText(info.certType);
    if (kind == QLatin1String("Y"))
        buildOldNumber(info);
    if (info.name[0] == 0)
        setField(info.name, kNoChineseName);
    obj.add("certType", kind);

    auto put = [&obj](const char* key, const QString& value) { obj.add(key, value); };
    auto putNationality = [&]() {
        const char* name = CharCode2ChineseName(info.nationalityCode);
        setField(info.nation, name);
        put("ENfullname", fieldText(info.enName));
        put("Nationality", fieldText(info.nationalityCode));
        put("NationalityName", QString::fromUtf8(name));
    };
    auto putCommon = [&]() {
        put("name", fieldText(info.name));
        put("sex", fieldText(info.sex));
        put("birthday", fieldText(info.birth));
        put("number", fieldText(info.number));
        put("signdate", fieldText(info.validFrom));
        put("validterm", fieldText(info.validTo));
    };
    if (kind == QLatin1String(" ")) {
        putCommon();
        put("people", fieldText(info.nation));
        put("address", fieldText(info.address));
        put("organs", fieldText(info.authority));
    } else if (kind == QLatin1String("J")) {
        putCommon();
        put("address", fieldText(info.address));
        put("organs", fieldText(info.authority));
        put("passNu", fieldText(info.passNumber));
        put("signCount", fieldText(info.signCount));
    } else if (kind == QLatin1String("I")) {
        putCommon();
        put("organs", fieldText(info.authority));
        putNationality();
        put("certVersion", fieldText(info.certVersion));
    } else if (kind == QLatin1String("Y")) {
        putCommon();
        putNationality();
        put("changCount", fieldText(info.changeCount));
        put("ENfullnameOther", fieldText(info.enNameOther));
        put("oldNumber", fieldText(info.oldNumber));
    }

    put("photoBase64", photoBase64(imagePath));
    if (info.fingerprint[0] == corvanCard::kIdFingerprintMark) {
        const QByteArray fingerprint(reinterpret_cast<const char*>(info.fingerprint),
                                     sizeof info.fingerprint);
        put("figData", QString::fromLatin1(fingerprint.toHex().toUpper()));
    }
    return obj.text();
}

void CTextMessageProcessor::handleReadIDCardUID(const Request& req)
{
    char uid[corvanCard::kIdTextSize] = {};
    const int rc = reader.corvan_USB_ReadIDCardUid(uid);
    replyOutcome(req, rc, QStringLiteral("获取身份证UID失败"), QStringLiteral("获取身份证UID信息成功"),
                 QString::fromUtf8(uid));
}

void CTextMessageProcessor::handleReadIDCard(const Request& req)
{
    // "readIDCard" leaves no files behind; "readIDCardEX" leaves both for the
    // page. A read that failed at the reader wrote nothing and removes nothing.
    if (readIDCard(req, corvanCard::kIdReadTextAndPhoto)) {
        ::unlink(kBmpPath);
        ::unlink(kJpegPath);
    }
}

void CTextMessageProcessor::handleReadIDCardEX(const Request& req)
{
    readIDCard(req, corvanCard::kIdReadWithFingerprint);
}

bool CTextMessageProcessor::readIDCard(const Request& req, int mode)
{
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    char bmpPath[corvanCard::kIdTextSize] = {};
    char jpegPath[corvanCard::kIdTextSize] = {};
    char errText[corvanCard::kIdTextSize] = {};
    std::snprintf(bmpPath, sizeof bmpPath, "%s", kBmpPath);
    std::snprintf(jpegPath, sizeof jpegPath, "%s", kJpegPath);

    const int rc = reader.corvan_USB_ReadIDCard(mode, bmpPath, &info, errText);
    if (rc != 0) {
        reply(req, rc, QString::fromUtf8(errText));
        return false;
    }
    if (!writeJpeg(bmpPath, jpegPath)) {
        std::snprintf(errText, sizeof errText, corvanCard::kIdPhotoFileFailedText,
                      static_cast<long>(CORVAN_ERR_TRANSFER));
        reply(req, corvanCard::kIdReadFailed, QString::fromUtf8(errText));
        return true;
    }
    reader.IDCardPicFront(&info);
    reader.IDCardPicBack(&info);
    send(req.client, CreateCardsonidCard(req.act, 0, QStringLiteral("获取身份证信息成功"), QString(),
                                         QString(), info, jpegPath));
    return true;
}
