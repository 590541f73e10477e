// The simulated social-security cards and SAM: their file trees, records
// read by identifier, the SAM's derive, encrypt and get-response commands and
// the card's external authentication.
#include "sscard.h"

#include <iconv.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "contact.h"
#include "contactless.h"
#include "device.h"
#include "simreader.h"

namespace sim {
namespace ss {

namespace {

// File ids.
constexpr std::uint16_t kMf = 0x3F00;
constexpr std::uint16_t kApplicationDf = 0xDDF1;
constexpr std::uint16_t kEf05 = 0xEF05;
constexpr std::uint16_t kEf06 = 0xEF06;
constexpr std::uint16_t kSamApplicationDf = 0xDF01;
constexpr std::uint16_t kSamFileDf = 0xDF02;

// Record identifiers (the records' tags).
constexpr std::uint8_t kTagIdentification = 0x01;
constexpr std::uint8_t kTagCardType = 0x02;
constexpr std::uint8_t kTagVersion = 0x03;
constexpr std::uint8_t kTagIssuer = 0x04;
constexpr std::uint8_t kTagIssueDate = 0x05;
constexpr std::uint8_t kTagExpiryDate = 0x06;
constexpr std::uint8_t kTagCardNumber = 0x07;
constexpr std::uint8_t kTagIdNumber = 0x08;
constexpr std::uint8_t kTagName = 0x09;
constexpr std::uint8_t kTagSex = 0x0A;
constexpr std::uint8_t kTagNation = 0x0B;
constexpr std::uint8_t kTagBirthDate = 0x0D;
// The identification record: the region, then the card's serial.
constexpr std::size_t kIdentificationSize = 16;

// Instructions.
constexpr std::uint8_t kClaIso = 0x00;
constexpr std::uint8_t kInsReadRecord = 0xB2;
constexpr std::uint8_t kInsExternalAuthenticate = 0x82;
constexpr std::uint8_t kInsGetResponse = 0xC0;
constexpr std::uint8_t kClaDerive = 0xBF;
constexpr std::uint8_t kInsDerive = 0xDE;
constexpr std::uint8_t kDeriveP1 = 0x67;
constexpr std::uint8_t kDeriveP2 = 0x0A;
constexpr std::uint8_t kAuthenticationKey = 0x0A;
constexpr std::uint8_t kRecordModeMask = 0x07;
constexpr std::uint8_t kRecordModeFirst = 0x00;
constexpr std::uint8_t kRecordModeNumber = 0x04;
// The SAM's encrypt command, as the host sends it (not a well-formed APDU).
constexpr std::uint8_t kEncryptCommand[] = {0x72, 0xCB, 0x84, 0x75, 0x52, 0x47, 0x15, 0x98, 0x90, 0x27, 0x40,
                                            0x66, 0x91, 0x27, 0x63, 0x15, 0x14, 0x24, 0x38, 0x15, 0x38};

// Status words of these cards beyond the card model's own.
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kAuthenticationFailed = 0x6300;

// The derive data and the authentication.
constexpr std::size_t kDeriveSize = 40;
constexpr std::size_t kPowerOnTail = 8;
constexpr std::size_t kChallengeSize = 8;
constexpr std::size_t kResultSize = 16;
constexpr std::size_t kRSize = kResultSize / 2;
constexpr std::uint8_t kAuthenticationTail[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

Bytes withText(Bytes head, const std::string& text) {
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

Bytes record(std::uint8_t tag, const Bytes& value) {
    Bytes out = {tag, static_cast<std::uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::string hexText(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// 社会保障 in GB2312, after the seven characters of the prefix.
Bytes gbName(const char* prefix) {
    return withText({}, prefix + std::string("\xC9\xE7\xBB\xE1\xB1\xA3\xD5\xCF"));
}

// tail8 of the power-on answer, the region code as 6 characters, "sx", its
// first two characters, "0000", "sh", the challenge, 8 zero bytes.
Bytes deriveData(const Bytes& powerOnAnswer, const Bytes& region, const Bytes& challenge) {
    Bytes out(kPowerOnTail - std::min(kPowerOnTail, powerOnAnswer.size()), 0);
    out.insert(out.end(), powerOnAnswer.end() - static_cast<std::ptrdiff_t>(std::min(kPowerOnTail, powerOnAnswer.size())),
               powerOnAnswer.end());
    const std::string city = hexText(region);
    out = withText(out, city);
    out = withText(out, "sx");
    out = withText(out, city.substr(0, 2));
    out = withText(out, "0000");
    out = withText(out, "sh");
    out.insert(out.end(), challenge.begin(), challenge.end());
    out.resize(kDeriveSize, 0);
    return out;
}

std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

Response status(std::uint16_t sw) { return Response::status(sw); }

// Power cycles of a card: authentication lasts until the next one.
int powerCycles(const CpuCard& card) { return card.coldResets() + card.warmResets(); }

struct AuthenticationState {
    int authenticatedAt = -1;  // power cycle of the last success, -1 none
    Bytes usedChallenge;       // a challenge serves one attempt
};

void addCardCommands(CpuCard& cpu, const CardData& data, const Bytes& powerOnAnswer) {
    auto state = std::make_shared<AuthenticationState>();
    const bool needsAuthentication = !data.version.empty() && data.version[0] == '3';

    // READ RECORD: records are found by their identifier in the current EF.
    cpu.addCommand(kClaIso, kInsReadRecord, [state, needsAuthentication](CpuCard& card, const Apdu& apdu) {
        if (apdu.le < 0 || !apdu.data.empty()) return status(sw::kWrongLength);
        const std::uint8_t mode = apdu.p2 & kRecordModeMask;
        if ((apdu.p2 >> 3) != 0 || (mode != kRecordModeFirst && mode != kRecordModeNumber))
            return status(sw::kIncorrectP1P2);
        const FileSpec* ef = card.currentEf();
        if (!ef) return status(sw::kNoCurrentEf);
        if (ef->kind != FileSpec::Kind::Records) return status(sw::kIncompatibleFile);
        if (needsAuthentication && ef->fid == kEf06 && state->authenticatedAt != powerCycles(card))
            return status(kSecurityNotSatisfied);
        for (const Bytes& r : ef->records) {
            if (r.empty() || r[0] != apdu.p1) continue;
            if (apdu.le == 256 || static_cast<std::size_t>(apdu.le) >= r.size()) return Response{r, sw::kOk};
            return status(static_cast<std::uint16_t>(sw::kWrongLe << 8 | r.size()));
        }
        return status(sw::kRecordNotFound);
    });

    // EXTERNAL AUTHENTICATE with key 0A: R and the fixed tail.
    const Bytes key = data.key;
    const Bytes region = data.region;
    cpu.addCommand(kClaIso, kInsExternalAuthenticate,
                   [state, key, region, powerOnAnswer](CpuCard& card, const Apdu& apdu) {
        if (apdu.data.size() != kRSize + sizeof kAuthenticationTail) return status(sw::kWrongLength);
        if (apdu.p1 != 0 || apdu.p2 != kAuthenticationKey) return status(sw::kIncorrectP1P2);
        const Bytes& challenge = card.lastChallenge();
        if (challenge.size() != kChallengeSize || challenge == state->usedChallenge)
            return status(sw::kConditionsNotSatisfied);
        state->usedChallenge = challenge;
        const Bytes result = keyedResult(key, deriveData(powerOnAnswer, region, challenge));
        Bytes expected(kRSize);
        for (std::size_t i = 0; i < kRSize; ++i) expected[i] = result[i] ^ result[i + kRSize];
        const Bytes r(apdu.data.begin(), apdu.data.begin() + kRSize);
        const bool tailRight = std::equal(apdu.data.begin() + kRSize, apdu.data.end(), std::begin(kAuthenticationTail));
        if (r != expected || !tailRight) return status(kAuthenticationFailed);
        state->authenticatedAt = powerCycles(card);
        return status(sw::kOk);
    });
}

CardProfile cardProfile(const CardData& data) {
    Bytes identification = data.region;
    identification = withText(identification, "SIMSSCARD0001");
    identification.resize(kIdentificationSize, 0);
    CardProfile p;
    p.label = data.label;
    p.atr = data.atr;
    p.challengeSeed = 0x55C0A4D3;
    p.mf = FileSpec::df(
        kMf, {},
        {FileSpec::df(kApplicationDf, applicationName(),
                      {
                          FileSpec::recordFile(kEf05,
                                               {record(kTagIdentification, identification),
                                                record(kTagCardType, {'1'}),
                                                record(kTagVersion, withText({}, data.version)),
                                                record(kTagIssuer, withText({}, "11000000")),
                                                record(kTagIssueDate, data.issueDate),
                                                record(kTagExpiryDate, data.expiryDate),
                                                record(kTagCardNumber, withText({}, data.cardNumber))}),
                          FileSpec::recordFile(kEf06,
                                               {record(kTagIdNumber, withText({}, data.idNumber)),
                                                record(kTagName, gb2312(data.name)),
                                                record(kTagSex, {static_cast<std::uint8_t>(data.sex)}),
                                                record(kTagNation, {data.nation}),
                                                record(kTagBirthDate, data.birthDate)}),
                      })});
    return p;
}

// The SAM: the card model for its files, plus the derive command, the
// encrypt command (which the model would refuse as malformed) and the
// response it leaves for GET RESPONSE.
class Sam : public CpuCard {
public:
    explicit Sam(Bytes key) : CpuCard(profile()), key_(std::move(key)) {
        addCommand(kClaDerive, kInsDerive, [this](CpuCard& card, const Apdu& apdu) {
            const FileSpec* df = card.currentDf();
            if (!df || df->name != samFileName()) return status(sw::kConditionsNotSatisfied);
            if (apdu.p1 != kDeriveP1 || apdu.p2 != kDeriveP2) return status(sw::kIncorrectP1P2);
            if (apdu.data.size() != kDeriveSize) return status(sw::kWrongLength);
            derive_ = apdu.data;
            return status(sw::kOk);
        });
    }

    Bytes powerOn(bool cold) override {
        derive_.clear();
        result_.clear();
        return CpuCard::powerOn(cold);
    }

    Bytes transmit(const Bytes& raw) override {
        if (!powered()) return {};
        if (std::equal(raw.begin(), raw.end(), std::begin(kEncryptCommand), std::end(kEncryptCommand))) {
            result_.clear();
            if (derive_.empty()) return status(sw::kConditionsNotSatisfied).bytes();
            result_ = keyedResult(key_, derive_);
            return status(static_cast<std::uint16_t>(sw::kBytesAvailable << 8 | result_.size())).bytes();
        }
        const Apdu apdu = Apdu::parse(raw);
        if (apdu.valid && apdu.cla == kClaIso && apdu.ins == kInsGetResponse && !result_.empty()) {
            Bytes out;
            if (apdu.le == 256 || static_cast<std::size_t>(apdu.le) == result_.size())
                out = Response{result_, sw::kOk}.bytes();
            else
                out = status(static_cast<std::uint16_t>(sw::kWrongLe << 8 | result_.size())).bytes();
            result_.clear();
            return out;
        }
        result_.clear();
        return CpuCard::transmit(raw);
    }

private:
    static CardProfile profile() {
        CardProfile p;
        p.label = "social-security SAM";
        p.atr = withText({0x3B, 0x68, 0x00, 0x00}, "SIMSSSAM");
        p.challengeSeed = 0x5A4D0303;
        p.mf = FileSpec::df(kMf, {},
                            {FileSpec::df(kSamApplicationDf, samApplicationName(),
                                          {FileSpec::df(kSamFileDf, samFileName(), {})})});
        return p;
    }

    Bytes key_;
    Bytes derive_;
    Bytes result_;
};

}  // namespace

const Bytes& defaultKey() {
    static const Bytes key = withText({}, "SIM-SSCARD-KEY16");
    return key;
}

const Bytes& applicationName() {
    static const Bytes name = gbName("sx1.sh.");
    return name;
}

const Bytes& samApplicationName() {
    static const Bytes name = gbName("sx3.sh.");
    return name;
}

const Bytes& samFileName() {
    static const Bytes name = {0xD1, 0x56, 0x00, 0x00, 0x05, 0x90};
    return name;
}

CardData version2Card() {
    CardData d;
    d.label = "social-security card, version 2";
    d.atr = withText({0x3B, 0x6C, 0x00, 0x00}, "SIMSSCARDV02");
    d.uid = {0x53, 0x53, 0x02, 0x01};
    d.ats = withText({0x0D, 0x78, 0x80, 0x70, 0x02}, "SIMSSC02");
    d.region = {0x11, 0x01, 0x00};
    d.version = "2.00";
    d.cardNumber = "K12345678";
    d.issueDate = {0x20, 0x15, 0x06, 0x01};
    d.expiryDate = {0x20, 0x25, 0x06, 0x01};
    d.idNumber = "110101198005170011";
    d.name = "张伟";
    d.sex = '1';
    d.nation = 0x01;
    d.birthDate = {0x19, 0x80, 0x05, 0x17};
    d.key = defaultKey();
    return d;
}

CardData version3Card() {
    CardData d;
    d.label = "social-security card, version 3";
    d.atr = withText({0x3B, 0x6C, 0x00, 0x00}, "SIMSSCARDV03");
    d.uid = {0x53, 0x53, 0x03, 0x01};
    d.ats = withText({0x0D, 0x78, 0x80, 0x70, 0x02}, "SIMSSC03");
    d.region = {0x44, 0x03, 0x00};
    d.version = "3.00";
    d.cardNumber = "S98765432";
    d.issueDate = {0x20, 0x20, 0x01, 0x10};
    d.expiryDate = {0x20, 0x30, 0x01, 0x10};
    d.idNumber = "440304199002280027";
    d.name = "欧阳秀英";
    d.sex = '2';
    d.nation = 0x02;
    d.birthDate = {0x19, 0x90, 0x02, 0x28};
    d.key = defaultKey();
    return d;
}

Bytes gb2312(const std::string& utf8) {
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = utf8;
    Bytes out(2 * in.size() + 1);
    char* inPtr = in.data();
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

Bytes keyedResult(const Bytes& key, const Bytes& deriveData) {
    // Four 32-bit lanes seeded from the key, each data byte stirred into one
    // lane, then rounds that mix the lanes: an arbitrary keyed function,
    // enough to tell a right R from a wrong one.
    std::uint32_t h[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t at = 4 * i + j;
            h[i] = h[i] << 8 | (at < key.size() ? key[at] : 0);
        }
        h[i] ^= 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
    }
    for (std::size_t i = 0; i < deriveData.size(); ++i) {
        std::uint32_t& lane = h[i % 4];
        lane = rotl(lane ^ deriveData[i], 5) * 0x01000193u + h[(i + 1) % 4];
    }
    for (int round = 0; round < 8; ++round)
        for (std::size_t i = 0; i < 4; ++i)
            h[i] = rotl(h[i] + h[(i + 3) % 4], 11) ^ (h[(i + 2) % 4] * 0x85EBCA6Bu);
    Bytes out;
    for (std::uint32_t lane : h)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(lane >> shift));
    out.resize(kResultSize);
    return out;
}

bool insertCard(std::uint8_t slotCode, const CardData& card) {
    if (!sim::insertCard(slotCode, cardProfile(card))) return false;
    addCardCommands(*sim::card(slotCode), card, card.atr);
    return true;
}

void putCardInField(const CardData& card) {
    ContactlessCpuProfile p;
    p.card = cardProfile(card);
    p.uid = card.uid;
    p.ats = card.ats;
    putContactlessCard(p);
    addCardCommands(contactlessCard(card.uid)->cpu(), card, card.ats);
}

bool insertSam(std::uint8_t slotCode, const Bytes& key) {
    return simulator().reader.family<ContactFamily>()->put(slotCode, std::make_unique<Sam>(key));
}

}  // namespace ss
}  // namespace sim
