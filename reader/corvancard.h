#pragma once

#include <libusb.h>

#include "idinfo.h"
#include "sscardinfo.h"
#include "readerframe.h"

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

    // Mifare Classic cards (mifare.cpp).

    // ISO 15693 cards (iso15693.cpp).

    // 4442 and 4428 memory cards (memorycard.cpp).

    // Magnetic-stripe reader (magstripe.cpp).

    // Identity documents: access (idcard.cpp) and record decoding (idrecord.cpp).
    // The identity module's own failure codes: a step failed (-2), and the
    // read sequence failed at a step (-23, with the step's text).
    static constexpr int kIdStepFailed = -2;
    static constexpr int kIdReadFailed = -23;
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

    // Card faces (idcardface.cpp).
    void IDCardPicFront(IDINFO* info);
    void IDCardPicBack(IDINFO* info);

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
    int resetCard(unsigned char code, int slot, char* atr, int capacity);
};
