// Host-side time of one "readIDCard" on a simulated reader that answers at
// once: transfers, record and photo decoding, the JPEG, both card faces and
// the reply; and the same work piece by piece, to show where the time goes.
//
//   QT_QPA_PLATFORM=offscreen bench_idcard [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "corvancard.h"
#include "simreader.h"
#include "textmessageprocessor.h"

namespace {

char g_bmpPath[] = "/tmp/idCard.bmp";
char g_jpegPath[] = "/tmp/idCard.jpg";

// The decoder's console lines go to /dev/null while the clock runs.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// The whole command as the service runs it (the reply is built; no socket).
void BM_ReadIDCardCommand(benchmark::State& state) {
    sim::reset();
    CTextMessageProcessor processor;
    processor.Process(nullptr, QStringLiteral("{'_act':'open','_tflag':'b'}"));
    const QString request = QStringLiteral("{'_act':'readIDCard','_tflag':'b'}");
    {
        QuietStdout quiet;
        for (auto _ : state)
            processor.Process(nullptr, request);
    }
    processor.Process(nullptr, QStringLiteral("{'_act':'close','_tflag':'b'}"));
}
BENCHMARK(BM_ReadIDCardCommand)->Unit(benchmark::kMillisecond);

// A reader opened on a fresh simulator, for the pieces.
class OpenReader {
public:
    OpenReader() {
        sim::reset();
        ok = reader.corvan_USB_Open("USB") == 0;
    }
    ~OpenReader() { reader.corvan_USB_Close(); }
    corvanCard reader;
    bool ok = false;
};

// Search, selection, the block read over the long answer, the record
// decoder, the WLT photo decoder and the BMP file.
void BM_ReadSequence(benchmark::State& state) {
    OpenReader r;
    if (!r.ok) {
        state.SkipWithError("reader did not open");
        return;
    }
    IDINFO info;
    char errText[corvanCard::kIdTextSize];
    QuietStdout quiet;
    for (auto _ : state) {
        errText[0] = 0;
        benchmark::DoNotOptimize(r.reader.corvan_USB_ReadIDCard(0, g_bmpPath, &info, errText));
    }
}
BENCHMARK(BM_ReadSequence)->Unit(benchmark::kMillisecond);

// Decoding the text record and the photo alone, from a block in memory.
void BM_Analysis(benchmark::State& state) {
    OpenReader r;
    unsigned char block[4096] = {};
    if (!r.ok || r.reader.PICC_Reader_ID_Request() != 0 || r.reader.PICC_Reader_ID_Select() != 0
        || r.reader.PICC_Reader_ID_Read(block) < 1280) {
        state.SkipWithError("no identity block");
        return;
    }
    IDINFO info;
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.reader.Analysis(g_bmpPath, &info, block));
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond);

// Both card faces of the resident card.
void BM_CardFaces(benchmark::State& state) {
    OpenReader r;
    IDINFO info;
    char errText[corvanCard::kIdTextSize] = {};
    {
        QuietStdout quiet;
        if (!r.ok || r.reader.corvan_USB_ReadIDCard(0, g_bmpPath, &info, errText) != 0) {
            state.SkipWithError("no identity record");
            return;
        }
    }
    for (auto _ : state) {
        r.reader.IDCardPicFront(&info);
        r.reader.IDCardPicBack(&info);
    }
}
BENCHMARK(BM_CardFaces)->Unit(benchmark::kMillisecond);

// The reply: the photo loaded and re-encoded as Base64 JPEG, the members.
void BM_Reply(benchmark::State& state) {
    IDINFO info;
    {
        OpenReader r;
        char errText[corvanCard::kIdTextSize] = {};
        QuietStdout quiet;
        if (!r.ok || r.reader.corvan_USB_ReadIDCard(1, g_bmpPath, &info, errText) != 0) {
            state.SkipWithError("no identity record");
            return;
        }
    }
    // The command's JPEG file, written once the way the command writes it.
    CTextMessageProcessor processor;
    processor.Process(nullptr, QStringLiteral("{'_act':'open','_tflag':'b'}"));
    {
        QuietStdout quiet;
        processor.Process(nullptr, QStringLiteral("{'_act':'readIDCardEX','_tflag':'b'}"));
    }
    for (auto _ : state) {
        const QString reply = processor.CreateCardsonidCard(QStringLiteral("readIDCard"), 0, QStringLiteral("ok"),
                                                            QString(), QString(), info, g_jpegPath);
        benchmark::DoNotOptimize(reply.size());
    }
    processor.Process(nullptr, QStringLiteral("{'_act':'close','_tflag':'b'}"));
}
BENCHMARK(BM_Reply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The card faces paint text, which needs the application object.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(g_bmpPath);
    unlink(g_jpegPath);
    return 0;
}
