// Card-face layout and text rules: positions from the template size, the
// birth-date split, address lines, the validity text.
#include "facerecord.h"
#include "idcardlayout.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace idcardface;

namespace {

// The first item whose text matches exactly is returned, or nullptr if none does. The pointer is
// into the vector, so it is valid only while that vector lives.
const FaceText* find(const std::vector<FaceText>& texts, const QString& text)
{
    for (const FaceText& item : texts)
        if (item.text == text)
            return &item;
    return nullptr;
}

struct Position {
    const char* text;
    int x, y;
};

// One template size with expected anchors for a sample of front texts, the photo's corner and back
// texts. Texts not listed for a size are not checked.
struct SizeCase {
    int w, h;
    std::vector<Position> front;
    QPoint photo;
    std::vector<Position> back;
};

// Ratios applied to the size and truncated, fixed offsets added afterwards:
// at 535 wide "姓" goes to tr(42.5) = 42; rows keep their +48, +159, ...
const SizeCase kSizes[] = {
    {1070, 680,
     {{"姓", 85, 135}, {"名", 140, 135}, {"族", 382, 222}, {"出", 85, 304}, {"日", 525, 304},
      {"址", 140, 392}, {"公民身份号码", 85, 603}, {"林晓岚", 215, 135}, {"女", 215, 222},
      {"汉", 425, 222}, {"1992", 215, 307}, {"7", 365, 307}, {"15", 470, 307},
      {"浙江省杭州市西湖区文三", 215, 392}, {"七幢二单元一零三室", 215, 512},
      {"33010619920715002X", 381, 603}},
     {672, 99},
     {{"中华人民共和国", 357, 133}, {"居民身份证", 330, 267}, {"签发机关", 247, 520},
      {"有效期限", 247, 608}, {"杭州市公安局西湖分局", 437, 520}, {"2018.03.02-2038.03.02", 437, 608}}},
    {535, 340,
     {{"姓", 42, 91}, {"名", 70, 91}, {"出", 42, 174}, {"1992", 107, 177}, {"15", 235, 177},
      {"浙江省杭州市西湖区文三", 107, 215}, {"七幢二单元一零三室", 107, 335},
      {"公民身份号码", 42, 331}, {"33010619920715002X", 190, 331}},
     {336, 49},
     {{"中华人民共和国", 178, 98}, {"居民身份证", 165, 172}, {"签发机关", 123, 280},
      {"2018.03.02-2038.03.02", 218, 324}}},
    {1600, 1000,
     {{"姓", 127, 176}, {"名", 209, 176}, {"1992", 321, 429}, {"15", 702, 429},
      {"七幢二单元一零三室", 321, 678}, {"33010619920715002X", 570, 858}},
     {1005, 146},
     {{"签发机关", 370, 746}, {"有效期限", 370, 875}, {"杭州市公安局西湖分局", 654, 746}}},
};

// The y values show that offsets are not scaled. At 680 high, 姓 sits at 87 plus 48, which is 135.
// At half size only the 87 halves, to 43, giving 91 rather than 135/2, about 67. A text missing
// from the list stops the test through ASSERT_NE.
TEST(CardFaceLayout, PositionsFollowTheTemplateSizeWithFixedOffsets)
{
    const IDINFO info = sampleResident();
    for (const SizeCase& size : kSizes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        const std::vector<FaceText> front = frontTexts(size.w, size.h, info);
        for (const Position& p : size.front) {
            const FaceText* item = find(front, QString::fromUtf8(p.text));
            ASSERT_NE(item, nullptr) << p.text;
            EXPECT_EQ(item->at, QPoint(p.x, p.y)) << p.text;
        }
        EXPECT_EQ(photoPosition(size.w, size.h), size.photo);
        const std::vector<FaceText> back = backTexts(size.w, size.h, info);
        for (const Position& p : size.back) {
            const FaceText* item = find(back, QString::fromUtf8(p.text));
            ASSERT_NE(item, nullptr) << p.text;
            EXPECT_EQ(item->at, QPoint(p.x, p.y)) << p.text;
        }
    }
}

// Items are compared by index, so both lists must hold the same texts in the same order. The size
// check comes first so the loop never reads past the shorter one.
TEST(CardFaceLayout, FontSizesDoNotScaleWithTheTemplate)
{
    const IDINFO info = sampleResident();
    const std::vector<FaceText> small = frontTexts(535, 340, info);
    const std::vector<FaceText> large = frontTexts(1600, 1000, info);
    ASSERT_EQ(small.size(), large.size());
    for (std::size_t i = 0; i < small.size(); ++i)
        EXPECT_EQ(small[i].font.pointSize, large[i].font.pointSize) << small[i].text.toUtf8().constData();
}

TEST(CardFaceLayout, LabelsAreBlueAndValuesBlack)
{
    const IDINFO info = sampleResident();
    const std::vector<FaceText> front = frontTexts(1070, 680, info);
    // Labels are drawn in the colour (57, 182, 232) and values in black. Every back text is
    // checked to be black.
    EXPECT_EQ(find(front, QString::fromUtf8("姓"))->colour, QColor(57, 182, 232));
    EXPECT_EQ(find(front, QString::fromUtf8("公民身份号码"))->colour, QColor(57, 182, 232));
    EXPECT_EQ(find(front, QString::fromUtf8("林晓岚"))->colour, QColor(Qt::black));
    for (const FaceText& item : backTexts(1070, 680, info))
        EXPECT_EQ(item.colour, QColor(Qt::black)) << item.text.toUtf8().constData();
}

struct BirthCase {
    const char* birth;
    const char* year;
    const char* month;
    const char* day;
};

// The year is the first four characters, and month and day are the next two pairs with one leading
// zero dropped. So "19900105" gives 1990, 1 and 5, while "20011001" keeps 10 and gives a day of 1.
// A trailing single character, as in "19900", yields an empty month.
TEST(CardFaceLayout, BirthDateDropsLeadingZerosOfMonthAndDay)
{
    const BirthCase cases[] = {
        {"19900105", "1990", "1", "5"},
        {"19901230", "1990", "12", "30"},
        {"19900203", "1990", "2", "3"},
        {"20011001", "2001", "10", "1"},
        {"19900210", "1990", "2", "10"},
        // Short or odd texts are cut, never read past their end.
        {"1990", "1990", "", ""},
        {"19900", "1990", "", ""},
        {"199012", "1990", "12", ""},
        {"", "", "", ""},
    };
    for (const BirthCase& c : cases) {
        const BirthParts parts = splitBirth(QString::fromUtf8(c.birth));
        EXPECT_EQ(parts.year, QString::fromUtf8(c.year)) << c.birth;
        EXPECT_EQ(parts.month, QString::fromUtf8(c.month)) << c.birth;
        EXPECT_EQ(parts.day, QString::fromUtf8(c.day)) << c.birth;
    }
}

// The first n characters of a Chinese text of 40.
QString chineseText(int n)
{
    const QString all = QString::fromUtf8("一二三四五六七八九十"
                                          "甲乙丙丁戊己庚辛壬癸"
                                          "子丑寅卯辰巳午未申酉"
                                          "东南西北春夏秋冬金木");
    // left() gives the whole 40-character text for any larger n. All the characters are in the
    // basic plane, so size() equals the number of characters.
    return all.left(n);
}

// The first two lines take 11 characters each, and the third gets all the rest with no limit. So
// 35 characters split 11, 11, 13, and 12 characters split 11, 1, 0.
TEST(CardFaceLayout, AddressWrapsAfterElevenAndTwentyTwoCharacters)
{
    struct Case {
        int length;
        int line1, line2, line3;
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {5, 5, 0, 0}, {11, 11, 0, 0}, {12, 11, 1, 0},
        {22, 11, 11, 0}, {23, 11, 11, 1}, {35, 11, 11, 13},
    };
    for (const Case& c : cases) {
        const QString address = chineseText(c.length);
        const std::array<QString, 3> lines = wrapAddress(address);
        EXPECT_EQ(lines[0].size(), c.line1) << c.length;
        EXPECT_EQ(lines[1].size(), c.line2) << c.length;
        EXPECT_EQ(lines[2].size(), c.line3) << c.length;
        // Nothing is lost, nothing doubled.
        EXPECT_EQ(lines[0] + lines[1] + lines[2], address) << c.length;
    }
}

// Address lines are the only front texts at 27 pt with negative letter spacing. Their baselines
// are 60 apart at this size, and an empty line adds no row.
TEST(CardFaceLayout, AddressDrawsOnlyTheLinesItNeeds)
{
    struct Case {
        int length;
        std::vector<int> rows;  // baselines of the address lines at 1070 x 680
    };
    const Case cases[] = {
        {11, {392}},
        {12, {392, 452}},
        {23, {392, 452, 512}},
    };
    for (const Case& c : cases) {
        IDINFO info = sampleResident();
        setField(info.address, chineseText(c.length).toUtf8().constData());
        std::vector<int> rows;
        for (const FaceText& item : frontTexts(1070, 680, info))
            if (item.font.pointSize == 27 && item.font.letterSpacing < 0)
                rows.push_back(item.at.y());
        EXPECT_EQ(rows, c.rows) << c.length;
    }
}

// Wrapping counts characters, not UTF-16 units. The first line holds 11 characters but 12 units,
// and the surrogate pair stays together.
TEST(CardFaceLayout, AddressNeverSplitsACharacterOutsideTheBasicPlane)
{
    // Ten characters, then U+20000 (two UTF-16 units) as the eleventh.
    const QString rare = QString::fromUcs4(std::array<uint, 1>{0x20000}.data(), 1);
    const QString address = chineseText(10) + rare + QString::fromUtf8("路");
    const std::array<QString, 3> lines = wrapAddress(address);
    EXPECT_EQ(lines[0], chineseText(10) + rare);
    EXPECT_EQ(lines[1], QString::fromUtf8("路"));
}

// An eight-character date becomes yyyy.mm.dd, and any other text is kept as it is. A dash always
// joins the two parts, so two empty texts give "-".
TEST(CardFaceLayout, ValidityText)
{
    struct Case {
        const char* from;
        const char* to;
        const char* text;
    };
    const Case cases[] = {
        {"20180302", "20380302", "2018.03.02-2038.03.02"},
        {"20151231", "20251231", "2015.12.31-2025.12.31"},
        // A long-term card: the word stays as it is, no stray dots.
        {"20100101", "长期", "2010.01.01-长期"},
        {"", "", "-"},
        {"2018030", "20380302", "2018030-2038.03.02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validityText(QString::fromUtf8(c.from), QString::fromUtf8(c.to)), QString::fromUtf8(c.text))
            << c.from << " " << c.to;
    // Two formatted dates give 10 + 1 + 10 = 21 characters.
    EXPECT_EQ(validityText(QStringLiteral("20180302"), QStringLiteral("20380302")).size(), 21);
}

TEST(CardFaceLayout, FieldWithoutTerminatorStopsAtItsEnd)
{
    IDINFO info = sampleResident();
    // Filling the whole field leaves no terminator. The text must then be exactly sizeof info.sex
    // characters long, taking nothing from nation, which follows in memory.
    std::memset(info.sex, 'M', sizeof info.sex);  // no NUL; nation follows
    const std::vector<FaceText> front = frontTexts(1070, 680, info);
    EXPECT_NE(find(front, QString(int(sizeof info.sex), QLatin1Char('M'))), nullptr);
}

}  // namespace
