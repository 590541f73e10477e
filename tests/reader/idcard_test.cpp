// Identity documents through the driver: frames, the read sequence and its
// failure texts, the UID, and the decoding of hand-built text records.
#include "idcard.h"
#include "readerfixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sim::Bytes;
using sim::IdTextRecord;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A reader test with a private directory for the photo file.
class IdCardTest : public ReaderTest
{
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        char pattern[] = "/tmp/idcard_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        photo = dir + "/idCard.bmp";
        std::memset(&info, 0, sizeof info);
    }
    void TearDown() override
    {
        unlink(photo.c_str());
        unlink((dir + "/victim").c_str());
        rmdir(photo.c_str());
        rmdir(dir.c_str());
        ReaderTest::TearDown();
    }

    int read(int mode)
    {
        std::memset(errText, 0, sizeof errText);
        return reader.corvan_USB_ReadIDCard(mode, &photo[0], &info, errText);
    }

    // Decodes a record made of the text record and the generated photo.
    void analyse(const Bytes& text, const Bytes& photoRecord = sim::portraitRecord())
    {
        Bytes raw = text;
        raw.insert(raw.end(), photoRecord.begin(), photoRecord.end());
        EXPECT_EQ(reader.Analysis(photo.c_str(), &info, raw.data()), 0);
    }

    std::string dir;
    std::string photo;
    IDINFO info;
    char errText[corvanCard::kIdTextSize];
};

TEST_F(IdCardTest, FramesAsTheReaderReceivesThem)
{
    unsigned char block[4096];
    char uid[corvanCard::kIdTextSize] = {};
    const struct {
        const char* name;
        std::function<void()> call;
        const char* frame;
    } cases[] = {
        {"search", [&] { reader.PICC_Reader_ID_Request(); }, "02080001" "00B0B9"},
        {"select", [&] { reader.PICC_Reader_ID_Select(); }, "02080001" "00B1B8"},
        {"read", [&] { reader.PICC_Reader_ID_Read(block); }, "02080001" "00B4BD"},
        {"read with fingerprint", [&] { reader.PICC_Reader_ID_Read2(block); }, "02080001" "00B5BC"},
        {"uid", [&] { reader.corvan_USB_ReadIDCardUid(uid); }, "0208000100121B"},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        c.call();
        ASSERT_EQ(sim::messages().size(), 1u) << c.name;
        EXPECT_EQ(hexText(lastFrame()), c.frame) << c.name;
        EXPECT_TRUE(sim::badCheckFrames().empty()) << c.name;
        // One report, zero after the frame.
        const auto reports = sim::receivedReports();
        ASSERT_EQ(reports.size(), 1u) << c.name;
        for (size_t i = 7; i < 32; ++i)
            EXPECT_EQ(reports[0][i], 0) << c.name << " byte " << i;
    }
}

TEST_F(IdCardTest, SearchAndSelectionVerdicts)
{
    const struct {
        const char* name;
        bool search;
        std::uint8_t status;
        int result;
    } cases[] = {
        {"search ok", true, 0x00, 0},        {"search status 1", true, 0x01, -2},
        {"search status 0x80", true, 0x80, -2}, {"select ok", false, 0x00, 0},
        {"select status 1", false, 0x01, -2}, {"select status 2 counts as selected", false, 0x02, 0},
        {"select status 0x80 counts as selected", false, 0x80, 0},
    };
    for (const auto& c : cases) {
        sim::forceStatus(c.status);
        const int rc = c.search ? reader.PICC_Reader_ID_Request() : reader.PICC_Reader_ID_Select();
        EXPECT_EQ(rc, c.result) << c.name;
    }
    // A report that never came is no answer, not a status of 0.
    sim::failTransfers(sim::Direction::Get, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(reader.PICC_Reader_ID_Request(), -15);
    sim::failTransfers(sim::Direction::Set, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(reader.PICC_Reader_ID_Select(), -15);
}

TEST_F(IdCardTest, ReadSequenceFailuresCarryTheStepText)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        int mode;
        const char* text;
    } cases[] = {
        {"no document", [] { sim::removeIdDocument(); }, 0, "身份证寻卡失败，返回值 t_nRe = -2"},
        {"search refused", [] { sim::forceStatus(0x01); }, 0, "身份证寻卡失败，返回值 t_nRe = -2"},
        {"search transfer lost", [] { sim::failTransfers(sim::Direction::Get, LIBUSB_ERROR_TIMEOUT); }, 0,
         "身份证寻卡失败，返回值 t_nRe = -15"},
        {"selection refused",
         [] {
             sim::forceStatus(0x00);
             sim::forceStatus(0x01);
         },
         1, "身份证选卡失败，返回值 t_nRe = -2"},
        {"read status",
         [] {
             sim::forceStatus(0x00);
             sim::forceStatus(0x00);
             sim::forceStatus(0x41);
         },
         0, "身份证读卡失败，返回值 t_nRe = -20"},
        {"read answer beyond the block buffer",
         [] {
             sim::forceStatus(0x00);
             sim::forceStatus(0x00);
             sim::scriptNextAnswer(sim::frames::longAnswer(0x00, Bytes(4097, 0x41)));
         },
         1, "身份证读卡失败，返回值 t_nRe = -15"},
    };
    for (const auto& c : cases) {
        sim::putIdDocument(sim::residentCard());
        c.arrange();
        EXPECT_EQ(read(c.mode), -23) << c.name;
        EXPECT_STREQ(errText, c.text) << c.name;
        EXPECT_EQ(info.name[0], 0) << c.name;
        EXPECT_NE(access(photo.c_str(), F_OK), 0) << c.name;
    }
}

TEST_F(IdCardTest, ClosedReaderFailsWithoutText)
{
    reader.corvan_USB_Close();
    EXPECT_EQ(read(0), -12);
    EXPECT_STREQ(errText, "");
    char uid[corvanCard::kIdTextSize] = {};
    EXPECT_EQ(reader.corvan_USB_ReadIDCardUid(uid), -12);
    unsigned char block[4096];
    EXPECT_EQ(reader.PICC_Reader_ID_Read(block), -12);
    EXPECT_EQ(reader.PICC_Reader_ID_Request(), -12);
}

TEST_F(IdCardTest, ResidentCardReadWholeWithPhoto)
{
    ASSERT_EQ(read(0), 0);
    EXPECT_STREQ(info.certType, " ");
    EXPECT_STREQ(info.name, "林晓明");
    EXPECT_STREQ(info.sex, "男");
    EXPECT_STREQ(info.nation, "汉");
    EXPECT_STREQ(info.birth, "19880315");
    // All 35 characters of the address, not cut after 23.
    EXPECT_STREQ(info.address, "浙江省杭州市西湖区西溪街道文三路一百九十九号创业大厦二十一层二一零八室");
    EXPECT_STREQ(info.number, "330106198803150018");
    EXPECT_STREQ(info.authority, "杭州市公安局西湖分局     ");
    EXPECT_STREQ(info.validFrom, "20150601");
    EXPECT_STREQ(info.validTo, "20350601");
    EXPECT_EQ(std::memcmp(info.photo, sim::portraitRecord().data(), sizeof info.photo), 0);
    EXPECT_EQ(info.fingerprint[0], 0);
    const std::string bmp = readAll(photo);
    ASSERT_EQ(bmp.size(), 38862u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
}

TEST_F(IdCardTest, FingerprintOnlyFromALongEnoughAnswer)
{
    const Bytes text = sim::residentCard().text;
    const Bytes& photoRecord = sim::portraitRecord();
    const Bytes fingerprint = sim::fingerprintRecord(7);
    const struct {
        const char* name;
        size_t length;  // answer bytes
        bool copied;
    } cases[] = {{"1382 bytes", 1382, false}, {"1383 bytes", 1383, true}, {"whole record", 2306, true}};
    for (const auto& c : cases) {
        Bytes answer = sim::kIdReadPrefix;
        answer.insert(answer.end(), text.begin(), text.end());
        answer.insert(answer.end(), photoRecord.begin(), photoRecord.end());
        answer.insert(answer.end(), fingerprint.begin(), fingerprint.end());
        answer.resize(c.length);
        sim::forceStatus(0x00);
        sim::forceStatus(0x00);
        sim::scriptNextAnswer(sim::frames::longAnswer(0x00, answer));
        ASSERT_EQ(read(1), 0) << c.name;
        EXPECT_STREQ(info.name, "林晓明") << c.name;
        EXPECT_EQ(std::memcmp(info.photo, photoRecord.data(), sizeof info.photo), 0) << c.name;
        if (c.copied) {
            Bytes expected = fingerprint;
            expected.resize(c.length - 1282);
            expected.resize(1024, 0);  // beyond the answer the block reads zero
            EXPECT_EQ(std::memcmp(info.fingerprint, expected.data(), 1024), 0) << c.name;
        } else {
            EXPECT_EQ(info.fingerprint[0], 0) << c.name;
        }
    }
    // A record that does not start with "C" is no fingerprint.
    sim::IdDocument doc = sim::residentCard();
    doc.fingerprint[0] = 'D';
    sim::putIdDocument(doc);
    ASSERT_EQ(read(1), 0);
    EXPECT_EQ(info.fingerprint[0], 0);
}

TEST_F(IdCardTest, OtherModesReadButDecodeNothing)
{
    std::strcpy(info.name, "untouched");
    EXPECT_EQ(read(2), 0);
    EXPECT_STREQ(info.name, "untouched");
    EXPECT_EQ(sim::messages().back().frame.code, 0xB4);
    EXPECT_NE(access(photo.c_str(), F_OK), 0);
}

TEST_F(IdCardTest, UidIsTheAnswerWithoutItsLastTwoBytes)
{
    const struct {
        const char* name;
        Bytes answer;
        int result;
        std::string uid;
    } cases[] = {
        {"six bytes", {0x01, 0x02, 0xAB, 0xCD, 0x90, 0x00}, 0, "0102ABCD"},
        {"two bytes", {0x90, 0x00}, 0, ""},
        {"one byte", {0x90}, -15, ""},
        {"empty", {}, -15, ""},
        {"127 UID bytes", Bytes(129, 0x5A), 0, hexText(Bytes(127, 0x5A))},
        {"128 UID bytes", Bytes(130, 0x5A), -15, ""},
    };
    for (const auto& c : cases) {
        sim::scriptNextAnswer(sim::frames::longAnswer(0x00, c.answer));
        char uid[corvanCard::kIdTextSize] = {};
        EXPECT_EQ(reader.corvan_USB_ReadIDCardUid(uid), c.result) << c.name;
        EXPECT_EQ(std::string(uid), c.uid) << c.name;
    }
}

TEST_F(IdCardTest, UidOfTheDocumentOnTheReader)
{
    char uid[corvanCard::kIdTextSize] = {};
    EXPECT_EQ(reader.corvan_USB_ReadIDCardUid(uid), 0);
    EXPECT_STREQ(uid, "3A5C8107E24419B6");
    sim::forceStatus(0x41);
    EXPECT_EQ(reader.corvan_USB_ReadIDCardUid(uid), -20);
}

// ---- Decoding of hand-built records ----------------------------------

TEST_F(IdCardTest, ResidentFields)
{
    const struct {
        const char* name;
        const char* sexCode;
        const char* nationCode;
        const char* sex;
        const char* nation;
    } cases[] = {
        {"male, first nation", "1", "01", "男", "汉"},
        {"female, last nation", "2", "56", "女", "基诺"},
        {"code 00", "9", "00", "其他", "其他(0)"},
        {"code 57", "0", "57", "其他", "其他(57)"},
        {"non-numeric", " ", "AB", "其他", "其他(0)"},
        {"one digit", "1", "7", "男", "彝"},
    };
    for (const auto& c : cases) {
        IdTextRecord t;
        t.put(0, 30, "王五").put(30, 2, c.sexCode).put(32, 4, c.nationCode).put(36, 16, "20000101")
            .put(220, 36, "");
        analyse(t.bytes());
        EXPECT_STREQ(info.name, "王五") << c.name;  // cut before the thirteen padding spaces
        EXPECT_STREQ(info.sex, c.sex) << c.name;
        EXPECT_STREQ(info.nation, c.nation) << c.name;
        EXPECT_STREQ(info.birth, "20000101") << c.name;
        EXPECT_STREQ(info.certType, " ") << c.name;
    }
}

TEST_F(IdCardTest, NameIsCutAtItsFirstSpace)
{
    IdTextRecord t;
    t.put(0, 30, "欧阳 娜娜").put(220, 36, "");
    analyse(t.bytes());
    EXPECT_STREQ(info.name, "欧阳");
    // A name that fills its field has no space to cut at.
    t.put(0, 30, "一二三四五六七八九十一二三四五");
    analyse(t.bytes());
    EXPECT_STREQ(info.name, "一二三四五六七八九十一二三四五");
}

TEST_F(IdCardTest, LetterSlotPicksTheLayout)
{
    const struct {
        const char* name;
        std::uint16_t unit;
        const char* certType;
        bool resident;
    } cases[] = {
        {"space", u' ', " ", true}, {"zero unit", 0, "", true},   {"other letter", u'K', "K", true},
        {"Y", u'Y', "Y", true},     {"Chinese character", 0x4E2D, "", true},
        {"I", u'I', "I", false},    {"J", u'J', "J", false},
    };
    for (const auto& c : cases) {
        IdTextRecord t;
        t.put(0, 30, "赵六").put(32, 4, "03").put(52, 70, "某地").putUnit(248, c.unit);
        analyse(t.bytes());
        EXPECT_STREQ(info.certType, c.certType) << c.name;
        EXPECT_EQ(std::strcmp(info.nation, "回") == 0, c.resident) << c.name;
    }
}

TEST_F(IdCardTest, ForeignResidentCard)
{
    analyse(sim::foreignResidentCard().text);
    EXPECT_STREQ(info.certType, "I");
    EXPECT_EQ(std::string(info.enName), "SMITH, JOHN MICHAEL" + std::string(41, ' '));
    EXPECT_STREQ(info.name, "史密斯");
    EXPECT_STREQ(info.sex, "男");
    EXPECT_STREQ(info.nation, "");  // filled from the nationality by the reply
    EXPECT_STREQ(info.number, "USA110088031501");
    EXPECT_STREQ(info.nationalityCode, "USA");
    EXPECT_STREQ(info.validFrom, "20200101");
    EXPECT_STREQ(info.validTo, "20300101");
    EXPECT_STREQ(info.birth, "19880315");
    EXPECT_STREQ(info.certVersion, "01");
    EXPECT_STREQ(info.authority, "1500");
    EXPECT_STREQ(info.address, "");
}

TEST_F(IdCardTest, ResidencePermitReservedBytesLeaveNoTrace)
{
    IdTextRecord t(IdTextRecord().put(0, 256, ""));
    t.put(0, 30, "陈嘉欣").put(30, 2, "2").put(32, 4, "77").put(36, 16, "19950720")
        .put(52, 70, "香港").put(122, 36, "810000199507200020").put(158, 30, "深圳市公安局")
        .put(188, 16, "20190301").put(204, 16, "20240301").put(220, 18, "H60123456")
        .put(238, 4, "02").put(242, 6, "XYZ").put(248, 2, "J").put(250, 6, "QRS");
    analyse(t.bytes());
    EXPECT_STREQ(info.certType, "J");
    EXPECT_STREQ(info.name, "陈嘉欣");
    EXPECT_STREQ(info.sex, "女");
    EXPECT_STREQ(info.nation, "");
    EXPECT_STREQ(info.passNumber, "H60123456");
    EXPECT_STREQ(info.signCount, "02");
    EXPECT_STREQ(info.number, "810000199507200020");
    // Nothing of "77", "XYZ" or "QRS" anywhere in the record.
    const std::string all(reinterpret_cast<const char*>(&info), sizeof info);
    EXPECT_EQ(all.find("77"), std::string::npos);
    EXPECT_EQ(all.find("XYZ"), std::string::npos);
    EXPECT_EQ(all.find("QRS"), std::string::npos);
}

TEST_F(IdCardTest, MalformedTextStopsTheFieldOnly)
{
    IdTextRecord t;
    t.put(0, 30, "李四").put(52, 70, "北京").putUnit(56, 0xDC00).put(122, 36, "110101200001010000");
    analyse(t.bytes());
    EXPECT_STREQ(info.address, "北京");
    EXPECT_STREQ(info.number, "110101200001010000");
    // Characters beyond the basic plane come through whole.
    t.put(0, 30, "𠀀明");
    analyse(t.bytes());
    EXPECT_STREQ(info.name, "𠀀明");
}

TEST_F(IdCardTest, UndecodablePhotoWritesNoFile)
{
    analyse(sim::residentCard().text, Bytes(1024, 0));
    EXPECT_STREQ(info.name, "林晓明");
    EXPECT_NE(access(photo.c_str(), F_OK), 0);
}

TEST_F(IdCardTest, PhotoFileIsNeverWrittenThroughALink)
{
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), photo.c_str()), 0);
    ASSERT_EQ(read(0), 0);
    EXPECT_EQ(readAll(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(photo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 38862);
}

TEST_F(IdCardTest, PhotoFileThatCannotBeCreatedFailsTheRead)
{
    ASSERT_EQ(mkdir(photo.c_str(), 0700), 0);
    EXPECT_EQ(read(0), -23);
    EXPECT_STREQ(errText, "身份证照片文件创建失败，返回值 t_nRe = -15");
}

}  // namespace
