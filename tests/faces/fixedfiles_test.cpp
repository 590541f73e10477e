// The faces with their fixed files: the photo in /tmp/idCard.bmp, the
// templates and results beside the program. A sample resident card is
// composed here and left in the test's build folder for a person to look at.
#include "cardfonts.h"
#include "corvancard.h"
#include "facerecord.h"
#include "idcardlayout.h"
#include "libwlt.h"
#include "safefile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test in this fixture shares this one fixed path. TearDown unlinks it, so a photo or link
// left by one test is gone before the next test starts.
const char kPhoto[] = "/tmp/idCard.bmp";

// The result is empty when the file cannot be opened, so a missing file compares unequal to any
// non-empty content, such as the portrait.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sample portrait record, decoded as the reader layer does it.
QByteArray decodedPortrait()
{
    // The output buffer is sized to libwlt::kBmpSize before the call. Unpack_Data reports the
    // bytes it wrote through length. Only a return of 1 counts as success; anything else gives an
    // empty array, which SetUp rejects.
    const QByteArray record = readAll(QStringLiteral(PORTRAIT_WLT));
    std::vector<unsigned char> bmp(libwlt::kBmpSize);
    int length = 0;
    libwlt decoder;
    if (decoder.Unpack_Data(reinterpret_cast<const unsigned char*>(record.constData()), record.size(), bmp.data(),
                            &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bmp.data()), length);
}

class FixedFilesTest : public ::testing::Test
{
protected:
    // Fonts are installed before any face is drawn. A usable temporary folder and a non-empty
    // decoded portrait are preconditions, and a fatal assertion here stops the test before its
    // body runs.
    void SetUp() override
    {
        installCardFaceFonts();
        ASSERT_TRUE(dir.isValid());
        portrait = decodedPortrait();
        ASSERT_FALSE(portrait.isEmpty());
    }
    void TearDown() override { unlink(kPhoto); }
    void putPhoto() { ASSERT_TRUE(writeFileSafely(kPhoto, portrait.constData(), portrait.size())); }

    QTemporaryDir dir;
    QByteArray portrait;
    corvanCard card;
};

// Only the photo is checked here. addMask must leave the file at kPhoto rescaled in place to the
// card-face photo box.
TEST_F(FixedFilesTest, FrontLeavesTheScaledPhotoInTmp)
{
    putPhoto();
    IDINFO info = sampleResident();
    QPixmap pixmap(1070, 680);
    pixmap.fill(Qt::white);
    card.addMask(pixmap, &info);
    const QImage written(QString::fromLatin1(kPhoto));
    EXPECT_EQ(written.size(), QSize(idcardface::kPhotoWidth, idcardface::kPhotoHeight));
}

// A link at kPhoto points to a file holding the portrait. After addMask, that file must still hold
// the unchanged portrait, and kPhoto must be a regular file of box size, so the new photo replaced
// the link instead of being written through it.
TEST_F(FixedFilesTest, PlantedLinkAtThePhotoIsReplacedNotWrittenThrough)
{
    const QString victim = dir.filePath(QStringLiteral("victim.bmp"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(portrait);
    }
    // symlink fails when the path already exists, so any photo left at kPhoto is removed first.
    unlink(kPhoto);
    ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), kPhoto), 0);

    IDINFO info = sampleResident();
    QPixmap pixmap(1070, 680);
    pixmap.fill(Qt::white);
    card.addMask(pixmap, &info);

    EXPECT_EQ(readAll(victim), portrait) << "the link's target was overwritten";
    struct stat st;
    // lstat looks at kPhoto itself rather than at whatever a link there points to.
    ASSERT_EQ(lstat(kPhoto, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(QImage(QString::fromLatin1(kPhoto)).size(), QSize(idcardface::kPhotoWidth, idcardface::kPhotoHeight));
}

// For each side, a result file with older content is written first. With a template that does not
// exist, the call must still leave the result file present but zero bytes long, so none of the
// older content survives.
TEST_F(FixedFilesTest, MissingTemplateLeavesAnEmptyResult)
{
    IDINFO info = sampleResident();
    const QString missing = dir.filePath(QStringLiteral("no-such-template.jpg"));
    // The failure messages print front as 1 or 0, telling the two sides apart.
    for (bool front : {true, false}) {
        const QString result = dir.filePath(front ? QStringLiteral("frontNew.jpg") : QStringLiteral("backNew.jpg"));
        {
            QFile old(result);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an older face");
        }
        if (front)
            card.addMaskByPath(missing, result, &info);
        else
            card.addMaskByPathBack(missing, result, &info);
        EXPECT_TRUE(QFileInfo::exists(result)) << front;
        EXPECT_EQ(QFileInfo(result).size(), 0) << front;
    }
}

// Where the face shows the template rather than what was painted on it.
bool looksLikeTemplate(const QImage& face, const QImage& plain, const QPoint& p)
{
    // A difference of up to 11 in every channel still counts as the template; 12 in any single
    // channel does not.
    const QColor a = face.pixelColor(p), b = plain.pixelColor(p);
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
           && std::abs(a.blue() - b.blue()) < 12;
}

TEST_F(FixedFilesTest, SampleResidentCardFacesBesideTheProgram)
{
    putPhoto();
    IDINFO info = sampleResident();
    const QString bin = QCoreApplication::applicationDirPath();
    // The program's folder must be the template folder. Otherwise the templates and results read
    // below would not be the files the card methods used.
    ASSERT_EQ(idcardface::templateDirectory(), bin);
    card.IDCardPicFront(&info);
    card.IDCardPicBack(&info);

    const QImage front(bin + QStringLiteral("/frontNew.jpg"));
    const QImage back(bin + QStringLiteral("/backNew.jpg"));
    const QImage frontTemplate(bin + QStringLiteral("/front.jpg"));
    const QImage backTemplate(bin + QStringLiteral("/back.jpg"));
    ASSERT_FALSE(frontTemplate.isNull());
    // Each result must match its template's size, so positions computed from the result's size
    // land on the same pixels in both images.
    ASSERT_EQ(front.size(), frontTemplate.size());
    ASSERT_EQ(back.size(), backTemplate.size());

    // The photo's subject covers the middle of its box; its pale backdrop
    // is gone and the template's panel shows in the top corners.
    const QPoint at = idcardface::photoPosition(front.width(), front.height());
    EXPECT_FALSE(looksLikeTemplate(front, frontTemplate, at + QPoint(idcardface::kPhotoWidth / 2, idcardface::kPhotoHeight / 2)));
    EXPECT_TRUE(looksLikeTemplate(front, frontTemplate, at + QPoint(8, 8)));
    EXPECT_TRUE(looksLikeTemplate(front, frontTemplate, at + QPoint(idcardface::kPhotoWidth - 8, 8)));
    // Composing the front also rewrites the fixed photo at box size.
    EXPECT_EQ(QImage(QString::fromLatin1(kPhoto)).size(), QSize(idcardface::kPhotoWidth, idcardface::kPhotoHeight));
}

}  // namespace
