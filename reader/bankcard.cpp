// Bank card number: selects a UnionPay application of a contactless card, or
// failing that of the contact card, and takes the number from tag 57 (Track 2).
#include "bankcardtext.h"
#include "corvancard.h"

#include <algorithm>
#include <cstring>

namespace {

// The payment directory: SELECT by name 1PAY.SYS.DDF01.
constexpr char kSelectPaymentDirectory[] = "00a404000e315041592e5359532e4444463031";
// READ RECORD, record 1 of short file 1, any length.
constexpr char kReadFirstRecord[] = "00b2010c00";
constexpr char kSelectDebit[] = "00a4040008a000000333010101";
constexpr char kSelectCredit[] = "00a4040008a000000333010102";

constexpr char kTrack2Tag[] = "57";
constexpr char kStatusOk[] = "9000";
constexpr int kContactSlot = 1;
// Every answer text is read into a cleared buffer of this size.
constexpr int kAnswerTextSize = 1024;
constexpr int kActivationTextSize = 256;
constexpr unsigned char kTypeA = 'A';
constexpr int kNotHexDigit = 1000;

// Copies the value of the first "57" in text: its two hex digits after the
// tag give the byte count, the value's hex text follows. The copy stops at
// the end of the text and at the end of out; a length that is not hex fails.
int copyTrack2(const char* text, char* out, int capacity)
{
    const int position = strstrTemp(text, kTrack2Tag);
    if (position == 0)
        return corvanCard::kBankCardFailed;
    const std::size_t tag = static_cast<std::size_t>(position - 1);
    const std::size_t textLength = std::strlen(text);
    const std::size_t lengthAt = tag + std::strlen(kTrack2Tag);
    if (lengthAt + 2 > textLength)
        return corvanCard::kBankCardFailed;
    const int high = chartoint2(text[lengthAt]);
    const int low = chartoint2(text[lengthAt + 1]);
    if (high == kNotHexDigit || low == kNotHexDigit)
        return corvanCard::kBankCardFailed;
    const std::size_t valueAt = lengthAt + 2;
    std::size_t count = 2 * static_cast<std::size_t>(high * 16 + low);
    count = std::min(count, textLength - valueAt);
    if (capacity < 1)
        return corvanCard::kBankCardFailed;
    count = std::min(count, static_cast<std::size_t>(capacity - 1));
    std::memcpy(out, text + valueAt, count);
    out[count] = '\0';
    return CORVAN_OK;
}

// One run of the script over one interface: the payment directory, then the
// first application's record and, when it holds no tag 57, the second's.
class BankScript
{
public:
    BankScript(corvanCard& card, bool contactless) : card_(card), contactless_(contactless) {}

    int run(const char* firstApplication, const char* secondApplication, char* out, int capacity)
    {
        // The directory's answers are not examined.
        if (!send(kSelectPaymentDirectory) || !send(kReadFirstRecord) || !send(firstApplication)
            || !send(kReadFirstRecord))
            return corvanCard::kBankCardFailed;
        if (strstrTemp(answer_, kTrack2Tag) == 0) {
            if (!send(secondApplication) || !send(kReadFirstRecord))
                return corvanCard::kBankCardFailed;
            if (strstrTemp(answer_, kStatusOk) == 0)
                return corvanCard::kBankCardFailed;
        }
        return copyTrack2(answer_, out, capacity);
    }

private:
    bool send(const char* apdu)
    {
        std::memset(answer_, 0, sizeof answer_);
        const int rc = contactless_ ? card_.corvan_USB_APDUType(apdu, answer_, sizeof answer_)
                                    : card_.corvan_USB_APDU(kContactSlot, apdu, answer_, sizeof answer_);
        return rc == CORVAN_OK;
    }

    corvanCard& card_;
    const bool contactless_;
    char answer_[kAnswerTextSize] = {};
};

}  // namespace

int strstrTemp(const char* text, const char* pattern)
{
    if (!text || !pattern || !*text || !*pattern)
        return 0;
    const std::size_t patternLength = std::strlen(pattern);
    for (std::size_t i = 0; text[i]; ++i) {
        if (std::strncmp(text + i, pattern, patternLength) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

int chartoint2(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return kNotHexDigit;
}

int corvanCard::corvan_USB_GetBankCardNo(char* cardNumber, int capacity)
{
    // The search steps' results do not matter: the activation tells.
    char uid[kActivationTextSize] = {};
    char ats[kActivationTextSize] = {};
    corvan_USB_SetTypeA();
    corvan_USB_ICRequest();
    corvan_USB_ICAnticoll(uid, sizeof uid);
    corvan_USB_ICSelect(kTypeA);
    if (corvan_USB_PowerOnTypeA(ats, sizeof ats) == CORVAN_OK) {
        // Contactless: the credit application first.
        BankScript script(*this, true);
        return script.run(kSelectCredit, kSelectDebit, cardNumber, capacity);
    }
    char atr[kActivationTextSize] = {};
    if (corvan_USB_ColdPowerOn(kContactSlot, atr, sizeof atr) != CORVAN_OK)
        return kBankCardFailed;
    // Contact: the debit application first.
    BankScript script(*this, false);
    return script.run(kSelectDebit, kSelectCredit, cardNumber, capacity);
}
