// The USB link: opening and closing the reader, the two report transfers,
// the chunked sender and the receivers of long answers.
#include "corvancard.h"
#include "readerframe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <unistd.h>

using namespace readerframe;

namespace {

constexpr uint16_t kVendorId = 0x072F;
constexpr uint16_t kProductId = 0x90D5;
constexpr int kInterface = 0;
constexpr unsigned kTimeoutMs = 1000;

// HID class requests carried by control transfers.
constexpr uint8_t kSetReportType = 0x21;  // host to device, class, interface
constexpr uint8_t kSetReport = 0x09;
constexpr uint16_t kSetReportValue = 0x0000;
constexpr uint8_t kGetReportType = 0xA1;  // device to host, class, interface
constexpr uint8_t kGetReport = 0x01;
constexpr uint16_t kGetReportValue = 0x3000;  // the reader wants 0x3000, not 0x0300

void sleepMicroseconds(unsigned microseconds)
{
    usleep(microseconds);
}

// Where the package puts the rule that lets the service's group open the
// reader; the build passes the installed names.
#ifndef SIGNPAD_UDEV_RULE_PATH
#define SIGNPAD_UDEV_RULE_PATH "/lib/udev/rules.d/60-signpadlib.rules"
#endif
#ifndef SIGNPAD_SERVICE_GROUP
#define SIGNPAD_SERVICE_GROUP "signpadlib"
#endif

// Whether a reader is plugged in whose device node this process may not open.
// libusb's open by identifiers answers null for "no reader" and for "not
// allowed" alike; the failed open() usually leaves EACCES behind, and the
// kernel's own list of devices tells the rest without another libusb call.
bool readerNodeDenied()
{
    if (errno == EACCES || errno == EPERM)
        return true;
    DIR* dir = opendir("/sys/bus/usb/devices");
    if (!dir)
        return false;
    auto readNumber = [](const std::string& path, int base) {
        FILE* file = fopen(path.c_str(), "r");
        if (!file)
            return -1L;
        char text[16] = {};
        const bool ok = fgets(text, sizeof text, file) != nullptr;
        fclose(file);
        return ok ? strtol(text, nullptr, base) : -1L;
    };
    bool denied = false;
    while (const dirent* entry = readdir(dir)) {
        const std::string device = std::string("/sys/bus/usb/devices/") + entry->d_name + "/";
        if (readNumber(device + "idVendor", 16) != kVendorId
            || readNumber(device + "idProduct", 16) != kProductId)
            continue;
        char node[64];
        snprintf(node, sizeof node, "/dev/bus/usb/%03ld/%03ld", readNumber(device + "busnum", 10),
                 readNumber(device + "devnum", 10));
        if (access(node, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            denied = true;
            break;
        }
    }
    closedir(dir);
    return denied;
}

// The open's error lines: the system error line as always, with an errno that
// says what happened instead of whatever an earlier call left there, and for
// a refused open the words that tell the administrator what to do.
void reportOpenFailure(bool denied)
{
    errno = denied ? EACCES : ENODEV;
    perror("libusb_open_device_with_pid_vid");
    if (!denied)
        return;
    fprintf(stderr,
            "The card reader (USB %04x:%04x) is plugged in, but this process has no "
            "permission to open it. The udev rule " SIGNPAD_UDEV_RULE_PATH
            " gives the group \"" SIGNPAD_SERVICE_GROUP "\" read and write access: "
            "install it, run the service as a member of that group, then unplug the "
            "reader and plug it in again.\n",
            kVendorId, kProductId);
}

unsigned long long monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000u + static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
}

}  // namespace

corvanCard::PauseFunction corvanCard::busyPause = sleepMicroseconds;
corvanCard::ClockFunction corvanCard::busyClock = monotonicMilliseconds;

corvanCard::~corvanCard()
{
    if (handle)
        corvan_USB_Close();
}

int corvanCard::corvan_USB_Open(const char* /*port*/)
{
    int rc = libusb_init(&context);
    if (rc < 0) {
        perror("libusb_init");
        context = nullptr;
        return rc;
    }
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0)
        printf("libusb_get_device_list %d\n", 418);

    errno = 0;
    handle = libusb_open_device_with_vid_pid(context, kVendorId, kProductId);
    if (!handle) {
        reportOpenFailure(readerNodeDenied());
        if (count >= 0)
            libusb_free_device_list(devices, 1);
        libusb_exit(context);
        context = nullptr;
        return CORVAN_ERR_NOT_FOUND;
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);

    if (libusb_kernel_driver_active(handle, kInterface) == 1)
        libusb_detach_kernel_driver(handle, kInterface);

    rc = libusb_claim_interface(handle, kInterface);
    if (rc < 0) {
        perror("libusb_claim_interface");
        libusb_close(handle);
        handle = nullptr;
        libusb_exit(context);
        context = nullptr;
        return rc;
    }
    return CORVAN_OK;
}

int corvanCard::corvan_USB_Close()
{
    // Release what the open took, so opening again does not pile up contexts.
    if (handle) {
        libusb_release_interface(handle, kInterface);
        libusb_close(handle);
    }
    handle = nullptr;
    if (context) {
        libusb_exit(context);
        context = nullptr;
    }
    return CORVAN_OK;
}

int corvanCard::HidD_SetFeature(libusb_device_handle* dev, unsigned char* data, int /*length*/)
{
    return libusb_control_transfer(dev, kSetReportType, kSetReport, kSetReportValue, 0, data,
                                   kReportSize, kTimeoutMs);
}

int corvanCard::HidD_GetFeature(libusb_device_handle* /*dev*/, unsigned char* data, int /*length*/)
{
    unsigned char report[kReportSize] = {};
    const int rc = libusb_control_transfer(handle, kGetReportType, kGetReport, kGetReportValue, 0,
                                           report, kReportSize, kTimeoutMs);
    std::memcpy(data, report, kReportSize);
    return rc;
}

int corvanCard::readReport(unsigned char* report)
{
    // A report that did not arrive is not an all-zero answer.
    return HidD_GetFeature(handle, report, kReportBufferSize) > 0 ? CORVAN_OK : CORVAN_ERR_TRANSFER;
}

int corvanCard::sendMessage(libusb_device_handle* dev, unsigned char* message, int length)
{
    unsigned char report[kReportBufferSize] = {};
    auto sent = [&]() { return HidD_SetFeature(dev, report, kReportBufferSize) > 0; };

    if (length <= kReportSize) {
        if (length > 0)
            std::memcpy(report, message, length);
        return sent() ? CORVAN_OK : CORVAN_ERR_TRANSFER;
    }
    message[0] = kFlagMore;
    std::memcpy(report, message, kReportSize);
    if (!sent())
        return CORVAN_ERR_TRANSFER;
    int offset = kReportSize;
    while (length - offset > kContinuationDataSize) {
        report[0] = kFlagMore;
        std::memcpy(report + 1, message + offset, kContinuationDataSize);
        if (!sent())
            return CORVAN_ERR_TRANSFER;
        offset += kContinuationDataSize;
    }
    // The last report keeps, after its data, what the previous one held there.
    report[0] = kFlagLast;
    std::memcpy(report + 1, message + offset, length - offset);
    return sent() ? CORVAN_OK : CORVAN_ERR_TRANSFER;
}

int corvanCard::SetUsbMsg(libusb_device_handle* dev, unsigned char* message, int length)
{
    return sendMessage(dev, message, length);
}

int corvanCard::HDRead_Write_new(libusb_device_handle* dev, unsigned char* message, int length)
{
    return sendMessage(dev, message, length);
}

int corvanCard::firstAnswerReport(unsigned char* report, BusyWait wait)
{
    if (readReport(report) != CORVAN_OK)
        return CORVAN_ERR_TRANSFER;
    // The reader answers 0x16 while it is still working; a reader that never
    // stops being busy must not hold the service forever.
    if (wait == BusyWait::Paused) {
        for (int busy = 1; report[2] == kStatusBusy; ++busy) {
            if (busy >= kMaxBusyAnswers)
                return CORVAN_ERR_LONG_STATUS;
            busyPause(kBusyPauseMicroseconds);
            if (readReport(report) != CORVAN_OK)
                return CORVAN_ERR_TRANSFER;
        }
    } else if (wait == BusyWait::Immediate && report[2] == kStatusBusy) {
        // Asked again at once, each read taking up to a transfer's time-out,
        // for as long as kBusyLimitMilliseconds.
        const unsigned long long start = busyClock();
        while (report[2] == kStatusBusy) {
            if (busyClock() - start >= kBusyLimitMilliseconds)
                return CORVAN_ERR_LONG_STATUS;
            if (readReport(report) != CORVAN_OK)
                return CORVAN_ERR_TRANSFER;
        }
    }
    return CORVAN_OK;
}

int corvanCard::readLongAnswerReports(const unsigned char* first, const LongAnswerRules& rules,
                                      unsigned char* out, unsigned capacity, unsigned* length)
{
    const ReportReader next = [this](unsigned char* report) { return readReport(report) == CORVAN_OK; };
    return readLongAnswer(first, rules, next, out, capacity, length) == 0 ? CORVAN_OK
                                                                          : CORVAN_ERR_TRANSFER;
}

int corvanCard::GetUsbMsg(libusb_device_handle* /*dev*/, unsigned char* out, unsigned int* outLength,
                          unsigned int capacity)
{
    unsigned char report[kReportBufferSize] = {};
    const int rc = firstAnswerReport(report, BusyWait::Paused);
    if (rc != CORVAN_OK)
        return rc;
    if (report[2] != kStatusOk)
        return CORVAN_ERR_LONG_STATUS;
    return readLongAnswerReports(report, LongAnswerRules{}, out, capacity, outLength);
}
