#pragma once

#include <libusb.h>

#include "idinfo.h"
#include "readerframe.h"

class QPixmap;
class QString;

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
