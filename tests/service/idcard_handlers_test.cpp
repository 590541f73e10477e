// Identity-document commands from a page on the simulated reader, and the
// identity reply builder on its own.
#include "corvancard.h"
#include "echoserver.h"
#include "idcard.h"
#include "qtprinters.h"
#include "simreader.h"
#include "textmessageprocessor.h"
#include "wsclient.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kBmp[] = "/tmp/idCard.bmp";
const char kJpeg[] = "/tmp/idCard.jpg";

bool exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QStringList sortedKeys(const QString& members)
{
    QStringList keys = members.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    keys << QStringLiteral("_tflag") << QStringLiteral("functionName") << QStringLiteral("msg")
         << QStringLiteral("success");
    keys.sort();
    return keys;
}

class IdCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        savedPause = corvanCard::busyPause;
        corvanCard::busyPause = [](unsigned) {};
        server = std::make_unique<EchoServer>(0, false);
        page = std::make_unique<WsClient>(server->serverPort());
        ASSERT_TRUE(page->connected);
        removeTemporaryFiles();
    }

    void TearDown() override
    {
        page.reset();
        server.reset();
        corvanCard::busyPause = savedPause;
        removeTemporaryFiles();
    }

    static void removeTemporaryFiles()
    {
        for (const char* path : {kBmp, kJpeg}) {
            unlink(path);
            rmdir(path);
        }
    }

    QJsonObject ask(const char* act)
    {
        return parse(page->request(QStringLiteral("{'_act':'%1','_tflag':'t'}").arg(QLatin1String(act))));
    }

    void open() { ASSERT_EQ(ask("open").value(QStringLiteral("success")).toInt(), 0); }

    std::unique_ptr<EchoServer> server;
    std::unique_ptr<WsClient> page;
    corvanCard::PauseFunction savedPause = nullptr;
};

TEST_F(IdCommandsTest, ReplyMembersPerCardKind)
{
    const QString resident = QStringLiteral(
        "certType name sex people birthday address number signdate validterm organs photoBase64");
    const QString permit = QStringLiteral(
        "certType name sex birthday address number signdate validterm organs passNu signCount photoBase64");
    const QString foreign = QStringLiteral(
        "certType name sex birthday number signdate validterm organs ENfullname Nationality "
        "NationalityName certVersion photoBase64");
    const struct {
        const char* name;
        sim::IdDocument (*document)();
        const char* act;
        QString members;
    } cases[] = {
        {"resident", sim::residentCard, "readIDCard", resident},
        {"resident with fingerprint", sim::residentCard, "readIDCardEX", resident + " figData"},
        {"permit", sim::residencePermit, "readIDCard", permit},
        {"permit with fingerprint", sim::residencePermit, "readIDCardEX", permit + " figData"},
        {"foreign", sim::foreignResidentCard, "readIDCard", foreign},
        {"foreign has no fingerprint", sim::foreignResidentCard, "readIDCardEX", foreign},
    };
    open();
    for (const auto& c : cases) {
        sim::putIdDocument(c.document());
        const QJsonObject reply = ask(c.act);
        EXPECT_EQ(reply.keys(), sortedKeys(c.members)) << c.name;
        EXPECT_EQ(reply.value(QStringLiteral("success")).toInt(), 0) << c.name;
        EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("获取身份证信息成功")) << c.name;
        EXPECT_EQ(reply.value(QStringLiteral("functionName")).toString(), QLatin1String(c.act)) << c.name;
        EXPECT_EQ(reply.value(QStringLiteral("_tflag")).toString(), QStringLiteral("t")) << c.name;
        EXPECT_FALSE(reply.value(QStringLiteral("photoBase64")).toString().isEmpty()) << c.name;
    }
}

TEST_F(IdCommandsTest, ResidentCardFieldsAndPhoto)
{
    open();
    const QJsonObject reply = ask("readIDCardEX");
    auto text = [&](const char* key) { return reply.value(QLatin1String(key)).toString(); };
    EXPECT_EQ(text("certType"), QStringLiteral(" "));
    EXPECT_EQ(text("name"), QStringLiteral("林晓明"));
    EXPECT_EQ(text("sex"), QStringLiteral("男"));
    EXPECT_EQ(text("people"), QStringLiteral("汉"));
    EXPECT_EQ(text("birthday"), QStringLiteral("19880315"));
    EXPECT_EQ(text("address"), QStringLiteral("浙江省杭州市西湖区西溪街道文三路一百九十九号创业大厦二十一层二一零八室"));
    EXPECT_EQ(text("number"), QStringLiteral("330106198803150018"));
    EXPECT_EQ(text("signdate"), QStringLiteral("20150601"));
    EXPECT_EQ(text("validterm"), QStringLiteral("20350601"));
    const sim::Bytes fingerprint = sim::fingerprintRecord(1);
    EXPECT_EQ(text("figData"),
              QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(fingerprint.data()), 1024).toHex().toUpper()));
    const QImage photo = QImage::fromData(QByteArray::fromBase64(text("photoBase64").toLatin1()), "JPEG");
    ASSERT_FALSE(photo.isNull());
    EXPECT_EQ(photo.size(), QSize(102, 126));
}

TEST_F(IdCommandsTest, ForeignCardNationality)
{
    open();
    sim::putIdDocument(sim::foreignResidentCard());
    QJsonObject reply = ask("readIDCard");
    EXPECT_EQ(reply.value(QStringLiteral("NationalityName")).toString(), QStringLiteral("美国"));
    EXPECT_EQ(reply.value(QStringLiteral("Nationality")).toString(), QStringLiteral("USA"));
    EXPECT_EQ(reply.value(QStringLiteral("organs")).toString(), QStringLiteral("1500"));
    EXPECT_EQ(reply.value(QStringLiteral("certVersion")).toString(), QStringLiteral("01"));
    EXPECT_EQ(reply.value(QStringLiteral("name")).toString(), QStringLiteral("史密斯"));
}

TEST_F(IdCommandsTest, TemporaryFilesGoAfterReadIDCardAndStayAfterReadIDCardEX)
{
    open();
    ask("readIDCard");
    EXPECT_FALSE(exists(kBmp));
    EXPECT_FALSE(exists(kJpeg));
    ask("readIDCardEX");
    EXPECT_EQ(readAll(kBmp).size(), 38862u);
    const QImage jpeg(QString::fromLatin1(kJpeg), "JPEG");
    EXPECT_EQ(jpeg.size(), QSize(102, 126));
}

TEST_F(IdCommandsTest, PlantedLinksAreNotWrittenThrough)
{
    char pattern[] = "/tmp/idcard_victim.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string victim = std::string(pattern) + "/victim";
    std::ofstream(victim) << "precious";
    open();
    for (const char* act : {"readIDCardEX", "readIDCard"}) {
        removeTemporaryFiles();
        ASSERT_EQ(symlink(victim.c_str(), kBmp), 0);
        ASSERT_EQ(symlink(victim.c_str(), kJpeg), 0);
        const QJsonObject reply = ask(act);
        EXPECT_EQ(reply.value(QStringLiteral("success")).toInt(), 0) << act;
        EXPECT_FALSE(reply.value(QStringLiteral("photoBase64")).toString().isEmpty()) << act;
        EXPECT_EQ(readAll(victim), "precious") << act;
    }
    unlink(victim.c_str());
    rmdir(pattern);
}

TEST_F(IdCommandsTest, Failures)
{
    const QString photoFile = QStringLiteral("身份证照片文件创建失败，返回值 t_nRe = -15");
    const struct {
        const char* name;
        void (*arrange)();
        const char* act;
        int success;
        QString msg;
    } cases[] = {
        {"no document", [] { sim::removeIdDocument(); }, "readIDCard", -23,
         QStringLiteral("身份证寻卡失败，返回值 t_nRe = -2")},
        {"selection refused",
         [] {
             sim::forceStatus(0x00);
             sim::forceStatus(0x01);
         },
         "readIDCardEX", -23, QStringLiteral("身份证选卡失败，返回值 t_nRe = -2")},
        {"read fails", [] { sim::forceStatus(0x00); sim::forceStatus(0x00); sim::forceStatus(0x41); },
         "readIDCard", -23, QStringLiteral("身份证读卡失败，返回值 t_nRe = -20")},
        {"bitmap cannot be created", [] { mkdir(kBmp, 0700); }, "readIDCardEX", -23, photoFile},
        {"jpeg cannot be created", [] { mkdir(kJpeg, 0700); }, "readIDCardEX", -23, photoFile},
        {"uid without document", [] { sim::removeIdDocument(); }, "readIDCardUID", -20,
         QStringLiteral("获取身份证UID失败")},
    };
    open();
    for (const auto& c : cases) {
        removeTemporaryFiles();
        sim::putIdDocument(sim::residentCard());
        c.arrange();
        const QJsonObject reply = ask(c.act);
        EXPECT_EQ(reply.keys(), sortedKeys(QString())) << c.name;
        EXPECT_EQ(reply.value(QStringLiteral("success")).toInt(), c.success) << c.name;
        EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), c.msg) << c.name;
    }
}

TEST_F(IdCommandsTest, ClosedPortAndUid)
{
    for (const char* act : {"readIDCard", "readIDCardEX", "readIDCardUID"}) {
        const QJsonObject reply = ask(act);
        EXPECT_EQ(reply.value(QStringLiteral("success")).toInt(), -1) << act;
        EXPECT_EQ(reply.value(QStringLiteral("msg")).toString(), QStringLiteral("端口未打开")) << act;
    }
    open();
    EXPECT_EQ(page->request(QStringLiteral("{'_act':'readIDCardUID','_tflag':'u'}")),
              QStringLiteral("{\"_tflag\":\"u\",\"data\":\"3A5C8107E24419B6\",\"functionName\":\"readIDCardUID\","
                             "\"msg\":\"获取身份证UID信息成功\",\"success\":0}"));
}

// ---- The reply builder alone -------------------------------------------

class IdReplyTest : public ::testing::Test
{
protected:
    void SetUp() override { std::memset(&info, 0, sizeof info); }

    QJsonObject build()
    {
        char noImage[] = "/nonexistent/idCard.jpg";
        return parse(processor.CreateCardsonidCard(QStringLiteral("readIDCard"), 0, QStringLiteral("ok"),
                                                   QString(), QString(), info, noImage));
    }

    CTextMessageProcessor processor;
    IDINFO info;
};

TEST_F(IdReplyTest, YKindMembersAndOldNumber)
{
    std::strcpy(info.certType, "Y");
    std::strcpy(info.nationalityCode, "AB<");
    std::strcpy(info.number, "912999990030009999");
    std::strcpy(info.oldNumber, "<bx");
    const QJsonObject reply = build();
    EXPECT_EQ(reply.keys(), sortedKeys(QStringLiteral(
                                "certType name sex birthday number signdate validterm ENfullname Nationality "
                                "NationalityName changCount ENfullnameOther oldNumber photoBase64")));
    // "<" and lower-case letters count 0; the sum is 137.
    EXPECT_EQ(reply.value(QStringLiteral("oldNumber")).toString(), QStringLiteral("AB<12<b003000x7"));
    EXPECT_EQ(reply.value(QStringLiteral("NationalityName")).toString(), QStringLiteral("未知国家"));
    EXPECT_EQ(reply.value(QStringLiteral("name")).toString(), QStringLiteral("无中文姓名"));
    EXPECT_EQ(reply.value(QStringLiteral("photoBase64")).toString(), QString());
    // The caller's record keeps its own old number.
    EXPECT_STREQ(info.oldNumber, "<bx");
}

TEST_F(IdReplyTest, EmptyOrBlankOldNumberStaysEmpty)
{
    std::strcpy(info.certType, "Y");
    std::strcpy(info.number, "912999990030009999");
    for (const char* old : {"", "   "}) {
        std::strcpy(info.oldNumber, old);
        EXPECT_EQ(build().value(QStringLiteral("oldNumber")).toString(), QString()) << old;
    }
}

TEST_F(IdReplyTest, CheckDigit)
{
    const struct {
        const char* characters;
        char digit;
    } cases[] = {
        {"AB<12<b003000x", '7'},  // 137
        {"00000000000000", '0'},
        {"10000000000000", '7'},
        {"Z0000000000000", '5'},   // 35 * 7 = 245
        {"z0000000000000", '0'},
        {"01000000000000", '3'},
        {"00100000000000", '1'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTextMessageProcessor::oldNumberCheckDigit(c.characters), c.digit) << c.characters;
}

TEST_F(IdReplyTest, UnknownKindGivesOnlyItsLetterAndPhoto)
{
    for (const char* kind : {"", "K"}) {
        std::strcpy(info.certType, kind);
        std::strcpy(info.name, "王五");
        info.fingerprint[0] = 'C';
        info.fingerprint[1023] = 0xAB;
        const QJsonObject reply = build();
        EXPECT_EQ(reply.keys(), sortedKeys(QStringLiteral("certType photoBase64 figData"))) << kind;
        const QString fig = reply.value(QStringLiteral("figData")).toString();
        EXPECT_EQ(fig.size(), 2048) << kind;
        EXPECT_TRUE(fig.startsWith(QStringLiteral("43"))) << kind;
        EXPECT_TRUE(fig.endsWith(QStringLiteral("00AB"))) << kind;
    }
}

TEST_F(IdReplyTest, LongNationalityNameStaysInTheReply)
{
    std::strcpy(info.certType, "I");
    std::strcpy(info.nationalityCode, "SGS");
    EXPECT_EQ(build().value(QStringLiteral("NationalityName")).toString(),
              QStringLiteral("南乔治亚岛和南桑德韦奇岛"));
}

}  // namespace
