// The card faces as data: what is drawn where, computed from the template's
// size and the record alone, so the composer only paints and tests can check.
#pragma once

#include "idinfo.h"

#include <QColor>
#include <QPoint>
#include <QString>

#include <array>
#include <vector>

class QImage;
class QPixmap;

namespace idcardface {

// Where the front face's photo comes from and goes back to.
extern const char kPhotoPath[];

// The photo as drawn: scaled to this size, whatever the decoded size.
constexpr int kPhotoWidth = 307;
constexpr int kPhotoHeight = 378;
// A photo pixel whose red, green and blue are all above this is background.
constexpr int kNearWhite = 240;
// A photo file larger than this is not one the card could have given.
constexpr int kMaxPhotoSide = 2048;

// A font as the faces use it. Families are the card's own ("SimHei",
// "SimSun", "Tahoma"); installCardFaceFonts maps them to installed fonts.
struct FaceFont {
    const char* family;
    int pointSize;
    double letterSpacing;  // absolute, in pixels; < 0 leaves the default
    int weight;            // Qt weight 0-99
};

// One text of a face: drawn with its baseline starting at `at`.
struct FaceText {
    QString text;
    FaceFont font;
    QColor colour;
    QPoint at;
};

// The front face's texts in drawing order, for a template of w × h pixels.
std::vector<FaceText> frontTexts(int w, int h, const IDINFO& info);
// The top-left corner of the photo on the front face.
QPoint photoPosition(int w, int h);
// The back face's texts in drawing order.
std::vector<FaceText> backTexts(int w, int h, const IDINFO& info);

// "19900105" → year "1990", month "1", day "5": a leading zero of month and
// day is dropped.
struct BirthParts {
    QString year, month, day;
};
BirthParts splitBirth(const QString& birth);

// The address over up to three lines of 11, 11 and the rest characters;
// lines not needed are empty. Characters are whole code points, so a
// character outside the basic plane is never cut in half.
std::array<QString, 3> wrapAddress(const QString& address);

// "20150301", "20350301" → "2015.03.01-2035.03.01". A side that is not an
// eight-digit date ("长期") is shown as it stands.
QString validityText(const QString& from, const QString& to);

// The decoded photo made ready for the front face: near-white pixels fully
// transparent, scaled to kPhotoWidth × kPhotoHeight without smoothing.
// A null image stays null.
QImage cardFacePhoto(const QImage& decoded);

// Loads a photo file of bounded size; a null image when there is none.
QImage loadPhoto(const QString& path);

// The painters behind corvanCard::addMask and addMaskBack, with the photo's
// file as a parameter: it is read, processed, written back and drawn.
void paintFront(QPixmap& pixmap, const IDINFO& info, const QString& photoPath);
void paintBack(QPixmap& pixmap, const IDINFO& info);

// The directory of the running program, where the templates live.
QString templateDirectory();

}  // namespace idcardface
