// The card faces' font families resolve to installed fonts with Chinese
// glyphs, so the faces never show empty boxes.
#include "cardfonts.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRawFont>

namespace {

const char* const kFamilies[] = {"SimHei", "SimSun", "Tahoma"};

QImage render(const QFont& font, const QString& text)
{
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(4, 48), text);
    return image;
}

TEST(CardFaceFonts, EachFamilyHasTheGlyphsOfTheLabels)
{
    installCardFaceFonts();
    const uint name[] = {0x59D3, 0x540D};  // 姓名
    for (const char* family : kFamilies) {
        SCOPED_TRACE(family);
        const QFont font(QString::fromLatin1(family), 27);
        const QFontMetrics metrics(font);
        for (uint c : name)
            EXPECT_TRUE(metrics.inFontUcs4(c)) << std::hex << c;
        for (char digit = '0'; digit <= '9'; ++digit)
            EXPECT_TRUE(metrics.inFontUcs4(uint(digit))) << digit;
    }
    // The Chinese families draw their glyphs from the substituted font itself.
    for (const char* family : {"SimHei", "SimSun"}) {
        const QRawFont raw = QRawFont::fromFont(QFont(QString::fromLatin1(family), 27));
        ASSERT_TRUE(raw.isValid()) << family;
        EXPECT_TRUE(raw.supportsCharacter(0x59D3u)) << family << " " << qPrintable(raw.familyName());
        EXPECT_TRUE(raw.supportsCharacter(0x540Du)) << family << " " << qPrintable(raw.familyName());
    }
}

TEST(CardFaceFonts, ChineseTextDrawsDistinctGlyphsNotBoxes)
{
    installCardFaceFonts();
    for (const char* family : kFamilies) {
        SCOPED_TRACE(family);
        const QFont font(QString::fromLatin1(family), 25);
        const QImage surname = render(font, QString::fromUtf8("姓"));
        const QImage given = render(font, QString::fromUtf8("名"));
        const QImage blank = render(font, QString());
        EXPECT_NE(surname, blank);
        // Missing glyphs would all draw the same box.
        EXPECT_NE(surname, given);
    }
}

}  // namespace
