// Card faces: the identity record and photo painted onto the front and back
// templates. The layout is computed here as data; the painters only draw it.
#include "corvancard.h"
#include "idcardlayout.h"
#include "safefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace idcardface {

// The decoder writes the photo to this file; paintFront reads it back, makes its background
// transparent, rewrites it in place and then draws it.
const char kPhotoPath[] = "/tmp/idCard.bmp";

namespace {

const char kFrontTemplate[] = "front.jpg";
const char kFrontResult[] = "frontNew.jpg";
const char kBackTemplate[] = "back.jpg";
const char kBackResult[] = "backNew.jpg";
const char kResultFormat[] = "JPEG";
// savePhoto rewrites the processed photo in this format, whatever format it was read in.
const char kPhotoFormat[] = "BMP";
// The faces leave the process's 8-bit text codec set to this.
const char kLocalCodec[] = "GB2312";

// Labels on the front face are blue; every value, and everything on the back face, is black.
const QColor kLabelBlue(57, 182, 232);
const QColor kValueBlack(0, 0, 0);

// Fonts of the front face (constructed with weight 0) and the back face.
constexpr double kNoSpacing = -1.0;
// Fields are family, point size, absolute letter spacing and weight. Only kAddressFont uses
// kNoSpacing, so paintTexts leaves its spacing at the font default, while 0.0 explicitly sets the
// spacing to zero.
constexpr FaceFont kLabelFont{"SimHei", 25, 10.0, 0};
constexpr FaceFont kNumberLabelFont{"SimHei", 27, 0.0, 0};
constexpr FaceFont kNameFont{"SimHei", 31, 0.0, 0};
constexpr FaceFont kValueFont{"SimHei", 27, 0.0, 0};
constexpr FaceFont kBirthFont{"Tahoma", 27, 0.0, 0};
constexpr FaceFont kAddressFont{"SimHei", 27, kNoSpacing, 0};
constexpr FaceFont kNumberFont{"SimHei", 37, 4.0, 0};
// On Qt's 0-99 scale, 75 is bold and 50 is normal; the front fonts pass 0, the lightest weight.
constexpr FaceFont kCountryFont{"SimSun", 55, 4.0, 75};
constexpr FaceFont kTitleFont{"SimSun", 68, 32.0, 75};
constexpr FaceFont kBackLabelFont{"SimHei", 24, 0.0, 75};
constexpr FaceFont kAuthorityFont{"SimHei", 26, 2.0, 50};
constexpr FaceFont kValidityFont{"SimHei", 26, 1.0, 5};

// Front face: column ratios of the width, row ratios of the height, and the
// pixel offsets added to the rows after truncation.
constexpr double kColumnLabel1 = 0.07943925233644861;
// scaled multiplies each column ratio by the template width and truncates the result: on a
// 1000-pixel-wide template, this column lands at x = 130.
constexpr double kColumnLabel2 = 0.1308411214953271;
constexpr double kColumnLabel3 = 0.2990654205607477;
constexpr double kColumnNationLabel2 = 0.35747663551401876;
constexpr double kColumnMonthLabel = 0.3936915887850468;
constexpr double kColumnDayLabel = 0.4906542056074767;
constexpr double kColumnValue = 0.20093457943925233;
constexpr double kColumnNation = 0.39719626168224303;
constexpr double kColumnBirthMonth = 0.34112149532710284;
constexpr double kColumnBirthDay = 0.4392523364485982;
constexpr double kColumnNumber = 0.35630841121495327;
constexpr double kColumnPhoto = 0.6285046728971962;
// Row ratios apply to the height, and the offsets below are added afterwards: on a 1000-pixel-high
// template the name baseline is at 128 + 48 = 176.
constexpr double kRowName = 0.12851110703139343;
constexpr double kRowSex = 0.25702221406278686;
constexpr double kRowBirth = 0.38186157517899766;
constexpr double kRowAddress = 0.5195520469983478;
constexpr double kRowNumber = 0.7986047365522306;
constexpr double kRowPhoto = 0.14686983660730676;
constexpr int kOffsetName = 48;
constexpr int kOffsetSex = 48;
constexpr int kOffsetBirthLabel = 45;
constexpr int kOffsetBirthValue = 48;
// The three address lines share the kRowAddress row and sit 60 pixels apart through these offsets
// alone.
constexpr int kOffsetAddressLine[3] = {39, 99, 159};
constexpr int kOffsetNumber = 60;

// Back face.
constexpr double kColumnCountry = 0.33411214953271035;
constexpr double kColumnTitle = 0.308411214953271;
constexpr double kColumnBackLabel = 0.2313084112149533;
constexpr double kColumnBackValue = 0.4088785046728972;
constexpr double kRowCountry = 0.10280888562511474;
constexpr double kRowTitle = 0.27905268955388285;
constexpr double kRowAuthority = 0.7068110886726638;
constexpr double kRowValidity = 0.8353221957040573;
constexpr int kOffsetCountry = 64;
constexpr int kOffsetTitle = 78;
// The authority row and the validity row both take this offset.
constexpr int kOffsetBackRow = 40;

// wrapAddress puts this many code points on each of the first two lines.
constexpr int kAddressLineLength = 11;

// size × ratio, truncated toward zero.
int scaled(int size, double ratio)
{
    // For positive sizes the fraction is dropped: a height of 700 with kRowBirth gives 267.3, so
    // 267.
    return static_cast<int>(size * ratio);
}

// A text field of the record; stops at its end even without a NUL.
template <std::size_t N>
QString field(const char (&text)[N])
{
    // strnlen stops at N, so a field filled up to its last byte still yields at most N bytes of
    // text and is never read beyond its end.
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, N)));
}

void useLocalCodec()
{
    // When the codec is not found, the locale codec stays as it was.
    if (QTextCodec* codec = QTextCodec::codecForName(kLocalCodec))
        QTextCodec::setCodecForLocale(codec);
}

void paintTexts(QPainter& painter, const std::vector<FaceText>& texts)
{
    for (const FaceText& item : texts) {
        // The arguments are family, point size, weight and italic (off), so FaceFont::weight
        // reaches the font unchanged.
        QFont font(QString::fromLatin1(item.font.family), item.font.pointSize, item.font.weight, false);
        // Only a negative spacing (kNoSpacing) keeps the font's own spacing.
        if (item.font.letterSpacing >= 0)
            font.setLetterSpacing(QFont::AbsoluteSpacing, item.font.letterSpacing);
        painter.setFont(font);
        painter.setPen(item.colour);
        // at is a baseline start, so the y values computed in frontTexts and backTexts are
        // baselines, not top edges.
        painter.drawText(item.at, item.text);
    }
}

// Writes the photo as drawn back to its file, never through a planted link.
void savePhoto(const QImage& photo, const QString& path)
{
    // When no descriptor can be created, the file stays as the decoder wrote it.
    const int fd = createFileSafely(QFile::encodeName(path).constData());
    if (fd < 0)
        return;
    QFile file;
    // AutoCloseHandle makes file close fd; if open fails, the descriptor was never handed over and
    // is closed here.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    // A failed encode closes the file and removes it rather than leave a partly written image
    // behind.
    if (!photo.save(&file, kPhotoFormat)) {
        file.close();
        unlink(QFile::encodeName(path).constData());
    }
}

}  // namespace

BirthParts splitBirth(const QString& birth)
{
    // A '0' at index 4 is dropped: "19900105" gives month "1" from mid(5, 1), while "19901205"
    // gives "12" from mid(4, 2). A text shorter than the index gives an empty part.
    BirthParts parts;
    parts.year = birth.left(4);
    if (birth.size() >= 5 && birth.at(4) == QLatin1Char('0'))
        parts.month = birth.mid(5, 1);
    else
        parts.month = birth.mid(4, 2);
    // The same rule applies to the day: "05" becomes "5" and "15" stays "15".
    if (birth.size() >= 7 && birth.at(6) == QLatin1Char('0'))
        parts.day = birth.mid(7, 1);
    else
        parts.day = birth.mid(6, 2);
    return parts;
}

std::array<QString, 3> wrapAddress(const QString& address)
{
    // toUcs4 joins surrogate pairs, so the 11-character limit counts characters rather than UTF-16
    // units.
    const QVector<uint> chars = address.toUcs4();
    std::array<QString, 3> lines;
    const int total = chars.size();
    // With 25 characters, first is 11, second is min(14, 11) = 11 and the third line takes 3; with
    // 5 characters the lines get 5, 0 and 0.
    const int first = std::min(total, kAddressLineLength);
    const int second = std::min(total - first, kAddressLineLength);
    lines[0] = QString::fromUcs4(chars.constData(), first);
    lines[1] = QString::fromUcs4(chars.constData() + first, second);
    lines[2] = QString::fromUcs4(chars.constData() + first + second, total - first - second);
    return lines;
}

QString validityText(const QString& from, const QString& to)
{
    auto dotted = [](const QString& date) {
        static const int kDateLength = 8;
        // The size test seeds the flag, so only exactly eight ASCII digits are dotted; "长期" or a
        // seven-digit text comes back unchanged.
        bool digits = date.size() == kDateLength;
        for (QChar c : date)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            return date;
        return date.left(4) + QLatin1Char('.') + date.mid(4, 2) + QLatin1Char('.') + date.mid(6, 2);
    };
    return dotted(from) + QLatin1Char('-') + dotted(to);
}

// The layout depends only on w, h and info. Labels come first, then values, and paintTexts draws
// in vector order.
std::vector<FaceText> frontTexts(int w, int h, const IDINFO& info)
{
    const int x1 = scaled(w, kColumnLabel1);
    const int x2 = scaled(w, kColumnLabel2);
    const int x3 = scaled(w, kColumnLabel3);
    const int xv = scaled(w, kColumnValue);
    const int y1 = scaled(h, kRowName) + kOffsetName;
    const int y2 = scaled(h, kRowSex) + kOffsetSex;
    // Birth labels and birth values share kRowBirth but take offsets of 45 and 48, which puts the
    // digits 3 pixels below 年, 月 and 日.
    const int y3 = scaled(h, kRowBirth) + kOffsetBirthLabel;
    const int yb = scaled(h, kRowBirth) + kOffsetBirthValue;
    const int y4 = scaled(h, kRowAddress) + kOffsetAddressLine[0];
    const int y5 = scaled(h, kRowNumber) + kOffsetNumber;

    auto label = [&](const char* text, int x, int y) {
        return FaceText{QString::fromUtf8(text), kLabelFont, kLabelBlue, QPoint(x, y)};
    };
    std::vector<FaceText> texts = {
        label("姓", x1, y1),
        label("名", x2, y1),
        label("性", x1, y2),
        label("别", x2, y2),
        label("民", x3, y2),
        label("族", scaled(w, kColumnNationLabel2), y2),
        label("出", x1, y3),
        label("生", x2, y3),
        label("年", x3, y3),
        label("月", scaled(w, kColumnMonthLabel), y3),
        label("日", scaled(w, kColumnDayLabel), y3),
        label("住", x1, y4),
        label("址", x2, y4),
        {QString::fromUtf8("公民身份号码"), kNumberLabelFont, kLabelBlue, QPoint(x1, y5)},
        {field(info.name), kNameFont, kValueBlack, QPoint(xv, y1)},
        {field(info.sex), kValueFont, kValueBlack, QPoint(xv, y2)},
        {field(info.nation), kValueFont, kValueBlack, QPoint(scaled(w, kColumnNation), y2)},
    };
    // The split runs on the converted QString, so the indices count characters, not bytes.
    const BirthParts birth = splitBirth(field(info.birth));
    texts.push_back({birth.year, kBirthFont, kValueBlack, QPoint(xv, yb)});
    texts.push_back({birth.month, kBirthFont, kValueBlack, QPoint(scaled(w, kColumnBirthMonth), yb)});
    texts.push_back({birth.day, kBirthFont, kValueBlack, QPoint(scaled(w, kColumnBirthDay), yb)});

    const std::array<QString, 3> lines = wrapAddress(field(info.address));
    for (int i = 0; i < 3; ++i) {
        // The first address line is added even when empty; later lines are added only when they
        // hold text.
        if (i > 0 && lines[i].isEmpty())
            continue;
        texts.push_back({lines[i], kAddressFont, kValueBlack,
                         QPoint(xv, scaled(h, kRowAddress) + kOffsetAddressLine[i])});
    }
    texts.push_back({field(info.number), kNumberFont, kValueBlack, QPoint(scaled(w, kColumnNumber), y5)});
    return texts;
}

QPoint photoPosition(int w, int h)
{
    // This point is the image's top-left corner, unlike the text positions, which are baselines.
    return QPoint(scaled(w, kColumnPhoto), scaled(h, kRowPhoto));
}

std::vector<FaceText> backTexts(int w, int h, const IDINFO& info)
{
    const int xb = scaled(w, kColumnBackLabel);
    const int xt = scaled(w, kColumnBackValue);
    const int ya = scaled(h, kRowAuthority) + kOffsetBackRow;
    const int yv = scaled(h, kRowValidity) + kOffsetBackRow;
    // Only the authority and validity texts come from the record; the country name, title and
    // labels are fixed.
    return {
        {QString::fromUtf8("中华人民共和国"), kCountryFont, kValueBlack,
         QPoint(scaled(w, kColumnCountry), scaled(h, kRowCountry) + kOffsetCountry)},
        {QString::fromUtf8("居民身份证"), kTitleFont, kValueBlack,
         QPoint(scaled(w, kColumnTitle), scaled(h, kRowTitle) + kOffsetTitle)},
        {QString::fromUtf8("签发机关"), kBackLabelFont, kValueBlack, QPoint(xb, ya)},
        {QString::fromUtf8("有效期限"), kBackLabelFont, kValueBlack, QPoint(xb, yv)},
        {field(info.authority), kAuthorityFont, kValueBlack, QPoint(xt, ya)},
        {validityText(field(info.validFrom), field(info.validTo)), kValidityFont, kValueBlack, QPoint(xt, yv)},
    };
}

QImage cardFacePhoto(const QImage& decoded)
{
    if (decoded.isNull())
        return QImage();
    // A fixed four-byte layout lets the loop address channels by byte index, whatever format the
    // reader decoded.
    QImage photo = decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied, Qt::NoFormatConversion);
    // Bytes R, G, B, A. A background pixel becomes all zeros, the one valid
    // fully transparent premultiplied pixel (colour never exceeds alpha).
    for (int y = 0; y < photo.height(); ++y) {
        uchar* pixel = photo.scanLine(y);
        for (int x = 0; x < photo.width(); ++x, pixel += 4) {
            // The test is strictly greater than kNearWhite: a pixel of 241, 241, 241 is cleared,
            // while 240 on any one channel keeps it.
            if (pixel[0] > kNearWhite && pixel[1] > kNearWhite && pixel[2] > kNearWhite)
                std::memset(pixel, 0, 4);
        }
    }
    // Any decoded size is forced to kPhotoWidth × kPhotoHeight, which stretches a photo of another
    // aspect ratio.
    return photo.scaled(kPhotoWidth, kPhotoHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage loadPhoto(const QString& path)
{
    QImageReader reader(path);
    // The size comes from the reader before read() decodes any pixels, so an oversized file is
    // refused early; a size the reader cannot tell is invalid and is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPhotoSide || size.height() > kMaxPhotoSide)
        return QImage();
    return reader.read();
}

void paintFront(QPixmap& pixmap, const IDINFO& info, const QString& photoPath)
{
    // The codec is switched on every call, even when the template did not load.
    useLocalCodec();
    // The photo is processed and written back before the pixmap is checked, so kPhotoPath is
    // rewritten even when there is no face to paint.
    const QImage photo = cardFacePhoto(loadPhoto(photoPath));
    if (!photo.isNull())
        savePhoto(photo, photoPath);
    if (pixmap.isNull())
        return;
    QPainter painter(&pixmap);
    paintTexts(painter, frontTexts(pixmap.width(), pixmap.height(), info));
    // The photo is drawn last, over any text in its area.
    if (!photo.isNull())
        painter.drawImage(photoPosition(pixmap.width(), pixmap.height()), photo);
}

void paintBack(QPixmap& pixmap, const IDINFO& info)
{
    useLocalCodec();
    if (pixmap.isNull())
        return;
    QPainter painter(&pixmap);
    paintTexts(painter, backTexts(pixmap.width(), pixmap.height(), info));
}

QString templateDirectory()
{
    // Without an application object, the program directory comes from the /proc/self/exe link,
    // which is a Linux path.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

}  // namespace idcardface

namespace {

// Loads the template, paints it, and saves it over the result file; a
// template that cannot be loaded leaves an empty result file.
template <typename Paint>
void composeFace(const QString& templatePath, const QString& resultPath, Paint paint)
{
    // A failed load leaves pixmap null; both painters then return without drawing, and the save
    // below writes no image.
    QPixmap pixmap;
    pixmap.load(templatePath);
    paint(pixmap);
    QFile result(resultPath);
    // Truncate empties an earlier result before the new image is written.
    if (!result.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // A quality of -1 asks Qt for its default JPEG quality.
    pixmap.save(&result, idcardface::kResultFormat, -1);
}

QString templateFile(const char* name)
{
    // The templates and results are looked up beside the running program, not in the working
    // directory.
    return idcardface::templateDirectory() + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

void corvanCard::IDCardPicFront(IDINFO* info)
{
    // Reads front.jpg from the program directory and writes frontNew.jpg beside it.
    addMaskByPath(templateFile(idcardface::kFrontTemplate), templateFile(idcardface::kFrontResult), info);
}

void corvanCard::IDCardPicBack(IDINFO* info)
{
    addMaskByPathBack(templateFile(idcardface::kBackTemplate), templateFile(idcardface::kBackResult), info);
}

void corvanCard::addMaskByPath(const QString& templatePath, const QString& resultPath, IDINFO* info)
{
    // A null record leaves any earlier result file untouched, since composeFace is never called.
    if (!info)
        return;
    composeFace(templatePath, resultPath, [&](QPixmap& pixmap) { addMask(pixmap, info); });
}

void corvanCard::addMaskByPathBack(const QString& templatePath, const QString& resultPath, IDINFO* info)
{
    if (!info)
        return;
    composeFace(templatePath, resultPath, [&](QPixmap& pixmap) { addMaskBack(pixmap, info); });
}

void corvanCard::addMask(QPixmap& pixmap, IDINFO* info)
{
    // The photo path is fixed here; paintFront takes it as a parameter so it can be pointed
    // elsewhere.
    if (info)
        idcardface::paintFront(pixmap, *info, QString::fromLatin1(idcardface::kPhotoPath));
}

void corvanCard::addMaskBack(QPixmap& pixmap, IDINFO* info)
{
    if (info)
        idcardface::paintBack(pixmap, *info);
}
