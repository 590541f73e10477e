// Time of drawing the card faces of one resident card: template load,
// painting (and the photo's transparency and scaling on the front), JPEG save.
//
//   QT_QPA_PLATFORM=offscreen bench_faces [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include "cardfonts.h"
#include "idcardlayout.h"
#include "libwlt.h"

namespace {

// Builds one fixed record. memset zeroes the whole struct first, so every field not set by strcpy
// stays an empty, terminated string, and each run paints the same texts.
IDINFO sampleRecord()
{
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.name, "林晓岚");
    std::strcpy(info.sex, "女");
    std::strcpy(info.nation, "汉");
    std::strcpy(info.birth, "19920715");
    std::strcpy(info.address, "浙江省杭州市西湖区文三路一百九十九号云栖花园七幢二单元一零三室");
    std::strcpy(info.number, "33010619920715002X");
    std::strcpy(info.authority, "杭州市公安局西湖分局");
    std::strcpy(info.validFrom, "20180302");
    std::strcpy(info.validTo, "20380302");
    return info;
}

// Reads the portrait record named by PORTRAIT_WLT and decodes it with libwlt into a BMP, trimmed
// to the length the decoder reports. An unopenable file, or a decoder result other than 1, gives
// an empty array, which FrontFace turns into a skip.
QByteArray decodedPortrait()
{
    QFile file(QStringLiteral(PORTRAIT_WLT));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray record = file.readAll();
    // Sized to kBmpSize before the call, because Unpack_Data writes into this buffer and reports
    // the used length separately through length.
    std::vector<unsigned char> bmp(libwlt::kBmpSize);
    int length = 0;
    libwlt decoder;
    if (decoder.Unpack_Data(reinterpret_cast<const unsigned char*>(record.constData()), record.size(), bmp.data(),
                            &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bmp.data()), length);
}

// Saves as JPEG with quality -1, Qt's default, into a truncated file. If the file cannot be opened
// for writing, nothing is saved and the function returns quietly.
void saveJpeg(const QPixmap& pixmap, const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        pixmap.save(&file, "JPEG", -1);
}

// Each iteration writes the decoded photo to the BMP path that paintFront reads, loads the front
// template, paints and saves. The photo write sits inside the loop, so it counts toward every
// iteration's time.
void FrontFace(benchmark::State& state)
{
    // QTemporaryDir removes the directory and its files when the function returns, the skip path
    // included.
    QTemporaryDir dir;
    const QString photoPath = dir.filePath(QStringLiteral("idCard.bmp"));
    const QString result = dir.filePath(QStringLiteral("frontNew.jpg"));
    const QByteArray photo = decodedPortrait();
    const IDINFO info = sampleRecord();
    if (photo.isEmpty()) {
        state.SkipWithError("portrait record does not decode");
        return;
    }
    for (auto _ : state) {
        QFile out(photoPath);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(photo);
        out.close();
        // Loaded afresh each iteration because painting draws onto the pixmap; one reused pixmap
        // would be painted over an already painted face.
        QPixmap pixmap(QStringLiteral(TEMPLATE_DIR "/front.jpg"));
        idcardface::paintFront(pixmap, info, photoPath);
        saveJpeg(pixmap, result);
    }
}
BENCHMARK(FrontFace)->Unit(benchmark::kMillisecond);

// Like FrontFace but for the back, which takes no photo, so nothing is written before painting.
void BackFace(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("backNew.jpg"));
    const IDINFO info = sampleRecord();
    for (auto _ : state) {
        QPixmap pixmap(QStringLiteral(TEMPLATE_DIR "/back.jpg"));
        idcardface::paintBack(pixmap, info);
        saveJpeg(pixmap, result);
    }
}
BENCHMARK(BackFace)->Unit(benchmark::kMillisecond);

// The two steps around the painting, to show where a face's time goes.
void TemplateLoad(benchmark::State& state)
{
    // Only the template's load and decode is timed; DoNotOptimize keeps the otherwise unused
    // pixmap from being dropped.
    for (auto _ : state) {
        QPixmap pixmap(QStringLiteral(TEMPLATE_DIR "/back.jpg"));
        benchmark::DoNotOptimize(pixmap);
    }
}
BENCHMARK(TemplateLoad)->Unit(benchmark::kMillisecond);

void FaceJpegSave(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("backNew.jpg"));
    // Loaded once, outside the loop, so only the JPEG encode and file write of an unpainted back
    // are timed.
    const QPixmap pixmap(QStringLiteral(TEMPLATE_DIR "/back.jpg"));
    for (auto _ : state)
        saveJpeg(pixmap, result);
}
BENCHMARK(FaceJpegSave)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen is chosen only when the caller set no platform, and it has to be in the
    // environment before QGuiApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Installed after the application object exists and before any benchmark runs, so every
    // painted face uses these fonts.
    installCardFaceFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
