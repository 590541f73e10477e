// Identity-document access: the identity module's card search, selection,
// block reads and UID read, and the whole read sequence that ends in Analysis.
#include "corvancard.h"
#include "hexutil.h"
#include "readerframe.h"

#include <cstdio>
#include <cstring>

using namespace readerframe;

namespace {

constexpr uint8_t kCmdIdSearch = 0xB0;
constexpr uint8_t kCmdIdSelect = 0xB1;
constexpr uint8_t kCmdIdRead = 0xB4;
constexpr uint8_t kCmdIdReadWithFingerprint = 0xB5;
constexpr uint8_t kCmdIdUid = 0x12;
// The selection fails only on this status; any other counts as selected.
constexpr uint8_t kSelectRefused = 0x01;

// The block of the read with fingerprint starts with two bytes of its own.
constexpr int kFingerprintBlockPrefix = 2;
constexpr int kTextRecordSize = 256;
constexpr int kPhotoRecordSize = sizeof(IDINFO::photo);
constexpr int kFingerprintOffset = kFingerprintBlockPrefix + kTextRecordSize + kPhotoRecordSize;  // 1282
constexpr int kFingerprintSize = sizeof(IDINFO::fingerprint);
// A fingerprint is there when the answer reaches this far and the record
// starts with "C".
constexpr unsigned kFingerprintMinAnswer = 1383;
constexpr unsigned char kFingerprintMark = 'C';
static_assert(kFingerprintOffset + kFingerprintSize <= kLongBufferSize, "block holds the fingerprint");

// The UID answer ends with two bytes that are not part of the UID.
constexpr unsigned kUidTrailer = 2;
constexpr unsigned kMaxUidBytes = (corvanCard::kIdTextSize - 1) / 2;

enum ReadMode { kModeTextAndPhoto = 0, kModeWithFingerprint = 1 };

// One short exchange of a parameterless command: the answer's status byte,
// or -15 when a transfer fails (a report that never came is no answer).
int shortStatus(corvanCard& card, uint8_t code)
{
    CommandFrame frame(code);
    frame.finish();
    unsigned char answer[kReportBufferSize] = {};
    if (card.HidD_SetFeature(card.handle, frame.data(), kReportBufferSize) <= 0
        || card.HidD_GetFeature(card.handle, answer, kReportBufferSize) <= 0)
        return CORVAN_ERR_TRANSFER;
    return shortAnswerStatus(answer);
}

// Sends a parameterless command and receives its long answer into out
// (kLongBufferSize bytes): the byte count or a negative code.
int longExchange(corvanCard& card, uint8_t code, unsigned char* out)
{
    if (!card.handle)
        return CORVAN_ERR_NOT_OPEN;
    CommandFrame frame(code);
    const int length = frame.finish();
    int rc = card.SetUsbMsg(card.handle, frame.data(), length);
    if (rc < 0)
        return rc;
    unsigned int received = 0;
    rc = card.GetUsbMsg(card.handle, out, &received, kLongBufferSize);
    if (rc < 0)
        return rc;
    return static_cast<int>(received);
}

void stepFailure(char* errText, const char* format, long result)
{
    std::snprintf(errText, corvanCard::kIdTextSize, format, result);
}

}  // namespace

int corvanCard::PICC_Reader_ID_Request()
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    const int status = shortStatus(*this, kCmdIdSearch);
    if (status < 0)
        return status;
    return status == kStatusOk ? CORVAN_OK : kIdStepFailed;
}

int corvanCard::PICC_Reader_ID_Select()
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    const int status = shortStatus(*this, kCmdIdSelect);
    if (status < 0)
        return status;
    return status == kSelectRefused ? kIdStepFailed : CORVAN_OK;
}

int corvanCard::PICC_Reader_ID_Read(unsigned char* block)
{
    return longExchange(*this, kCmdIdRead, block);
}

int corvanCard::PICC_Reader_ID_Read2(unsigned char* block)
{
    return longExchange(*this, kCmdIdReadWithFingerprint, block);
}

int corvanCard::corvan_USB_ReadIDCardUid(char* uidText)
{
    unsigned char answer[kLongBufferSize] = {};
    const int received = longExchange(*this, kCmdIdUid, answer);
    if (received < 0)
        return received;
    // Too short to hold the trailer, or a UID longer than the text holds.
    const unsigned n = static_cast<unsigned>(received);
    if (n < kUidTrailer || n - kUidTrailer > kMaxUidBytes)
        return CORVAN_ERR_TRANSFER;
    util_char2Hex(reinterpret_cast<const char*>(answer), static_cast<int>(n - kUidTrailer), uidText);
    return CORVAN_OK;
}

int corvanCard::corvan_USB_ReadIDCard(int mode, char* photoPath, IDINFO* info, char* errText)
{
    if (!handle)
        return CORVAN_ERR_NOT_OPEN;
    int rc = PICC_Reader_ID_Request();
    if (rc != 0) {
        stepFailure(errText, "身份证寻卡失败，返回值 t_nRe = %ld", rc);
        return kIdReadFailed;
    }
    rc = PICC_Reader_ID_Select();
    if (rc != 0) {
        stepFailure(errText, "身份证选卡失败，返回值 t_nRe = %ld", rc);
        return kIdReadFailed;
    }
    // A short answer leaves the rest of the block zero: empty fields.
    unsigned char block[kLongBufferSize] = {};
    const int received = mode == kModeWithFingerprint ? PICC_Reader_ID_Read2(block)
                                                       : PICC_Reader_ID_Read(block);
    if (received < 0) {
        stepFailure(errText, "身份证读卡失败，返回值 t_nRe = %ld", received);
        return kIdReadFailed;
    }
    std::puts("开始解析身份证数据");

    if (mode == kModeTextAndPhoto) {
        rc = Analysis(photoPath, info, block);
        std::memcpy(info->photo, block + kTextRecordSize, kPhotoRecordSize);
    } else if (mode == kModeWithFingerprint) {
        const unsigned char* record = block + kFingerprintBlockPrefix;
        rc = Analysis(photoPath, info, record);
        std::memcpy(info->photo, record + kTextRecordSize, kPhotoRecordSize);
        if (static_cast<unsigned>(received) >= kFingerprintMinAnswer
            && block[kFingerprintOffset] == kFingerprintMark)
            std::memcpy(info->fingerprint, block + kFingerprintOffset, kFingerprintSize);
    }
    if (rc != CORVAN_OK) {
        stepFailure(errText, kIdPhotoFileFailedText, rc);
        return kIdReadFailed;
    }
    return CORVAN_OK;
}
