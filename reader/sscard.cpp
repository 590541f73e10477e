// Social-security card: finds the card on the contact slot or in the field,
// authenticates to a version-3 card through the SAM, and reads its records.
#include "corvancard.h"
#include "hexutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kUserCardSlot = 1;
// Every answer text is read into a cleared buffer of this size.
constexpr int kAnswerTextSize = 512;
constexpr int kAnswerBytesSize = kAnswerTextSize / 2;
constexpr int kNameTextSize = 256;

// Card APDUs.
constexpr char kSelectCardApplication[] = "00a404000f7378312e73682ec9e7bbe1b1a3d5cf";
constexpr char kSelectEf05[] = "00a4020002ef05";
constexpr char kReadIdentification[] = "00b2010012";
constexpr char kReadVersion[] = "00b2030406";
constexpr char kReadCardNumber[] = "00b207040B";
constexpr char kReadIssueDate[] = "00B2050006";
constexpr char kReadExpiryDate[] = "00B2060006";
constexpr char kSelectEf06[] = "00a4020002ef06";
constexpr char kReadIdNumber[] = "00B2080014";
constexpr char kReadName[] = "00B2090020";
constexpr char kReadSex[] = "00B20A0003";
constexpr char kReadBirthday[] = "00B20D0006";
constexpr char kReadNation[] = "00B20B0003";
constexpr char kGetChallenge[] = "0084000008";
constexpr char kExternalAuthenticate[] = "0082000A10";  // key 0Ah, then R and the fixed tail
constexpr unsigned char kAuthenticationTail[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// SAM APDUs.
constexpr char kSelectSamApplication[] = "00a404000f7378332e73682ec9e7bbe1b1a3d5cf";
constexpr char kSelectSamFile[] = "00a4040006d15600000590";
constexpr unsigned char kDeriveHeader[] = {0xBF, 0xDE, 0x67, 0x0A, 0x28};
constexpr char kEncrypt[] = "72cb84755247159890274066912763151424381538";
constexpr char kGetResponse[] = "00C0000010";

// The derive data: the power-on answer's tail, the region code and fixed
// bytes around the card's challenge.
constexpr int kPowerOnTailSize = 8;
constexpr int kChallengeSize = 8;
constexpr int kCityCharacters = 6;
constexpr int kCityPrefixCharacters = 2;
constexpr unsigned char kDeriveS[] = {0x73, 0x78};  // "sx"
constexpr unsigned char kDeriveZeros[] = {0x30, 0x30, 0x30, 0x30};  // "0000"
constexpr unsigned char kDeriveH[] = {0x73, 0x68};  // "sh"
constexpr int kDeriveTrailingZeros = 8;
constexpr int kDeriveSize = sizeof kDeriveHeader + kPowerOnTailSize + kCityCharacters + sizeof kDeriveS
                            + kCityPrefixCharacters + sizeof kDeriveZeros + sizeof kDeriveH + kChallengeSize
                            + kDeriveTrailingZeros;
static_assert(kDeriveSize == 45, "the derive command is 45 bytes");
// The SAM's result: 16 bytes, folded into the 8 bytes of R.
constexpr int kSamResultSize = 16;
constexpr int kRSize = kSamResultSize / 2;

// Answers the driver looks at as a whole.
constexpr char kFileNotFound[] = "6A82";
constexpr int kFileNotFoundCode = -0x6A82;
constexpr char kStatusOk[] = "9000";
constexpr int kStatusWordCharacters = 4;
constexpr char kVersion3 = '3';

// Records are TLV: tag and length, then the value.
constexpr int kTlvHeaderBytes = 2;
constexpr int kTlvHeaderCharacters = 2 * kTlvHeaderBytes;
constexpr int kDateValueCharacters = 8;   // four BCD bytes
constexpr int kVersionBytes = 4;
constexpr int kCardNumberBytes = 9;
constexpr int kIdNumberBytes = 18;
constexpr int kBirthdayBytes = 4;
constexpr char kSexMale = '1';
constexpr char kSexFemale = '2';

// Failure texts.
constexpr char kFirstStepFailed[] = "%s 执行失败";
constexpr char kStepFailed[] = "%s APDU命令执行失败";
constexpr char kSamApplicationFailed[] = "%s APDU命令执行失败\r\n";
constexpr char kCardStatus[] = "社保卡状态码:%s";
constexpr char kContactSamStatus[] = "SAM卡状态码:%s";
constexpr char kContactlessSamStatus[] = "SAM状态码:%s";
constexpr char kAuthenticationApduFailed[] = "三代社保卡执行APDU命令:%s 失败";
constexpr char kAuthenticationRefused[] = "社保卡校验失败，状态码:%s";
constexpr char kNoSsCard[] = "未检测到社保卡";
constexpr char kNoCardPowered[] = "未检测到有卡片上电成功";

// Copies count bytes (fewer when a NUL comes first) into a field of N bytes.
template <std::size_t N>
void setField(char (&field)[N], const char* bytes, std::size_t count)
{
    count = std::min(count, N - 1);
    count = strnlen(bytes, count);
    std::memcpy(field, bytes, count);
    field[count] = '\0';
}

// Copies UTF-8 text into out, which holds size bytes, cut at a character boundary.
void copyText(char* out, std::size_t size, const char* text)
{
    std::size_t length = strnlen(text, size);
    if (length > size - 1) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

template <std::size_t N>
void setTextField(char (&field)[N], const char* text)
{
    copyText(field, N, text);
}

// The negative status word at the end of an answer text; an answer without
// one fails as an answer not of the expected form.
int negativeStatusWord(const char* answer)
{
    const std::size_t length = std::strlen(answer);
    if (length < static_cast<std::size_t>(kStatusWordCharacters))
        return CORVAN_ERR_TRANSFER;
    int word = 0;
    for (std::size_t i = length - kStatusWordCharacters; i < length; ++i)
        word = word * 16 + util_C2I(answer[i]);
    return -word;
}

// Which of the paths that use the SAM a read is on: the texts differ.
enum class SamPath { Contact, Contactless };

// One read of a card: its APDUs on the interface it was found on, the SAM's
// in their slot, and the record and error text they fill.
class SsRead
{
public:
    SsRead(corvanCard& reader, bool contactless, int samSlot, const char* powerOnAnswer,
           SSCard_IDINFO* card, char* errText)
        : reader_(reader), contactless_(contactless), samSlot_(samSlot), powerOnAnswer_(powerOnAnswer),
          card_(*card), errText_(errText)
    {
    }

    // Steps 1 to 4: the application, EF05, the region code and the version.
    int readHead()
    {
        int rc = cardApdu(kSelectCardApplication, kFirstStepFailed);
        if (rc != CORVAN_OK)
            return rc;
        if (std::strcmp(answer_, kFileNotFound) == 0)
            return fail(kFileNotFoundCode, kCardStatus, answer_);
        if ((rc = cardApdu(kSelectEf05, kFirstStepFailed)) != CORVAN_OK)
            return rc;
        if ((rc = cardApdu(kReadIdentification, kFirstStepFailed)) != CORVAN_OK)
            return rc;
        setField(card_.ssCity, answer_ + kTlvHeaderCharacters, kCityCharacters);
        if ((rc = cardApdu(kReadVersion, kFirstStepFailed)) != CORVAN_OK)
            return rc;
        setField(card_.ssCardVersion, value(), kVersionBytes);
        return CORVAN_OK;
    }

    bool isVersion3() const { return card_.ssCardVersion[0] == kVersion3; }

    // The external authentication, its R computed by the SAM.
    int authenticate(SamPath path)
    {
        const char* samStatus = path == SamPath::Contact ? kContactSamStatus : kContactlessSamStatus;
        int rc = samApdu(kSelectSamApplication, kSelectSamApplication, kSamApplicationFailed);
        if (rc != CORVAN_OK)
            return rc;
        if (std::strcmp(answer_, kFileNotFound) == 0)
            return fail(kFileNotFoundCode, samStatus, answer_);
        if ((rc = samApdu(kSelectSamFile, kSelectSamFile, kStepFailed)) != CORVAN_OK)
            return rc;
        if (path == SamPath::Contactless && std::strcmp(answer_, kFileNotFound) == 0)
            return fail(kFileNotFoundCode, samStatus, answer_);

        if ((rc = cardApdu(kGetChallenge, kStepFailed)) != CORVAN_OK)
            return rc;
        unsigned char challenge[kChallengeSize] = {};
        std::memcpy(challenge, answerBytes(), kChallengeSize);

        char derive[2 * kDeriveSize + 1] = {};
        buildDerive(challenge, derive);
        if ((rc = samApdu(derive, kEncrypt, kStepFailed)) != CORVAN_OK)
            return rc;
        if ((rc = samApdu(kEncrypt, kEncrypt, kStepFailed)) != CORVAN_OK)
            return rc;
        if ((rc = samApdu(kGetResponse, kGetResponse, kStepFailed)) != CORVAN_OK)
            return rc;
        const unsigned char* result = answerBytes();
        unsigned char data[kRSize + sizeof kAuthenticationTail] = {};
        for (int i = 0; i < kRSize; ++i)
            data[i] = result[i] ^ result[i + kRSize];
        std::memcpy(data + kRSize, kAuthenticationTail, sizeof kAuthenticationTail);

        char command[sizeof kExternalAuthenticate + 2 * sizeof data] = {};
        std::memcpy(command, kExternalAuthenticate, std::strlen(kExternalAuthenticate));
        util_char2Hex(reinterpret_cast<const char*>(data), sizeof data, command + std::strlen(kExternalAuthenticate));
        if ((rc = send(command, false)) != CORVAN_OK)
            return fail(rc, kAuthenticationApduFailed, command);
        if (std::strcmp(answer_, kStatusOk) != 0)
            return fail(negativeStatusWord(answer_), kAuthenticationRefused, answer_);
        return CORVAN_OK;
    }

    // EF05 selected again after the authentication.
    int selectEf05Again() { return cardApdu(kSelectEf05, kStepFailed); }

    // Steps 5 and 6: the card number and the two dates.
    int readTail()
    {
        int rc = cardApdu(kReadCardNumber, kStepFailed);
        if (rc != CORVAN_OK)
            return rc;
        setField(card_.ssCardNumber, value(), kCardNumberBytes);
        if ((rc = cardApdu(kReadIssueDate, kStepFailed)) != CORVAN_OK)
            return rc;
        setField(card_.ssSignDate, answer_ + kTlvHeaderCharacters, kDateValueCharacters);
        if ((rc = cardApdu(kReadExpiryDate, kStepFailed)) != CORVAN_OK)
            return rc;
        setField(card_.ssValidTerm, answer_ + kTlvHeaderCharacters, kDateValueCharacters);
        return CORVAN_OK;
    }

    // Steps 7 to 12: EF06 and the holder's data.
    int readHolder()
    {
        int rc = cardApdu(kSelectEf06, kStepFailed);
        if (rc != CORVAN_OK)
            return rc;
        if ((rc = cardApdu(kReadIdNumber, kStepFailed)) != CORVAN_OK)
            return rc;
        setField(card_.ssIdNumber, value(), kIdNumberBytes);

        if ((rc = cardApdu(kReadName, kStepFailed)) != CORVAN_OK)
            return rc;
        // Exactly the record's value, and never past what the card sent
        // before its status word.
        const int sent = std::max(0, answerLength() / 2 - kTlvHeaderBytes - kStatusWordCharacters / 2);
        const int nameBytes = std::min<int>(answerBytes()[1], sent);
        char name[kNameTextSize] = {};
        reader_.g2uTemp(value(), static_cast<std::size_t>(nameBytes), name,
                        sizeof name);
        setTextField(card_.ssName, name);

        if ((rc = cardApdu(kReadSex, kStepFailed)) != CORVAN_OK)
            return rc;
        const char sex = value()[0];
        setTextField(card_.ssSex, sex == kSexMale ? "男" : sex == kSexFemale ? "女" : "其他");

        if ((rc = cardApdu(kReadBirthday, kStepFailed)) != CORVAN_OK)
            return rc;
        char birthday[2 * kBirthdayBytes + 1] = {};
        util_char2Hex(value(), kBirthdayBytes, birthday);
        setTextField(card_.ssBirthday, birthday);

        if ((rc = cardApdu(kReadNation, kStepFailed)) != CORVAN_OK)
            return rc;
        char nation[kNationTextSize] = {};
        getNation(valueByte(0), nation);
        setTextField(card_.ssNation, nation);
        return CORVAN_OK;
    }

private:
    int send(const char* apdu, bool toSam)
    {
        std::memset(answer_, 0, sizeof answer_);
        std::memset(bytes_, 0, sizeof bytes_);
        int rc;
        if (toSam)
            rc = reader_.corvan_USB_APDU(samSlot_, apdu, answer_, sizeof answer_);
        else if (contactless_)
            rc = reader_.corvan_USB_APDUType(apdu, answer_, sizeof answer_);
        else
            rc = reader_.corvan_USB_APDU(kUserCardSlot, apdu, answer_, sizeof answer_);
        if (rc == CORVAN_OK)
            util_putHex2Char(answer_, reinterpret_cast<char*>(bytes_), 0);
        return rc;
    }

    int cardApdu(const char* apdu, const char* failText)
    {
        const int rc = send(apdu, false);
        return rc == CORVAN_OK ? rc : fail(rc, failText, apdu);
    }

    // named: the APDU text the failure names.
    int samApdu(const char* apdu, const char* named, const char* failText)
    {
        const int rc = send(apdu, true);
        return rc == CORVAN_OK ? rc : fail(rc, failText, named);
    }

    int fail(int rc, const char* format, const char* text)
    {
        // Formats and arguments are shorter than this; a long answer is then
        // cut to the error text's size at a character boundary.
        char full[kAnswerTextSize + corvanCard::kSsTextSize] = {};
        std::snprintf(full, sizeof full, format, text);
        copyText(errText_, corvanCard::kSsTextSize, full);
        return rc;
    }

    int answerLength() const { return static_cast<int>(std::strlen(answer_)); }
    const unsigned char* answerBytes() const { return bytes_; }
    // The record's value; the bytes past the answer read as zero.
    const char* value() const { return reinterpret_cast<const char*>(bytes_) + kTlvHeaderBytes; }
    unsigned char valueByte(int index) const { return bytes_[kTlvHeaderBytes + index]; }

    // BF DE 67 0A 28, the power-on answer's last 8 bytes, the region code,
    // "sx", its first two characters, "0000", "sh", the challenge, 8 zeros.
    void buildDerive(const unsigned char* challenge, char* hexOut) const
    {
        unsigned char data[kDeriveSize] = {};
        int at = 0;
        auto put = [&](const void* bytes, int count) {
            std::memcpy(data + at, bytes, static_cast<std::size_t>(count));
            at += count;
        };
        put(kDeriveHeader, sizeof kDeriveHeader);
        // The power-on answer came in a buffer of kAnswerTextSize characters;
        // one shorter than 8 bytes is taken with zeros before it.
        unsigned char answer[kAnswerBytesSize] = {};
        const int answerBytes = util_putHex2Char(powerOnAnswer_, reinterpret_cast<char*>(answer), 0);
        unsigned char tail[kPowerOnTailSize] = {};
        const int tailBytes = std::min(answerBytes, kPowerOnTailSize);
        std::memcpy(tail + kPowerOnTailSize - tailBytes, answer + answerBytes - tailBytes,
                    static_cast<std::size_t>(tailBytes));
        put(tail, kPowerOnTailSize);
        put(card_.ssCity, kCityCharacters);
        put(kDeriveS, sizeof kDeriveS);
        put(card_.ssCity, kCityPrefixCharacters);
        put(kDeriveZeros, sizeof kDeriveZeros);
        put(kDeriveH, sizeof kDeriveH);
        put(challenge, kChallengeSize);
        at += kDeriveTrailingZeros;
        util_char2Hex(reinterpret_cast<const char*>(data), at, hexOut);
    }

    corvanCard& reader_;
    const bool contactless_;
    const int samSlot_;
    const char* powerOnAnswer_;
    SSCard_IDINFO& card_;
    char* errText_;
    char answer_[kAnswerTextSize] = {};
    // The answer as bytes; every fixed-place read lies inside, and what the
    // answer did not fill reads as zero.
    unsigned char bytes_[kAnswerBytesSize] = {};
};

// Path 2 and 3: the SAM is there, so a version-3 card is authenticated first.
int readWithSam(SsRead& read, SamPath path)
{
    int rc = read.readHead();
    if (rc == CORVAN_OK && read.isVersion3())
        rc = read.authenticate(path);
    if (rc == CORVAN_OK)
        rc = read.selectEf05Again();
    if (rc == CORVAN_OK)
        rc = read.readTail();
    if (rc == CORVAN_OK)
        rc = read.readHolder();
    return rc;
}

// Paths 1 and 4: no SAM, so no authentication. Path 1 reads the holder's
// data of a card below version 3; path 4 gives only what EF05 holds.
int readWithoutSam(SsRead& read, bool holderBelowVersion3)
{
    int rc = read.readHead();
    if (rc == CORVAN_OK)
        rc = read.readTail();
    if (rc == CORVAN_OK && holderBelowVersion3 && !read.isVersion3())
        rc = read.readHolder();
    return rc;
}

}  // namespace

int corvanCard::typeAPowerON(char* atr, int* atrLength, int capacity)
{
    char uid[kAnswerTextSize] = {};
    char ats[kAnswerTextSize] = {};
    if (corvan_USB_SetTypeA() != CORVAN_OK || corvan_USB_ICRequest() != CORVAN_OK
        || corvan_USB_ICAnticoll(uid, sizeof uid) != CORVAN_OK || corvan_USB_ICSelect('A') != CORVAN_OK
        || corvan_USB_PowerOnTypeA(ats, sizeof ats) != CORVAN_OK)
        return -1;
    if (capacity < 1)
        return -1;
    const std::size_t length = std::min(std::strlen(ats), static_cast<std::size_t>(capacity - 1));
    std::memcpy(atr, ats, length);
    atr[length] = '\0';
    *atrLength = 0;
    return CORVAN_OK;
}

int corvanCard::corvan_USB_ReadSSCard(int samSlot, SSCard_IDINFO* card, char* errText)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    std::memset(card, 0, sizeof *card);
    char powerOnAnswer[kAnswerTextSize] = {};
    char samAnswer[kAnswerTextSize] = {};

    if (corvan_USB_ColdPowerOn(kUserCardSlot, powerOnAnswer, sizeof powerOnAnswer) == CORVAN_OK) {
        SsRead read(*this, false, samSlot, powerOnAnswer, card, errText);
        if (corvan_USB_ColdPowerOn(samSlot, samAnswer, sizeof samAnswer) != CORVAN_OK) {
            // Path 1: contact card, no SAM.
            return readWithoutSam(read, true);
        }
        // Path 2: contact card and SAM.
        return readWithSam(read, SamPath::Contact);
    }

    std::memset(powerOnAnswer, 0, sizeof powerOnAnswer);
    int atrLength = 0;
    const int activation = typeAPowerON(powerOnAnswer, &atrLength, sizeof powerOnAnswer);
    SsRead read(*this, true, samSlot, powerOnAnswer, card, errText);
    if (corvan_USB_ColdPowerOn(samSlot, samAnswer, sizeof samAnswer) == CORVAN_OK) {
        // Path 3: contactless card and SAM.
        if (activation != CORVAN_OK) {
            copyText(errText, kSsTextSize, kNoSsCard);
            return kSsCardNotFound;
        }
        return readWithSam(read, SamPath::Contactless);
    }
    // Path 4: contactless card, no SAM: EF05 only.
    if (activation != CORVAN_OK) {
        copyText(errText, kSsTextSize, kNoCardPowered);
        return kSsCardNotFound;
    }
    return readWithoutSam(read, false);
}
