// The identity module of the simulated reader, driven through libusb alone:
// search, selection, the block reads over the long answer and the UID.
#include "host.h"
#include "idcard.h"
#include "wltencoder.h"

namespace {

using host::Bytes;
using host::SimTest;
using sim::Report;

// The module's frames carry no parameters: 02 08 00 01 00 code check.
Bytes bareFrame(std::uint8_t code) {
    return {0x02, 0x08, 0x00, 0x01, 0x00, code, static_cast<std::uint8_t>(0x09 ^ code)};
}

class IdModuleTest : public SimTest {
protected:
    std::uint8_t shortStatus(std::uint8_t code) {
        send(bareFrame(code));
        return read()[2];
    }
    host::LongAnswer longRead(std::uint8_t code) {
        send(bareFrame(code));
        return readLong();
    }
};

TEST_F(IdModuleTest, SearchSelectAndReadTheDefaultResidentCard) {
    EXPECT_EQ(shortStatus(sim::kCmdIdSearch), 0x00);
    EXPECT_EQ(shortStatus(sim::kCmdIdSelect), 0x00);
    const host::LongAnswer a = longRead(sim::kCmdIdRead);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.data.size(), 1280u);
    const sim::IdDocument doc = sim::residentCard();
    EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 256), doc.text);
    EXPECT_EQ(Bytes(a.data.begin() + 256, a.data.end()), doc.photo);
    // The letter slot of a resident card holds a space.
    EXPECT_EQ(a.data[248], ' ');
    EXPECT_EQ(a.data[249], 0);
}

TEST_F(IdModuleTest, ReadWithFingerprint) {
    const struct {
        const char* name;
        sim::IdDocument (*document)();
        std::size_t length;
    } cases[] = {
        {"resident", sim::residentCard, 2306},
        {"permit", sim::residencePermit, 2306},
        {"foreign, no fingerprint", sim::foreignResidentCard, 1282},
    };
    for (const auto& c : cases) {
        sim::putIdDocument(c.document());
        shortStatus(sim::kCmdIdSearch);
        shortStatus(sim::kCmdIdSelect);
        const host::LongAnswer a = longRead(sim::kCmdIdReadWithFingerprint);
        ASSERT_EQ(a.rc, 0) << c.name;
        ASSERT_EQ(a.data.size(), c.length) << c.name;
        EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 2), sim::kIdReadPrefix) << c.name;
        if (c.length > 1282) {
            EXPECT_EQ(a.data[1282], 'C') << c.name;
        }
    }
}

TEST_F(IdModuleTest, NoDocumentOrNoSelection) {
    EXPECT_EQ(longRead(sim::kCmdIdRead).rc, -20);  // not selected yet
    sim::removeIdDocument();
    EXPECT_EQ(shortStatus(sim::kCmdIdSearch), sim::kStatusIdNoCard);
    EXPECT_EQ(shortStatus(sim::kCmdIdSelect), sim::kStatusIdSelectFailed);
    EXPECT_EQ(longRead(sim::kCmdIdReadWithFingerprint).rc, -20);
    EXPECT_EQ(longRead(sim::kCmdIdUid).rc, -20);
    // A new search forgets the selection.
    sim::putIdDocument(sim::residentCard());
    shortStatus(sim::kCmdIdSelect);
    shortStatus(sim::kCmdIdSearch);
    EXPECT_EQ(longRead(sim::kCmdIdRead).rc, -20);
}

TEST_F(IdModuleTest, UidEndsWithTheChipStatus) {
    const host::LongAnswer a = longRead(sim::kCmdIdUid);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(host::toHex(a.data), "3A5C8107E24419B69000");
}

TEST_F(IdModuleTest, TextRecordsAreSpacePaddedUcs2) {
    sim::IdTextRecord t;
    t.put(0, 8, "a中").put(8, 6, "𠀀xyz");
    const Bytes& b = t.bytes();
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 14),
              (Bytes{'a', 0, 0x2D, 0x4E, ' ', 0, ' ', 0, 0x40, 0xD8, 0x00, 0xDC, 'x', 0}));
    EXPECT_EQ(b[14], 0);  // beyond the field: untouched
}

TEST_F(IdModuleTest, PhotoRecordsDecodeToThePortrait) {
    for (bool mirrored : {false, true}) {
        std::vector<std::uint8_t> bmp;
        const Bytes& record = sim::portraitRecord(mirrored);
        ASSERT_EQ(record.size(), 1024u);
        EXPECT_EQ(wltenc::DecodeWltModel(record.data(), static_cast<int>(record.size()), bmp), 1);
        EXPECT_EQ(bmp.size(), static_cast<std::size_t>(wltenc::kBmpSize));
    }
    EXPECT_NE(sim::portraitRecord(false), sim::portraitRecord(true));
}

}  // namespace
