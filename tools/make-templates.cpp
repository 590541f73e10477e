// make-templates: draws the card-face templates front.jpg and back.jpg, an
// original neutral design (pale card, fine line pattern, photo area), from
// fixed arithmetic only, so the same build always writes the same pictures.
// Usage: make-templates OUTPUT_DIRECTORY
#include "idcardlayout.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

// The card, in pixels: wide enough for the faces' largest text, in the
// proportions of an ID-1 card.
constexpr int kWidth = 1070;
constexpr int kHeight = 680;
constexpr int kJpegQuality = 92;
constexpr double kPi = 3.14159265358979323846;

const QColor kPaperTop(0xF4, 0xF7, 0xF8);
const QColor kPaperBottom(0xE9, 0xF0, 0xF2);
const QColor kLine(0x9C, 0xC4, 0xD4, 46);
const QColor kLineWarm(0xD8, 0xB8, 0x9A, 36);
const QColor kEdge(0xB9, 0xCD, 0xD6);

void paintPaper(QPainter& p)
{
    QLinearGradient paper(0, 0, kWidth * 0.3, kHeight);
    paper.setColorAt(0, kPaperTop);
    paper.setColorAt(1, kPaperBottom);
    p.fillRect(0, 0, kWidth, kHeight, paper);
}

// Bands of interlaced sine waves across the card, a classic security-paper
// texture kept faint so the text stays readable.
void paintWaves(QPainter& p, double phase)
{
    p.setBrush(Qt::NoBrush);
    for (int band = 0; band < 34; ++band) {
        const double baseline = band * (kHeight / 32.0) - 10;
        for (int strand = 0; strand < 2; ++strand) {
            QPainterPath path;
            for (int x = 0; x <= kWidth; x += 4) {
                const double t = x / double(kWidth);
                const double y = baseline
                                 + 7.0 * std::sin(2 * kPi * (5 * t + phase + band * 0.11 + strand * 0.5))
                                 + 3.0 * std::sin(2 * kPi * (13 * t + band * 0.07));
                if (x == 0)
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
            }
            p.setPen(QPen(strand ? kLineWarm : kLine, 1.1));
            p.drawPath(path);
        }
    }
}

// A rosette of overlapping epitrochoids centred at (cx, cy).
void paintRosette(QPainter& p, double cx, double cy, double radius, const QColor& colour)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 1.0));
    for (int ring = 0; ring < 6; ++ring) {
        const double R = radius * (1.0 - ring * 0.12);
        const double r = R / 8.0;
        const double d = R / 4.5;
        QPainterPath path;
        for (int i = 0; i <= 2880; ++i) {
            const double t = i * 2 * kPi / 360.0;
            const double x = cx + (R - r) * std::cos(t) + d * std::cos((R - r) / r * t + ring);
            const double y = cy + (R - r) * std::sin(t) - d * std::sin((R - r) / r * t + ring);
            if (i == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.drawPath(path);
    }
}

void paintEdge(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kEdge, 3));
    p.drawRoundedRect(QRectF(12, 12, kWidth - 24, kHeight - 24), 28, 28);
}

QImage front()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintPaper(p);
    paintWaves(p, 0.0);
    paintRosette(p, kWidth * 0.80, kHeight * 0.46, 250, QColor(0x9C, 0xC4, 0xD4, 40));

    // The photo area: a lighter panel with a thin frame; where the photo's
    // background is made transparent, this panel shows.
    const QRectF photo(idcardface::photoPosition(kWidth, kHeight),
                       QSizeF(idcardface::kPhotoWidth, idcardface::kPhotoHeight));
    QLinearGradient panel(photo.topLeft(), photo.bottomLeft());
    panel.setColorAt(0, QColor(0xF7, 0xFA, 0xFB));
    panel.setColorAt(1, QColor(0xE4, 0xEE, 0xF2));
    p.setPen(Qt::NoPen);
    p.setBrush(panel);
    p.drawRoundedRect(photo.adjusted(-8, -8, 8, 8), 10, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kEdge, 2));
    p.drawRoundedRect(photo.adjusted(-8, -8, 8, 8), 10, 10);

    // A pale band behind the number row.
    QLinearGradient band(0, 0, kWidth, 0);
    band.setColorAt(0, QColor(0xD5, 0xE8, 0xF0, 90));
    band.setColorAt(1, QColor(0xD5, 0xE8, 0xF0, 0));
    p.fillRect(QRectF(24, kHeight * 0.79, kWidth - 48, 84), band);
    paintEdge(p);
    return image;
}

QImage back()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintPaper(p);
    paintWaves(p, 0.25);
    // A round seal-like ornament left of the title, and a softer one behind
    // the lower rows.
    QRadialGradient glow(kWidth * 0.15, kHeight * 0.30, 130);
    glow.setColorAt(0, QColor(0xFF, 0xF4, 0xE6, 150));
    glow.setColorAt(1, QColor(0xFF, 0xF4, 0xE6, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(kWidth * 0.15, kHeight * 0.30), 130, 130);
    paintRosette(p, kWidth * 0.15, kHeight * 0.30, 110, QColor(0xC8, 0x8E, 0x6A, 110));
    paintRosette(p, kWidth * 0.62, kHeight * 0.78, 200, QColor(0x9C, 0xC4, 0xD4, 36));
    paintEdge(p);
    return image;
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "JPEG", kJpegQuality))
        return true;
    std::fprintf(stderr, "make-templates: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs("usage: make-templates OUTPUT_DIRECTORY\n"
                   "  writes front.jpg and back.jpg, the card-face templates\n",
                   argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 1;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists()) {
        std::fprintf(stderr, "make-templates: no directory %s\n", argv[1]);
        return 2;
    }
    return save(front(), dir.filePath(QStringLiteral("front.jpg"))) && save(back(), dir.filePath(QStringLiteral("back.jpg")))
               ? 0
               : 2;
}
