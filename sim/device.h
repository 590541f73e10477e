// The USB side of the simulated reader: contexts, device lists, handles,
// interface claim, kernel driver, plug state and the control transfers that
// reach the reader. usbapi.cpp forwards the libusb calls here.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <libusb.h>

#include "reader.h"
#include "simreader.h"

// The opaque libusb types, as the simulator keeps them.
struct libusb_context {
    bool isDefault = false;
};

struct libusb_device {
    int refs = 0;
    std::uint32_t plugGeneration = 0;  // the plug-in it was found in
};

struct libusb_device_handle {
    libusb_context* context = nullptr;
    libusb_device* device = nullptr;    // one reference held while open
    std::uint32_t plugGeneration = 0;
    bool claimed = false;
    bool autoDetach = false;
};

namespace sim {

class Device {
public:
    explicit Device(Reader& reader) : reader_(reader) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    void reset();      // forget every object, fresh device state
    void clearLog();

    // libusb calls.
    int init(libusb_context** context);
    void exit(libusb_context* context);
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list);
    void freeDeviceList(libusb_device** list, int unrefDevices);
    libusb_device* refDevice(libusb_device* device);
    void unrefDevice(libusb_device* device);
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* out);
    int open(libusb_device* device, libusb_device_handle** handle);
    libusb_device_handle* openWithVidPid(libusb_context* context, std::uint16_t vendor,
                                         std::uint16_t product);
    libusb_device* deviceOf(libusb_device_handle* handle);
    void close(libusb_device_handle* handle);
    int kernelDriverActive(libusb_device_handle* handle, int interface);
    int detachKernelDriver(libusb_device_handle* handle, int interface);
    int attachKernelDriver(libusb_device_handle* handle, int interface);
    int setAutoDetach(libusb_device_handle* handle, int enable);
    int claim(libusb_device_handle* handle, int interface);
    int release(libusb_device_handle* handle, int interface);
    int simpleCall(libusb_device_handle* handle, const char* what);  // reset, set config, ...
    int controlTransfer(libusb_device_handle* handle, std::uint8_t requestType,
                        std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        unsigned char* data, std::uint16_t length, unsigned int timeout);

    // Control (see simreader.h).
    void setPresent(bool present);
    bool present() const { return present_; }
    void setClaimRefused(bool refused) { claimRefused_ = refused; }
    void setOpenDenied(bool denied) { openDenied_ = denied; }
    void setKernelDriverActive(bool active) { kernelDriver_ = active; }
    bool kernelDriverActive() const { return kernelDriver_; }
    void failNextInit(int code) { initFailure_ = code; }
    void failNextDeviceList(int code) { listFailure_ = code; }
    void failTransfers(Direction direction, int result, int count);

    std::vector<Transfer> transfers() const { return transfers_.copy(); }
    std::vector<Transfer> refusedTransfers() const { return refused_.copy(); }
    std::vector<std::string> misuse() const { return misuse_.copy(); }
    int openHandles() const { return static_cast<int>(handles_.size()); }
    int liveContexts() const;
    int openLists() const { return static_cast<int>(lists_.size()); }
    int liveDevices() const { return static_cast<int>(devices_.size()); }

private:
    // Checks a handle: 0 when live and plugged in, else the libusb code.
    int check(libusb_device_handle* handle, const char* what);
    bool knownContext(libusb_context* context) const;
    libusb_device* newDevice();
    void dropDevice(libusb_device* device);
    void recordMisuse(std::string text);
    int refuse(Transfer& t, int code);

    Reader& reader_;

    std::set<libusb_context*> contexts_;
    libusb_context* defaultContext_ = nullptr;
    int defaultUsers_ = 0;
    std::set<libusb_device*> devices_;
    std::set<libusb_device**> lists_;
    std::set<libusb_device_handle*> handles_;

    bool present_ = true;
    std::uint32_t plugGeneration_ = 1;
    bool claimRefused_ = false;
    bool openDenied_ = false;
    bool kernelDriver_ = true;
    int initFailure_ = 0;
    int listFailure_ = 0;
    Direction faultDirection_ = Direction::Any;
    int faultResult_ = 0;
    int faultCount_ = 0;

    BoundedLog<Transfer> transfers_;
    BoundedLog<Transfer> refused_;
    BoundedLog<std::string> misuse_;
};

// The one simulator of the process: the reader and its USB side.
struct Simulator {
    Reader reader;
    Device device{reader};
};

Simulator& simulator();

}  // namespace sim
