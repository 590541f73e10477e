// ISO 7816-4 CPU card model: a card is described by its answer-to-reset and a
// file tree (DFs selectable by name or file id, transparent and record EFs).
// The same model serves contact slots and, later, the contactless field.
// Applications (payment, social security, SAM functions) add their own
// instructions with addCommand and their own files through the profile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card.h"

namespace sim {

// Status words the card model answers.
namespace sw {
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kEndOfFile = 0x6282;         // fewer bytes than Le
constexpr std::uint16_t kWrongLength = 0x6700;       // Lc/Le do not fit
constexpr std::uint16_t kIncompatibleFile = 0x6981;  // wrong EF structure
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kWrongData = 0x6A80;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kRecordNotFound = 0x6A83;
constexpr std::uint16_t kIncorrectP1P2 = 0x6A86;
constexpr std::uint16_t kWrongOffset = 0x6B00;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;
// High bytes whose low byte carries a count.
constexpr std::uint8_t kBytesAvailable = 0x61;  // 61xx: GET RESPONSE for xx bytes
constexpr std::uint8_t kWrongLe = 0x6C;         // 6Cxx: repeat with Le = xx
}  // namespace sw

// One node of a card's file tree.
struct FileSpec {
    enum class Kind { Df, Transparent, Records };

    Kind kind = Kind::Df;
    std::uint16_t fid = 0;
    Bytes name;                  // DF name (AID); empty for EFs
    std::uint8_t sfi = 0;        // short EF identifier, 0 = none
    Bytes data;                  // transparent EF contents
    std::vector<Bytes> records;  // record EF contents, record 1 first
    Bytes fci;                   // DF: SELECT answer; empty = 6F{84 name}
    std::vector<FileSpec> children;

    static FileSpec df(std::uint16_t fid, Bytes name, std::vector<FileSpec> children,
                       Bytes fci = {});
    static FileSpec binary(std::uint16_t fid, Bytes data, std::uint8_t sfi = 0);
    static FileSpec recordFile(std::uint16_t fid, std::vector<Bytes> records,
                               std::uint8_t sfi = 0);
};

// Everything that makes one simulated card.
struct CardProfile {
    std::string label;      // for test messages only
    Bytes atr;              // answer to a cold reset (at most 28 bytes travel)
    Bytes warmAtr;          // answer to a warm reset; empty = same as atr
    FileSpec mf;            // root of the file tree, usually fid 3F00
    std::uint32_t challengeSeed = 1;  // GET CHALLENGE sequence start
    std::vector<std::uint8_t> classes{0x00};  // CLA bytes of the built-in commands
};

// A contactless CPU card: the same card model behind a UID and an
// answer-to-select.
struct ContactlessCpuProfile {
    CardProfile card;
    Bytes uid;
    Bytes ats;                    // empty: the card does not speak ISO 14443-4
    int waitingTimeRequests = 0;  // sent before each answer
};
ContactlessCpuProfile defaultContactlessCpuCard();  // in the field of a fresh reader

// A parsed short-length command APDU.
struct Apdu {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;      // Lc bytes
    int le = -1;     // -1 = no Le; 1..256 (a coded 00 is 256)
    bool valid = false;  // false: not a well-formed short APDU (answer 6700)

    static Apdu parse(const Bytes& raw);
};

struct Response {
    Bytes data;
    std::uint16_t sw = sw::kOk;

    Bytes bytes() const;  // data then SW1 SW2
    static Response status(std::uint16_t sw) { return {{}, sw}; }
};

// The default cards every fresh reader holds.
CardProfile defaultContactCard();  // slot 0x0C
CardProfile defaultSamCard();      // slot 0x0D

// File ids and names of the default contact card, for tests.
namespace testcard {
constexpr std::uint16_t kMf = 0x3F00;
constexpr std::uint16_t kLargeEf = 0x0001;    // 256 bytes, byte i = i
constexpr std::uint16_t kSmallEf = 0x0002;    // SFI 2, 16 bytes, byte i = 0xA0 + i
constexpr std::uint16_t kRecordEf = 0x0003;   // SFI 3, records of 4, 10, 18 bytes
constexpr std::uint16_t kAppDf = 0x1001;      // named by kAppName
constexpr std::uint16_t kAppRecordEf = 0x1011;  // SFI 1, two records
constexpr std::uint16_t kAppBinaryEf = 0x1012;  // 64 bytes, byte i = 0xFF - i
constexpr std::uint8_t kSmallSfi = 2;
constexpr std::uint8_t kRecordSfi = 3;
constexpr std::uint8_t kAppRecordSfi = 1;
const Bytes& appName();
const Bytes& defaultAtr();
const Bytes& defaultWarmAtr();
const Bytes& samAtr();
}  // namespace testcard

class CpuCard : public Card {
public:
    using Handler = std::function<Response(CpuCard&, const Apdu&)>;

    explicit CpuCard(CardProfile profile);
    // The current DF and EF point into the card's own file tree.
    CpuCard(const CpuCard&) = delete;
    CpuCard& operator=(const CpuCard&) = delete;

    Bytes powerOn(bool cold) override;
    void powerOff() override;
    bool powered() const override { return powered_; }
    Bytes transmit(const Bytes& apdu) override;

    // The card's reply to one parsed APDU, without the 61xx bookkeeping that
    // transmit does.
    Response process(const Apdu& apdu);

    // An application instruction: consulted before the built-in ones, and
    // its class byte is accepted from then on.
    void addCommand(std::uint8_t cla, std::uint8_t ins, Handler handler);

    const CardProfile& profile() const { return profile_; }
    const FileSpec* currentDf() const { return currentDf_; }
    const FileSpec* currentEf() const { return currentEf_; }
    const Bytes& lastChallenge() const { return lastChallenge_; }
    int coldResets() const { return coldResets_; }
    int warmResets() const { return warmResets_; }

    // Searches the whole tree for a DF of the given name.
    const FileSpec* findDfByName(const Bytes& name) const;

private:
    Response select(const Apdu& apdu);
    Response readBinary(const Apdu& apdu);
    Response readRecord(const Apdu& apdu);
    Response getChallenge(const Apdu& apdu);
    Response getResponse(const Apdu& apdu);
    Response answerWithData(const Apdu& apdu, Bytes data);
    const FileSpec* efBySfi(std::uint8_t sfi) const;
    const FileSpec* parentOf(const FileSpec* node) const;
    bool classAccepted(std::uint8_t cla) const;
    void resetState();

    CardProfile profile_;
    std::map<std::uint16_t, Handler> extensions_;  // key: CLA << 8 | INS
    std::vector<std::uint8_t> extraClasses_;
    bool powered_ = false;
    const FileSpec* currentDf_ = nullptr;
    const FileSpec* currentEf_ = nullptr;
    Bytes pendingResponse_;  // announced with 61xx, fetched by GET RESPONSE
    std::uint32_t rng_ = 1;
    Bytes lastChallenge_;
    int coldResets_ = 0;
    int warmResets_ = 0;
};

}  // namespace sim
