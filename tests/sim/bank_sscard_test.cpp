// The simulated bank cards, social-security cards and SAM, driven with
// contact APDU frames through the libusb API.
#include "host.h"

#include "bankcard.h"
#include "sscard.h"

namespace {

using host::Bytes;
using host::hex;
using host::toHex;
namespace ss = sim::ss;

class PaymentCardsTest : public host::SimTest {
protected:
    Bytes card(const std::string& apdu) { return transmit(sim::kSlotUser, hex(apdu)); }
    Bytes sam(const Bytes& apdu) { return transmit(sim::kSlotSam, apdu); }
    static std::string sw(const Bytes& answer) {
        return answer.size() < 2 ? "" : toHex(Bytes(answer.end() - 2, answer.end()));
    }
};

TEST_F(PaymentCardsTest, BankRecordsCarryTag57AtTheirStart) {
    struct Case {
        const char* name;
        sim::CardProfile card;
        bool debitHas57;
        bool creditHas57;
    } const cases[] = {
        {"contact", sim::bank::contactCard(), true, true},
        {"contactless (in a slot)", sim::bank::contactlessCard().card, true, true},
        {"credit only", sim::bank::creditOnlyCard(), false, true},
        {"debit without tag 57", sim::bank::debitWithoutTrack2Card(), false, true},
    };
    const std::string selectDirectory = "00A404000E315041592E5359532E4444463031";
    for (const Case& c : cases) {
        ASSERT_TRUE(sim::insertCard(sim::kSlotUser, c.card));
        ASSERT_EQ(powerOn(sim::kSlotUser)[2], sim::kStatusOk);
        EXPECT_EQ(sw(card(selectDirectory)).substr(0, 2), "61") << c.name;
        // The directory's record names no "57" that a reader could take.
        EXPECT_EQ(toHex(card("00B2010C00")).find("57"), std::string::npos) << c.name;
        for (const auto& [aid, has57] : {std::pair{"A000000333010101", c.debitHas57},
                                         std::pair{"A000000333010102", c.creditHas57}}) {
            card(std::string("00A4040008") + aid);
            const std::string record = toHex(card("00B2010C00"));
            if (has57) {
                EXPECT_EQ(record.find("57"), 4u) << c.name << " " << aid;
                EXPECT_EQ(record.substr(record.size() - 4), "9000") << c.name << " " << aid;
            } else {
                EXPECT_EQ(record.find("57"), std::string::npos) << c.name << " " << aid << " " << record;
            }
        }
    }
}

TEST_F(PaymentCardsTest, Track2PacksTheNumberSeparatorAndPad) {
    EXPECT_EQ(toHex(sim::bank::track2("6222021234567890", "2512", "220", "1234567890123")),
              "6222021234567890D25122201234567890123F");
    EXPECT_EQ(toHex(sim::bank::track2("6217001234567890123", "2812")), "6217001234567890123D281222000000000F");
}

TEST_F(PaymentCardsTest, Version3CardOpensEf06OnlyAfterTheSamsR) {
    const ss::CardData data = ss::version3Card();
    ASSERT_TRUE(ss::insertCard(sim::kSlotUser, data));
    ASSERT_TRUE(ss::insertSam(sim::kSlotSam));
    ASSERT_EQ(powerOn(sim::kSlotUser)[2], sim::kStatusOk);
    ASSERT_EQ(powerOn(sim::kSlotSam)[2], sim::kStatusOk);

    EXPECT_EQ(sw(card("00A404000F7378312E73682EC9E7BBE1B1A3D5CF")).substr(0, 2), "61");
    EXPECT_EQ(card("00A4020002EF05"), hex("9000"));
    EXPECT_EQ(toHex(card("00B2030406")), "0304332E30309000");
    EXPECT_EQ(toHex(card("00B2010012")).substr(0, 10), "0110440300");
    EXPECT_EQ(card("00A4020002EF06"), hex("9000"));
    EXPECT_EQ(card("00B2090020"), hex("6982"));

    // The SAM computes nothing before its derive data, nor takes them
    // outside its file.
    const Bytes encrypt = hex("72CB84755247159890274066912763151424381538");
    EXPECT_EQ(sam(encrypt), hex("6985"));
    EXPECT_EQ(sw(sam(hex("00A404000F7378332E73682EC9E7BBE1B1A3D5CF"))).substr(0, 2), "61");

    const Bytes answer = card("0084000008");
    ASSERT_EQ(answer.size(), 10u);
    const Bytes nonce(answer.begin(), answer.begin() + 8);
    Bytes derive = hex("5343415244563033");  // "SCARDV03", the ATR's tail
    for (char ch : std::string("440300sx440000sh")) derive.push_back(static_cast<std::uint8_t>(ch));
    derive.insert(derive.end(), nonce.begin(), nonce.end());
    derive.resize(40, 0);
    const Bytes deriveApdu = host::concat(hex("BFDE670A28"), derive);
    EXPECT_EQ(sam(deriveApdu), hex("6985"));
    EXPECT_EQ(sw(sam(hex("00A4040006D15600000590"))).substr(0, 2), "61");
    EXPECT_EQ(sam(deriveApdu), hex("9000"));
    EXPECT_EQ(sam(encrypt), hex("6110"));
    const Bytes result = sam(hex("00C0000010"));
    ASSERT_EQ(result.size(), 18u);
    EXPECT_EQ(Bytes(result.begin(), result.begin() + 16), ss::keyedResult(ss::defaultKey(), derive));

    Bytes r(8);
    for (int i = 0; i < 8; ++i) r[i] = result[i] ^ result[i + 8];
    Bytes wrong = r;
    wrong[0] ^= 1;
    EXPECT_EQ(card("0082000A10" + toHex(wrong) + "0102030405060708"), hex("6300"));
    // That challenge is spent: a fresh one is needed.
    EXPECT_EQ(card("0082000A10" + toHex(r) + "0102030405060708"), hex("6985"));

    const Bytes fresh = card("0084000008");
    std::copy(fresh.begin(), fresh.begin() + 8, derive.begin() + 24);
    EXPECT_EQ(sam(host::concat(hex("BFDE670A28"), derive)), hex("9000"));
    EXPECT_EQ(sam(encrypt), hex("6110"));
    const Bytes result2 = sam(hex("00C0000010"));
    for (int i = 0; i < 8; ++i) r[i] = result2[i] ^ result2[i + 8];
    EXPECT_EQ(card("0082000A10" + toHex(r) + "0102030405060708"), hex("9000"));

    EXPECT_EQ(card("00A4020002EF06"), hex("9000"));
    EXPECT_EQ(toHex(card("00B2090020")), "0908" + toHex(ss::gb2312("欧阳秀英")) + "9000");
    EXPECT_EQ(toHex(card("00B20B0003")), "0B01029000");

    // Authentication lasts until the card loses power.
    ASSERT_EQ(powerOn(sim::kSlotUser)[2], sim::kStatusOk);
    card("00A404000F7378312E73682EC9E7BBE1B1A3D5CF");
    EXPECT_EQ(card("00A4020002EF06"), hex("9000"));
    EXPECT_EQ(card("00B2090020"), hex("6982"));
}

TEST_F(PaymentCardsTest, Version2CardRecordsByIdentifier) {
    ASSERT_TRUE(ss::insertCard(sim::kSlotUser, ss::version2Card()));
    ASSERT_EQ(powerOn(sim::kSlotUser)[2], sim::kStatusOk);
    card("00A404000F7378312E73682EC9E7BBE1B1A3D5CF");
    struct Step {
        const char* apdu;
        const char* answer;
    } const steps[] = {
        {"00B2010012", "6986"},  // no EF selected yet
        {"00A4020002EF05", "9000"},
        {"00B2010012", "0110110100" "53494D53534341524430303031" "9000"},
        {"00B2030406", "0304322E30309000"},
        {"00B2050006", "0504201506019000"},
        {"00B2060006", "0604202506019000"},
        {"00B207040B", "07094B31323334353637389000"},
        {"00B2070405", "6C0B"},
        {"00B2080014", "6A83"},
        {"00A4020002EF06", "9000"},
        {"00B20A0003", "0A01319000"},
        {"00B20B0003", "0B01019000"},
        {"00B20D0006", "0D04198005179000"},
        {"00B20C0003", "6A83"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(toHex(card(s.apdu)), s.answer) << s.apdu;
    }
}

}  // namespace
