// Handlers of the magnetic-stripe commands: store and show the head's output
// settings, and wait for a swipe.
#include "textmessageprocessor.h"

#include <QString>

#include <vector>

namespace {

// If settings byte 0 equals this value, the text says active output. Any other value says passive
// output.
constexpr unsigned char kOutputActive = 0xA5;
constexpr int kSettingsBufferSize = 8;

// Texts of the settings bytes 1 and 2; other values add nothing.
struct SettingText {
    int value;
    const char* text;
};
// The text for a byte is looked up by value and appended with its leading ';'. For example,
// settings {0xA5, 2, 0, 1} give "主动输出;磁道2;全部输出;换行输出", because byte 3 is non-zero.
const SettingText kTrackTexts[] = {{1, ";磁道1"}, {2, ";磁道2"}, {3, ";磁道3"}, {4, ";磁道2/3"}};
const SettingText kFormTexts[] = {{0, ";全部输出"}, {1, ";出去起始接收符输出"}, {2, ";只输出数据"}};

template <size_t N>
QString settingText(const SettingText (&table)[N], int value)
{
    // This is a linear search that returns the first entry whose value matches. A value with no
    // entry gives an empty QString, which appends nothing.
    for (const SettingText& entry : table) {
        if (entry.value == value)
            return QString::fromUtf8(entry.text);
    }
    return QString();
}

// The settings as "scardGet" shows them.
QString settingsText(const unsigned char* settings)
{
    QString text = settings[0] == kOutputActive ? QStringLiteral("主动输出") : QStringLiteral("被动输出");
    text += settingText(kTrackTexts, settings[1]);
    text += settingText(kFormTexts, settings[2]);
    text += settings[3] == 0 ? QStringLiteral(";不换行输出") : QStringLiteral(";换行输出");
    return text;
}

unsigned char lowByte(int value)
{
    return static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

void CTextMessageProcessor::handleScardSet(const Request& req)
{
    // decimalKey gives 0 for an absent or non-numeric member, and lowByte keeps its low 8 bits.
    // The driver receives outType on its own and the three other settings in the order mgNum,
    // outInfo, appendEnter.
    const int outType = lowByte(decimalKey(req.keys, "outType"));
    const unsigned char settings[] = {lowByte(decimalKey(req.keys, "mgNum")),
                                      lowByte(decimalKey(req.keys, "outInfo")),
                                      lowByte(decimalKey(req.keys, "appendEnter"))};
    replyOutcome(req, reader.corvan_USB_SetMagType(outType, settings), QStringLiteral("设置磁条卡失败"),
                 QStringLiteral("设置磁条卡成功"));
}

void CTextMessageProcessor::handleScardGet(const Request& req)
{
    unsigned char settings[kSettingsBufferSize] = {};
    const int rc = reader.corvan_USB_ReadMagType(settings, sizeof settings);
    // The text is built only when rc is 0. After a failed read the zero-filled buffer would
    // otherwise read as passive output with no line break.
    replyOutcome(req, rc, QStringLiteral("磁条卡读取设置失败"), QStringLiteral("磁条卡读取设置成功"),
                 rc == 0 ? settingsText(settings) : QString());
}

void CTextMessageProcessor::handleScardRead(const Request& req)
{
    // The timeout is cut to one byte, but the track number goes to the driver as the full decimal
    // value.
    const unsigned char timeout = lowByte(decimalKey(req.keys, "outTime"));
    const int track = decimalKey(req.keys, "mgNum");
    // Room for the largest swipe an answer can carry, as hex text.
    std::vector<char> hex(2 * corvanCard::kMaxSwipeBytes + 1, '\0');
    // The driver gets the buffer's full size, which leaves room for two hex digits per byte plus a
    // NUL.
    const int rc = reader.corvan_USB_MagInfo(timeout, track, hex.data(), static_cast<int>(hex.size()));
    replyOutcome(req, rc, QStringLiteral("磁条卡刷卡失败"), QStringLiteral("磁条卡刷卡成功"),
                 QString::fromLatin1(hex.data()));
}
