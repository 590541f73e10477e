#include "device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Device descriptor values of the simulated reader.
constexpr std::uint8_t kDeviceDescriptorLength = 18;
constexpr std::uint16_t kUsb2 = 0x0200;
constexpr std::uint8_t kMaxPacket0 = 8;
constexpr std::uint16_t kDeviceRelease = 0x0100;
constexpr std::uint16_t kReportLength = kReportSize;

}  // namespace

Device::~Device() { reset(); }

void Device::reset() {
    for (auto* h : handles_) delete h;
    handles_.clear();
    for (auto* l : lists_) delete[] l;
    lists_.clear();
    for (auto* d : devices_) delete d;
    devices_.clear();
    for (auto* c : contexts_) delete c;
    contexts_.clear();
    delete defaultContext_;
    defaultContext_ = nullptr;
    defaultUsers_ = 0;

    present_ = true;
    ++plugGeneration_;  // nothing from before may pass as current
    claimRefused_ = false;
    openDenied_ = false;
    kernelDriver_ = true;
    initFailure_ = 0;
    listFailure_ = 0;
    faultDirection_ = Direction::Any;
    faultResult_ = 0;
    faultCount_ = 0;
    clearLog();
}

void Device::clearLog() {
    transfers_.clear();
    refused_.clear();
    misuse_.clear();
}

void Device::recordMisuse(std::string text) { misuse_.push(std::move(text)); }

bool Device::knownContext(libusb_context* context) const {
    return context ? contexts_.count(context) != 0 : defaultContext_ != nullptr;
}

int Device::liveContexts() const {
    return static_cast<int>(contexts_.size()) + (defaultContext_ ? 1 : 0);
}

// ---- Contexts and device lists -------------------------------------------

int Device::init(libusb_context** context) {
    if (initFailure_ != 0) {
        const int code = initFailure_;
        initFailure_ = 0;
        return code;
    }
    if (!context) {
        if (!defaultContext_) {
            defaultContext_ = new libusb_context;
            defaultContext_->isDefault = true;
        }
        ++defaultUsers_;
        return LIBUSB_SUCCESS;
    }
    *context = new libusb_context;
    contexts_.insert(*context);
    return LIBUSB_SUCCESS;
}

void Device::exit(libusb_context* context) {
    if (!knownContext(context)) {
        recordMisuse("libusb_exit on an unknown context");
        return;
    }
    libusb_context* live = context ? context : defaultContext_;
    for (auto* h : handles_)
        if (h->context == live) recordMisuse("libusb_exit with a handle still open");
    for (auto* h : handles_)
        if (h->context == live) h->context = nullptr;
    if (context) {
        contexts_.erase(context);
        delete context;
    } else if (--defaultUsers_ == 0) {
        delete defaultContext_;
        defaultContext_ = nullptr;
    }
}

libusb_device* Device::newDevice() {
    auto* d = new libusb_device;
    d->refs = 1;
    d->plugGeneration = plugGeneration_;
    devices_.insert(d);
    return d;
}

ssize_t Device::getDeviceList(libusb_context* context, libusb_device*** list) {
    if (!list || !knownContext(context)) {
        recordMisuse("libusb_get_device_list on an unknown context");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (listFailure_ != 0) {
        const int code = listFailure_;
        listFailure_ = 0;
        return code;
    }
    // The reader is the only device on this bus; the list ends with null.
    auto** l = new libusb_device*[2]{nullptr, nullptr};
    ssize_t count = 0;
    if (present_) l[count++] = newDevice();
    lists_.insert(l);
    *list = l;
    return count;
}

void Device::freeDeviceList(libusb_device** list, int unrefDevices) {
    if (!list) return;
    if (!lists_.count(list)) {
        recordMisuse("libusb_free_device_list on an unknown or freed list");
        return;
    }
    if (unrefDevices)
        for (auto** p = list; *p; ++p) unrefDevice(*p);
    lists_.erase(list);
    delete[] list;
}

libusb_device* Device::refDevice(libusb_device* device) {
    if (!devices_.count(device)) {
        recordMisuse("libusb_ref_device on an unknown device");
        return device;
    }
    ++device->refs;
    return device;
}

void Device::unrefDevice(libusb_device* device) {
    if (!device) return;
    if (!devices_.count(device)) {
        recordMisuse("libusb_unref_device on an unknown or released device");
        return;
    }
    dropDevice(device);
}

void Device::dropDevice(libusb_device* device) {
    if (--device->refs > 0) return;
    devices_.erase(device);
    delete device;
}

int Device::getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* out) {
    if (!devices_.count(device) || !out) {
        recordMisuse("libusb_get_device_descriptor on an unknown device");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::memset(out, 0, sizeof *out);
    out->bLength = kDeviceDescriptorLength;
    out->bDescriptorType = LIBUSB_DT_DEVICE;
    out->bcdUSB = kUsb2;
    out->bMaxPacketSize0 = kMaxPacket0;
    out->idVendor = kVendorId;
    out->idProduct = kProductId;
    out->bcdDevice = kDeviceRelease;
    out->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

// ---- Handles ----------------------------------------------------------------

int Device::open(libusb_device* device, libusb_device_handle** handle) {
    if (!devices_.count(device) || !handle) {
        recordMisuse("libusb_open on an unknown device");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!present_ || device->plugGeneration != plugGeneration_) return LIBUSB_ERROR_NO_DEVICE;
    if (openDenied_) return LIBUSB_ERROR_ACCESS;
    auto* h = new libusb_device_handle;
    h->device = refDevice(device);
    h->plugGeneration = plugGeneration_;
    handles_.insert(h);
    *handle = h;
    return LIBUSB_SUCCESS;
}

libusb_device_handle* Device::openWithVidPid(libusb_context* context, std::uint16_t vendor,
                                             std::uint16_t product) {
    if (!knownContext(context)) {
        recordMisuse("libusb_open_device_with_vid_pid on an unknown context");
        return nullptr;
    }
    // Like libusb, this one answers null both for a refused open and for no
    // device; a refused open leaves the EACCES of the device node's open().
    if (present_ && openDenied_ && vendor == kVendorId && product == kProductId) {
        errno = EACCES;
        return nullptr;
    }
    if (!present_ || vendor != kVendorId || product != kProductId) return nullptr;
    auto* h = new libusb_device_handle;
    h->context = context ? context : defaultContext_;
    h->device = newDevice();  // the handle holds the only reference
    h->plugGeneration = plugGeneration_;
    handles_.insert(h);
    return h;
}

libusb_device* Device::deviceOf(libusb_device_handle* handle) {
    if (!handles_.count(handle)) {
        recordMisuse("libusb_get_device on an unknown or closed handle");
        return nullptr;
    }
    return handle->device;
}

void Device::close(libusb_device_handle* handle) {
    if (!handle) return;
    if (!handles_.count(handle)) {
        recordMisuse("libusb_close on an unknown or closed handle");
        return;
    }
    // Closing gives the interface back, and the kernel driver with it when
    // the handle took it away automatically.
    if (handle->claimed && handle->autoDetach && handle->plugGeneration == plugGeneration_)
        kernelDriver_ = true;
    dropDevice(handle->device);
    handles_.erase(handle);
    delete handle;
}

int Device::check(libusb_device_handle* handle, const char* what) {
    if (!handle || !handles_.count(handle)) {
        recordMisuse(std::string(what) + " on an unknown or closed handle");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!present_ || handle->plugGeneration != plugGeneration_) return LIBUSB_ERROR_NO_DEVICE;
    return LIBUSB_SUCCESS;
}

int Device::kernelDriverActive(libusb_device_handle* handle, int interface) {
    if (int rc = check(handle, "libusb_kernel_driver_active")) return rc;
    if (interface != kInterface) return LIBUSB_ERROR_NOT_FOUND;
    return kernelDriver_ ? 1 : 0;
}

int Device::detachKernelDriver(libusb_device_handle* handle, int interface) {
    if (int rc = check(handle, "libusb_detach_kernel_driver")) return rc;
    if (interface != kInterface || !kernelDriver_) return LIBUSB_ERROR_NOT_FOUND;
    kernelDriver_ = false;
    return LIBUSB_SUCCESS;
}

int Device::attachKernelDriver(libusb_device_handle* handle, int interface) {
    if (int rc = check(handle, "libusb_attach_kernel_driver")) return rc;
    if (interface != kInterface) return LIBUSB_ERROR_NOT_FOUND;
    const bool claimed = std::any_of(handles_.begin(), handles_.end(),
                                     [](const libusb_device_handle* h) { return h->claimed; });
    if (kernelDriver_ || claimed) return LIBUSB_ERROR_BUSY;
    kernelDriver_ = true;
    return LIBUSB_SUCCESS;
}

int Device::setAutoDetach(libusb_device_handle* handle, int enable) {
    if (int rc = check(handle, "libusb_set_auto_detach_kernel_driver")) return rc;
    handle->autoDetach = enable != 0;
    return LIBUSB_SUCCESS;
}

int Device::claim(libusb_device_handle* handle, int interface) {
    if (int rc = check(handle, "libusb_claim_interface")) return rc;
    if (interface != kInterface) return LIBUSB_ERROR_NOT_FOUND;
    if (handle->claimed) return LIBUSB_SUCCESS;
    if (claimRefused_) return LIBUSB_ERROR_BUSY;
    for (auto* other : handles_)
        if (other != handle && other->claimed && other->plugGeneration == plugGeneration_)
            return LIBUSB_ERROR_BUSY;
    if (kernelDriver_) {
        if (!handle->autoDetach) return LIBUSB_ERROR_BUSY;
        kernelDriver_ = false;
    }
    handle->claimed = true;
    return LIBUSB_SUCCESS;
}

int Device::release(libusb_device_handle* handle, int interface) {
    if (int rc = check(handle, "libusb_release_interface")) return rc;
    if (interface != kInterface || !handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed = false;
    if (handle->autoDetach) kernelDriver_ = true;
    return LIBUSB_SUCCESS;
}

int Device::simpleCall(libusb_device_handle* handle, const char* what) {
    return check(handle, what);
}

// ---- Transfers ----------------------------------------------------------------

int Device::refuse(Transfer& t, int code) {
    t.result = code;
    t.refused = true;
    transfers_.push(t);
    refused_.push(t);
    return code;
}

int Device::controlTransfer(libusb_device_handle* handle, std::uint8_t requestType,
                            std::uint8_t request, std::uint16_t value, std::uint16_t index,
                            unsigned char* data, std::uint16_t length, unsigned int timeout) {
    Transfer t;
    t.requestType = requestType;
    t.request = request;
    t.value = value;
    t.index = index;
    t.length = length;
    t.timeout = timeout;

    if (int rc = check(handle, "libusb_control_transfer")) {
        if (rc != LIBUSB_ERROR_NO_DEVICE) return refuse(t, rc);
        t.result = rc;
        transfers_.push(t);
        return rc;
    }
    // The interface must be this handle's before its reports can be moved.
    if (!handle->claimed) {
        recordMisuse("libusb_control_transfer without claiming interface 0");
        return refuse(t, LIBUSB_ERROR_BUSY);
    }
    const bool isSet = requestType == kSetReportType && request == kSetReportRequest &&
                       value == kSetReportValue;
    const bool isGet = requestType == kGetReportType && request == kGetReportRequest &&
                       value == kGetReportValue;
    // Any other request, interface or length is one the reader stalls.
    if ((!isSet && !isGet) || index != kInterface || length != kReportLength)
        return refuse(t, LIBUSB_ERROR_PIPE);
    if (!data) return refuse(t, LIBUSB_ERROR_INVALID_PARAM);

    if (isSet) std::copy_n(data, kReportSize, t.data.begin());

    const bool faultApplies = faultCount_ > 0 &&
                              (faultDirection_ == Direction::Any ||
                               (faultDirection_ == Direction::Set) == isSet);
    if (faultApplies) {
        --faultCount_;
        t.result = faultResult_;
        transfers_.push(t);
        return faultResult_;
    }

    if (isSet) {
        reader_.receiveReport(t.data);
    } else {
        reader_.nextReport(t.data);
        std::copy_n(t.data.begin(), kReportSize, data);
    }
    t.result = kReportLength;
    transfers_.push(t);
    return kReportLength;
}

// ---- Control ------------------------------------------------------------------

void Device::setPresent(bool present) {
    if (present == present_) return;
    present_ = present;
    if (present) {
        // A freshly enumerated device comes up with the kernel's driver bound.
        kernelDriver_ = true;
    } else {
        ++plugGeneration_;
    }
}

void Device::failTransfers(Direction direction, int result, int count) {
    faultDirection_ = direction;
    faultResult_ = result;
    faultCount_ = count < 0 ? 0 : count;
}

}  // namespace sim
