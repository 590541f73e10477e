// libFuzzer target: requests through the command processor with the
// simulated reader open. Every command name of the dispatcher's own table
// is reachable, with any keys and any JSON value types, several requests
// per input so that sequences (open, power-on, close ...) are tried too.
#include "corvancard.h"
#include "fuzzinput.h"
#include "simreader.h"
#include "textmessageprocessor.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iterator>
#include <cstdlib>

namespace {

constexpr int kMaxRequests = 4;
constexpr int kMaxKeys = 8;
constexpr int kMaxDepth = 2;

// Keys the handlers read. A family that reads a new key adds it here; the
// raw-key form below reaches the others.
const char* const kKeys[] = {
    "_act", "_tflag", "type", "slotNo", "apdu", "data", "block", "blockNo", "key", "keyType",
    "sector", "value", "pin", "address", "addr", "len", "length", "afi", "dsfid", "uid",
    "mode", "track", "timeout", "x", "y", "width", "height",
};

QStringList gNames;

void failCheck(const char* what)
{
    std::fprintf(stderr, "request_fuzz: %s\n", what);
    std::abort();
}

QString hexText(const std::string& bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex().toUpper());
}

QJsonValue value(FuzzInput& in, int depth)
{
    switch (in.below(9)) {
    case 0: return hexText(in.bytes(in.byte()));               // card data as pages send it
    case 1: return QString::fromUtf8(QByteArray::fromStdString(in.bytes(in.below(32))));
    case 2: return QString::number(int(in.byte()) - 16);        // small numbers as text
    case 3: return int(in.byte() << 8 | in.byte()) - 0x8000;
    case 4: return double(int(in.byte())) / 7.0;
    case 5: return bool(in.byte() & 1);
    case 6: return QJsonValue::Null;
    case 7: {
        QJsonArray a;
        if (depth < kMaxDepth)
            for (unsigned i = in.below(4); i > 0; --i)
                a.append(value(in, depth + 1));
        return a;
    }
    default: {
        QJsonObject o;
        if (depth < kMaxDepth)
            for (unsigned i = in.below(4); i > 0; --i)
                o.insert(QString::fromLatin1(kKeys[in.below(std::size(kKeys))]), value(in, depth + 1));
        return o;
    }
    }
}

QString request(FuzzInput& in)
{
    const std::uint8_t mode = in.byte();
    // One in eight: text as it comes, for the parser and the quote rule.
    if (mode % 8 == 0)
        return QString::fromUtf8(QByteArray::fromStdString(in.bytes(in.byte())));
    QJsonObject obj;
    obj.insert(QStringLiteral("_act"), gNames.at(int(in.below(unsigned(gNames.size())))));
    for (unsigned i = in.below(kMaxKeys); i > 0; --i) {
        const bool rawKey = in.below(8) == 0;
        const QString key = rawKey ? QString::fromUtf8(QByteArray::fromStdString(in.bytes(in.below(12))))
                                   : QString::fromLatin1(kKeys[in.below(std::size(kKeys))]);
        obj.insert(key, value(in, 0));
    }
    QString text = QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    // Pages may write their JSON with single quotes.
    if (mode & 0x10)
        text.replace(QLatin1Char('"'), QLatin1Char('\''));
    return text;
}

// The handlers' log lines ("pClient", ...) are not under test; writing one
// per request would slow the run several times over.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    static QApplication app(*argc, *argv);
    gNames = CTextMessageProcessor::commandNames();
    corvanCard::busyPause = [](unsigned) {};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sim::reset();
    {
        CTextMessageProcessor processor;
        processor.Process(nullptr, QStringLiteral("{\"_act\":\"open\"}"));
        if (!processor.isPortOpen())
            failCheck("the simulated reader did not open");
        FuzzInput in(data, size);
        for (int i = 0; i < kMaxRequests && !in.empty(); ++i)
            processor.Process(nullptr, request(in));
    }
    // The processor is gone: so must be every handle and context it made.
    if (sim::openHandleCount() != 0 || sim::liveContextCount() != 0)
        failCheck("reader handle or context left open");
    if (!sim::misuse().empty())
        failCheck(sim::misuse().front().c_str());
    return 0;
}
