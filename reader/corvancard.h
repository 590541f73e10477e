#pragma once

#include <libusb.h>

#include "idinfo.h"
#include "sscardinfo.h"
#include "readerframe.h"

class QPixmap;
class QString;

#include <cstddef>

// Result codes of the reader operations (0 is success).
enum CorvanResult {
    CORVAN_OK = 0,
    CORVAN_ERR_NOT_FOUND = -1,      // open: no reader; contact power-off: odd answer
    CORVAN_ERR_POWER_ON = -4,       // contact power-on: status not 0
    CORVAN_ERR_NOT_OPEN = -12,      // no device handle
    CORVAN_ERR_ARGUMENT = -14,      // argument refused before any transfer
    CORVAN_ERR_TRANSFER = -15,      // transfer failed, or answer not of the expected form
    CORVAN_ERR_LONG_STATUS = -20,   // long answer with a failure status, or busy for too long
    CORVAN_ERR_SHORT_STATUS = -21,  // short answer with a failure status
    CORVAN_ERR_VERSION = -100,      // version answer not of the expected form
};

// Mifare Classic block and the value-block layout: value, its complement,
// value (least significant byte first), then block, ~block, block, ~block.
constexpr int kM1BlockSize = 16;
void m1ValueBlock(unsigned long value, unsigned char block, unsigned char* out);
// False when the 16 bytes are not a well-formed value block.
bool m1ReadValueBlock(const unsigned char* block, unsigned long* value);

// Text types of the UTF-16 to UTF-8 converter.
using UTF16 = unsigned short;
using UTF8 = unsigned char;
enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };
// Results of Utf16_To_Utf8.
enum ConversionResult {
    conversionOK = 0,     // the whole source was converted
    sourceExhausted = 1,  // the source ended inside a surrogate pair
    targetExhausted = 2,  // the next character does not fit the target
    sourceIllegal = 3,    // an unpaired surrogate (strict mode)
    nullArgument = 4,     // source or target is null
};

// Room getNation needs: the longest name, or "其他(%d)" with any int.
constexpr std::size_t kNationTextSize = 24;
// Writes the name of a nation code (1..56) or "其他(code)" into out, which
// holds kNationTextSize bytes; returns 0.
int getNation(int code, char* out);

// Maps a slot value (1, 0x11-0x14, 0x21-0x24) to the reader's slot code; 0 otherwise.
int getSlot(int slot);

// The reader driver: one USB reader spoken to with 32-byte HID feature reports.
class corvanCard
{
public:
    // How long the driver waits between two "busy" answers, and how many
    // busy answers it accepts before giving up on the reader.
    static constexpr unsigned kBusyPauseMicroseconds = 1000000;
    static constexpr int kMaxBusyAnswers = 30;
    // Tests replace the pause so a busy reader does not cost real seconds.
    using PauseFunction = void (*)(unsigned microseconds);
    static PauseFunction busyPause;
    // The contactless receiver asks again at once while the reader is busy,
    // and gives up after this long; tests replace the clock (milliseconds).
    static constexpr unsigned long long kBusyLimitMilliseconds = 30000;
    using ClockFunction = unsigned long long (*)();
    static ClockFunction busyClock;

    corvanCard() = default;
    ~corvanCard();
    corvanCard(const corvanCard&) = delete;
    corvanCard& operator=(const corvanCard&) = delete;

    // USB link.
    int corvan_USB_Open(const char* port);
    int corvan_USB_Close();
    int HidD_SetFeature(libusb_device_handle* dev, unsigned char* data, int length);
    int HidD_GetFeature(libusb_device_handle* dev, unsigned char* data, int length);
    int SetUsbMsg(libusb_device_handle* dev, unsigned char* message, int length);
    int HDRead_Write_new(libusb_device_handle* dev, unsigned char* message, int length);
    // Receives a long answer into out, which holds capacity bytes.
    int GetUsbMsg(libusb_device_handle* dev, unsigned char* out, unsigned int* outLength,
                  unsigned int capacity);

    // Reader control. out holds capacity bytes; the text is NUL-terminated.
    int corvan_USB_Beep();
    int corvan_USB_Version(unsigned char* out, int capacity);

    // Contact CPU cards. The hex-text outputs hold capacity characters and
    // are NUL-terminated.
    int corvan_USB_PowerOn(int slot, char* atr, int capacity);
    int corvan_USB_ColdPowerOn(int slot, char* atr, int capacity);
    int corvan_USB_HotPowerOn(int slot, char* atr, int capacity);
    int corvan_USB_PowerOff(int slot);
    int corvan_USB_APDU(int slot, const char* apdu, char* response, int capacity);

    // Contactless CPU cards and RF field (contactless.cpp). The hex-text
    // outputs hold capacity characters and are NUL-terminated.
    int corvan_USB_SetTypeA();
    int corvan_USB_ICRequest();
    int corvan_USB_ICAnticoll(char* uid, int capacity);
    int corvan_USB_ICSelect(unsigned char type);
    int corvan_USB_PowerOnTypeA(char* ats, int capacity);
    int corvan_USB_SwitchRF(int on);
    int corvan_USB_APDUType(const char* apdu, char* response, int capacity);
    // The contactless receiver: the answer after bytes 5 and 6, its length
    // field counting those two (so two bytes past the card's response come
    // along), into out, which holds capacity bytes.
    int HDRead_PICCReader(libusb_device_handle* dev, unsigned char* out, unsigned int* length,
                          unsigned int capacity);
    // Waiting-time requests granted for one contactless APDU before giving up.
    static constexpr int kMaxWaitingTimeRequests = 64;

    // Mifare Classic cards (mifare.cpp). Key and block texts are hex; only
    // their first 12 and 32 characters count, missing bytes are zero. The
    // block read's text holds capacity characters and is NUL-terminated.
    int corvan_USB_M1VerifyPass(unsigned char keyType, unsigned char sector, const char* key);
    int corvan_USB_M1Read(unsigned char block, char* out, int capacity);
    int corvan_USB_M1Write(unsigned char block, const char* data);
    int corvan_USB_M1Initval(unsigned char block, unsigned long value);
    int corvan_USB_M1Increment(unsigned char block, unsigned long value);
    int corvan_USB_M1Decrement(unsigned char block, unsigned long value);
    int corvan_USB_M1Readval(unsigned char block, unsigned long* value);

    // ISO 15693 cards (iso15693.cpp). Outputs are the answer data as hex
    // text in capacity characters, NUL-terminated.
    int corvan_USB_15693_Find(char* out, int capacity);
    int corvan_USB_15693_Info(char* out, int capacity);
    int corvan_USB_15693_Read(unsigned char block, char* out, int capacity);
    int corvan_USB_15693_Write(unsigned char block, const char* data);
    int corvan_USB_15693_WriteAFI(unsigned char afi, char* out, int capacity);
    int corvan_USB_15693_LockAFI(char* out, int capacity);
    int corvan_USB_15693_WriteDSFID(unsigned char dsfid, char* out, int capacity);
    int corvan_USB_15693_LockDSFID(char* out, int capacity);
    int corvan_USB_5693_LockDataBlock(unsigned char block, char* out, int capacity);

    // 4442 and 4428 memory cards (memorycard.cpp). The hex-text outputs hold
    // capacity characters and are NUL-terminated; data and PIN texts are
    // NUL-terminated hex.
    int corvan_USB_4442_PowerOn(char* out, int capacity);
    int corvan_USB_4442_PowerOff();
    int corvan_USB_4442_Read(int offset, int size, char* out, int capacity);
    int corvan_USB_442_Write(int offset, int size, const char* data);
    int corvan_USB_4442_Verify(const char* pin);
    int corvan_USB_4442_Change(const char* pin);
    int corvan_USB_4442_ReadProtect(int first, int count, char* out, int capacity);
    int corvan_USB_4442_WriteProtect(int offset, int size, const char* data);
    int corvan_USB_4442_ReadCount(int* count);
    int corvan_USB_4428_PowerOn(char* out, int capacity);
    int corvan_USB_4428_PowerOff();
    int corvan_USB_4428_Read(int offset, int size, char* out, int capacity);
    int corvan_USB_4428_Write(int offset, int size, const char* data);
    int corvan_USB_4428_Verify(const char* pin);
    int corvan_USB_4428_Change(const char* pin);
    int corvan_USB_4428_ReadProtect(int first, int count, char* out, int capacity);
    int corvan_USB_4428_WriteProtect(int offset, int size, const char* data);
    int corvan_USB_4428_ReadCount(int* count);
    struct MemoryCard;  // command codes and sizes of one card type

private:
    int memoryPowerOn(const MemoryCard& card, char* out, int capacity);
    int memoryPowerOff(const MemoryCard& card);
    int memoryRead(const MemoryCard& card, int offset, int size, char* out, int capacity);
    int memoryWrite(const MemoryCard& card, int offset, int size, const char* data);
    int memoryPin(const MemoryCard& card, unsigned char code, const char* pin);
    int memoryReadProtect(const MemoryCard& card, int first, int count, char* out, int capacity);
    int memoryWriteProtect(const MemoryCard& card, int offset, int size, const char* data);
    int memoryReadCount(const MemoryCard& card, int* count);
    // exchangeShort with the usual verdict of the short answer.
    int shortCommand(unsigned char* frame, unsigned char* answer);

public:
    // Magnetic-stripe reader (magstripe.cpp).
    // The largest swipe a reader answer can carry: its length field is 16 bits.
    static constexpr int kMaxSwipeBytes = 0xFFFF;
    // A short command: code and n parameters out, one report back; up to
    // capacity data bytes (from byte 5) go to out. The data count, or < 0.
    int PICC_Reader_SetMsg(unsigned char code, const unsigned char* params, int n,
                           unsigned char* out, int capacity);
    // settings: track selection, output form, line break (3 bytes).
    int corvan_USB_SetMagType(int outType, const unsigned char* settings);
    // The four settings bytes into settings, which holds capacity bytes.
    int corvan_USB_ReadMagType(unsigned char* settings, int capacity);
    // Waits up to timeoutSeconds for a swipe; its data as NUL-terminated hex
    // text into hexOut, which holds capacity characters.
    int corvan_USB_MagInfo(unsigned char timeoutSeconds, int track, char* hexOut, int capacity);
    // Start a swipe and poll for it; data holds capacity bytes.
    int Rcard1(unsigned char timeoutSeconds, int track, unsigned int* count, unsigned char* data,
               unsigned int capacity);
    int ICC_PassCheck1(unsigned int* count, unsigned char* data, unsigned int capacity);
    int ICC_GetTimeOut(unsigned char code);

private:
    // The data of a swipe answer whose first report is first (status 0).
    int swipeData(const unsigned char* first, unsigned int* count, unsigned char* data,
                  unsigned int capacity);

public:

    // Identity documents: access (idcard.cpp) and record decoding (idrecord.cpp).
    // The identity module's own failure codes: a step failed (-2), and the
    // read sequence failed at a step (-23, with the step's text).
    static constexpr int kIdStepFailed = -2;
    static constexpr int kIdReadFailed = -23;
    // The identity block: a text record of this size, then the photo record.
    static constexpr int kIdTextRecordSize = 256;
    static constexpr int kIdPhotoRecordSize = sizeof(IDINFO::photo);
    // The fingerprint record starts with this byte when the card has one.
    static constexpr unsigned char kIdFingerprintMark = 'C';
    // Modes of corvan_USB_ReadIDCard.
    enum IdReadMode { kIdReadTextAndPhoto = 0, kIdReadWithFingerprint = 1 };
    // The texts the identity operations take: paths, failure text, UID hex.
    static constexpr int kIdTextSize = 256;
    // The failure text when a photo file cannot be created safely (filled
    // with -15): the read fails rather than write through a planted link.
    static constexpr char kIdPhotoFileFailedText[] = "身份证照片文件创建失败，返回值 t_nRe = %ld";
    // Search and selection: 0, -2, or -15 when a transfer fails.
    int PICC_Reader_ID_Request();
    int PICC_Reader_ID_Select();
    // The block reads; block holds readerframe::kLongBufferSize bytes. The
    // received byte count, or a negative code (an answer longer than the
    // block fails with -15 and is not copied).
    int PICC_Reader_ID_Read(unsigned char* block);
    int PICC_Reader_ID_Read2(unsigned char* block);
    // Writes the UID (at most 127 bytes) as hex text into the zeroed
    // kIdTextSize-byte uidText; 0 or a negative code.
    int corvan_USB_ReadIDCardUid(char* uidText);
    // Search, select, read (mode 0 text and photo, 1 with fingerprint) and
    // decode into info, the photo into photoPath. errText holds kIdTextSize
    // bytes. 0, -12, or -23 with the failing step's text.
    int corvan_USB_ReadIDCard(int mode, char* photoPath, IDINFO* info, char* errText);
    // Decodes the 256-byte text record at raw and the photo record after it
    // into photoPath. 0, also when the photo does not decode; -15 when the
    // photo file cannot be created safely.
    int Analysis(const char* photoPath, IDINFO* info, const unsigned char* raw);
    // Converts the zero-ended UTF-16 text at source into UTF-8 at target,
    // writing at most limit bytes and no terminator; a ConversionResult.
    int Utf16_To_Utf8(const UTF16* source, UTF8* target, std::size_t limit, ConversionFlags flags);
    // iconv from fromCode to toCode: converts inLength bytes into out, which
    // is zeroed first (outLength bytes); 0, or -1 when iconv refuses.
    int code_convert(const char* fromCode, const char* toCode, const char* in, std::size_t inLength,
                     char* out, std::size_t outLength);
    int u2gTemp(const char* in, std::size_t inLength, char* out, std::size_t outLength);  // UTF-8 to GB2312
    int g2uTemp(const char* in, std::size_t inLength, char* out, std::size_t outLength);  // GB2312 to UTF-8

    // Card faces (idcardface.cpp): the record drawn onto the templates
    // front.jpg and back.jpg beside the program, saved as frontNew.jpg and
    // backNew.jpg there. The front takes its photo from /tmp/idCard.bmp and
    // leaves the photo as drawn (307 × 378, background transparent) there.
    void IDCardPicFront(IDINFO* info);
    void IDCardPicBack(IDINFO* info);
    void addMaskByPath(const QString& templatePath, const QString& resultPath, IDINFO* info);
    void addMaskByPathBack(const QString& templatePath, const QString& resultPath, IDINFO* info);
    void addMask(QPixmap& pixmap, IDINFO* info);
    void addMaskBack(QPixmap& pixmap, IDINFO* info);

    // Bank card number (bankcard.cpp) and social-security card (sscard.cpp).
    // Any failure of the bank-card read: power-on, an APDU, no tag 57, no "9000".
    static constexpr int kBankCardFailed = -200;
    // Tries the contactless card, then the contact card in slot value 1, and
    // writes the hex text of the Track 2 data (tag 57) into cardNumber, which
    // holds capacity bytes: cut to fit and NUL-terminated. 0 or -200.
    int corvan_USB_GetBankCardNo(char* cardNumber, int capacity);
    // The social-security read: no card found (-100), and the size of its
    // error text.
    static constexpr int kSsCardNotFound = -100;
    static constexpr int kSsTextSize = 256;
    // Reads the card (contact slot value 1, else contactless) with the SAM in
    // samSlot into card; errText holds kSsTextSize bytes and gets the failing
    // step's text. 0, -12, -100, a negative status word, or the failing APDU's code.
    int corvan_USB_ReadSSCard(int samSlot, SSCard_IDINFO* card, char* errText);
    // The Type A activation: the answer-to-select as hex text into atr (capacity
    // bytes, NUL-terminated) and 0 into *atrLength; 0, or -1 when a step fails.
    int typeAPowerON(char* atr, int* atrLength, int capacity);

    bool isOpen() const { return handle != nullptr; }

    libusb_device_handle* handle = nullptr;
    libusb_context* context = nullptr;

private:
    int sendMessage(libusb_device_handle* dev, unsigned char* message, int length);
    int readReport(unsigned char* report);
    // How the first report of a long answer is awaited while the reader is
    // busy: not at all, in paused steps, or asked again at once.
    enum class BusyWait { None, Paused, Immediate };
    // Reads the first report of an answer, waiting out the busy ones: 0,
    // -15 (no report) or -20 (busy for too long). The status is left to the caller.
    int firstAnswerReport(unsigned char* report, BusyWait wait);
    // The rest of a long answer after its first report (readerframe's one reader).
    int readLongAnswerReports(const unsigned char* first, const readerframe::LongAnswerRules& rules,
                              unsigned char* out, unsigned capacity, unsigned* length);
    int exchangeShort(unsigned char* frame, unsigned char* answer);
    // Sends a frame (finishing it) and gives the usual verdict of its short answer.
    int shortCommand(readerframe::CommandFrame& frame, unsigned char* answer);
    // A command without parameters whose short answer's data come back as hex text.
    int shortAnswerText(unsigned char code, char* out, int capacity);
    int readM1Block(unsigned char block, unsigned char* out, int statusFailure);
    int writeM1Block(unsigned char block, const unsigned char* data);
    int iso15693Command(readerframe::CommandFrame& frame, char* out, int capacity, int dataOffset,
                        bool formByte1Only);
    int changeM1Value(unsigned char code, unsigned char block, unsigned long value, int statusFailure);
    int resetCard(unsigned char code, int slot, char* atr, int capacity);
};
