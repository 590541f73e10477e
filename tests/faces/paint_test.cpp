// Card-face painting: the photo's background lets the template through, the
// photo is scaled to its box, texts land where the layout puts them.
#include "facerecord.h"
#include "idcardlayout.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

using namespace idcardface;

namespace {

// A pixel becomes transparent only when all three channels are above 240. Grey 241 disappears,
// while 240 in any one channel keeps the pixel fully opaque and unchanged.
TEST(CardFacePhoto, NearWhiteBecomesTransparentAndNothingElse)
{
    struct Case {
        QColor pixel;
        int alpha;
    };
    const Case cases[] = {
        {QColor(241, 241, 241), 0},   {QColor(255, 255, 255), 0},   {QColor(240, 255, 255), 255},
        {QColor(255, 240, 255), 255}, {QColor(255, 255, 240), 255}, {QColor(0, 0, 0), 255},
        {QColor(200, 150, 120), 255},
    };
    for (const Case& c : cases) {
        // The 4 by 4 image is scaled up to the photo box, and the result is read at (100, 100).
        QImage decoded(4, 4, QImage::Format_RGB888);
        decoded.fill(c.pixel);
        const QImage photo = cardFacePhoto(decoded);
        ASSERT_FALSE(photo.isNull());
        const QColor out = photo.pixelColor(100, 100);
        EXPECT_EQ(out.alpha(), c.alpha) << qPrintable(c.pixel.name());
        if (c.alpha == 0) {
            // Fully transparent and premultiplied: no colour left behind.
            EXPECT_EQ(photo.pixel(100, 100), 0u) << qPrintable(c.pixel.name());
        } else {
            EXPECT_EQ(out.rgb(), c.pixel.rgb()) << qPrintable(c.pixel.name());
        }
    }
}

// Every decoded size, whether 1 by 1 or wider than tall, comes out exactly at the box size, so
// aspect is not kept. A null image gives a null result.
TEST(CardFacePhoto, ScaledToItsBoxWhateverTheDecodedSize)
{
    for (const QSize size : {QSize(102, 126), QSize(1, 1), QSize(400, 200)}) {
        QImage decoded(size, QImage::Format_RGB888);
        decoded.fill(Qt::darkGray);
        EXPECT_EQ(cardFacePhoto(decoded).size(), QSize(kPhotoWidth, kPhotoHeight));
    }
    EXPECT_TRUE(cardFacePhoto(QImage()).isNull());
}

class PaintFrontTest : public ::testing::Test
{
protected:
    // The photo path lies in the temporary folder, so these tests never touch the fixed photo
    // path.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        photoPath = dir.filePath(QStringLiteral("idCard.bmp"));
    }
    QPixmap templateOf(const QColor& colour) const
    {
        QPixmap pixmap(1070, 680);
        pixmap.fill(colour);
        return pixmap;
    }
    QTemporaryDir dir;
    QString photoPath;
};

// In plainPhoto the subject block covers x 25 to 76 and y 30 to 99 of 102 by 126. The box centre
// therefore falls on the subject and the corners on the backdrop. The subject has blue at 255 but
// red at 240, so it is kept as drawn.
TEST_F(PaintFrontTest, PhotoBackgroundShowsTheTemplate)
{
    const QColor paper(20, 128, 60);
    const QColor subject(240, 255, 255);
    ASSERT_TRUE(plainPhoto(QColor(241, 241, 241), subject).save(photoPath, "BMP"));
    QPixmap pixmap = templateOf(paper);
    paintFront(pixmap, sampleResident(), photoPath);

    const QImage face = pixmap.toImage();
    const QPoint at = photoPosition(1070, 680);
    EXPECT_EQ(face.pixelColor(at + QPoint(5, 5)).rgb(), paper.rgb()) << "background corner";
    EXPECT_EQ(face.pixelColor(at + QPoint(kPhotoWidth - 5, kPhotoHeight - 5)).rgb(), paper.rgb());
    EXPECT_EQ(face.pixelColor(at + QPoint(kPhotoWidth / 2, kPhotoHeight / 2)).rgb(), subject.rgb()) << "subject";
    // Outside the photo's box the template is untouched.
    EXPECT_EQ(face.pixelColor(at + QPoint(kPhotoWidth + 3, kPhotoHeight / 2)).rgb(), paper.rgb());

    // Painting also rewrites the photo file at box size.
    const QImage written(photoPath);
    EXPECT_EQ(written.size(), QSize(kPhotoWidth, kPhotoHeight));
}

// With no file at the photo path, the box keeps the template's colour and no photo file is
// created.
TEST_F(PaintFrontTest, MissingPhotoDrawsNothingAndWritesNoFile)
{
    const QColor paper(Qt::white);
    QPixmap pixmap = templateOf(paper);
    paintFront(pixmap, sampleResident(), photoPath);
    const QImage face = pixmap.toImage();
    const QPoint at = photoPosition(1070, 680);
    for (const QPoint p : {QPoint(1, 1), QPoint(kPhotoWidth / 2, kPhotoHeight / 2), QPoint(kPhotoWidth - 2, kPhotoHeight - 2)})
        EXPECT_EQ(face.pixelColor(at + p).rgb(), paper.rgb());
    EXPECT_FALSE(QFile::exists(photoPath));
}

// Counts pixels of a colour close to the given one inside a rectangle.
int pixelsNear(const QImage& image, const QRect& box, const QColor& colour)
{
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24
                && std::abs(c.blue() - colour.blue()) < 24)
                ++n;
        }
    return n;
}

// One pixel over kMaxPhotoSide makes loading give a null image. A card-sized file then written to
// the same path loads at its own 102 by 126.
TEST_F(PaintFrontTest, PhotoFileOfAnImpossibleSizeIsNotLoaded)
{
    QImage huge(kMaxPhotoSide + 1, 8, QImage::Format_RGB888);
    huge.fill(Qt::darkRed);
    ASSERT_TRUE(huge.save(photoPath, "BMP"));
    EXPECT_TRUE(loadPhoto(photoPath).isNull());
    QImage card(102, 126, QImage::Format_RGB888);
    card.fill(Qt::darkRed);
    ASSERT_TRUE(card.save(photoPath, "BMP"));
    EXPECT_EQ(loadPhoto(photoPath).size(), QSize(102, 126));
}

// Only the single-character blue labels are checked. The box above the baseline, 36 wide and 34
// tall, must hold more than 20 blue pixels. The 8 rows starting 8 below the baseline, and the 8
// columns from 12 to 5 left of the point, must hold none.
TEST_F(PaintFrontTest, TextLandsRightOfItsPointAndOnItsBaseline)
{
    QPixmap pixmap = templateOf(Qt::white);
    const IDINFO info = sampleResident();
    paintFront(pixmap, info, photoPath);
    const QImage face = pixmap.toImage();
    const QColor blue(57, 182, 232);
    for (const FaceText& item : frontTexts(1070, 680, info)) {
        if (item.colour != blue || item.text.size() != 1)
            continue;
        SCOPED_TRACE(item.text.toUtf8().constData());
        // A 25 pt glyph stands on its baseline to the right of its point;
        // a Chinese glyph's box reaches a few pixels below the baseline.
        EXPECT_GT(pixelsNear(face, QRect(item.at.x(), item.at.y() - 34, 36, 34), blue), 20);
        EXPECT_EQ(pixelsNear(face, QRect(item.at.x(), item.at.y() + 8, 36, 8), blue), 0);
        EXPECT_EQ(pixelsNear(face, QRect(item.at.x() - 12, item.at.y() - 34, 8, 34), blue), 0);
    }
}

TEST(CardFaceBack, NullTemplatePaintsNothing)
{
    // A default pixmap is null, and paintBack must leave it null.
    QPixmap pixmap;
    paintBack(pixmap, sampleResident());
    EXPECT_TRUE(pixmap.isNull());
}

}  // namespace
