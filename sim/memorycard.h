// 4442 and 4428 memory cards as they sit in a contact slot: memory, PIN,
// PIN error counter and the 32 protection bits over the first 32 bytes. The
// reader commands that drive them are in memorycard.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "card.h"

namespace sim {

// Status bytes of the memory-card commands.
constexpr std::uint8_t kStatusPinRequired = 0xC1;  // write or PIN change before the PIN
constexpr std::uint8_t kStatusWrongPin = 0xC2;     // the counter has gone down
constexpr std::uint8_t kStatusCardLocked = 0xC3;   // error counter at 0
constexpr std::uint8_t kStatusProtected = 0xC4;    // the write touches a protected byte
constexpr std::uint8_t kStatusBadAddress = 0xC5;   // outside the memory or the 32 bits
constexpr std::uint8_t kStatusProtectMismatch = 0xC6;  // protection data differ from memory

enum class MemoryType { Card4442, Card4428 };

class MemoryCard : public Card {
public:
    static constexpr std::size_t kProtectionBits = 32;

    // A fresh card: memory byte i is i & 0xFF (4442) or 0xFF - (i & 0xFF)
    // (4428), PIN all FF, error counter full, no protection bit set.
    explicit MemoryCard(MemoryType type);

    // The contact CPU-card reset finds no asynchronous answer: the card is
    // mute to it, and to APDUs.
    Bytes powerOn(bool cold) override;
    void powerOff() override;
    bool powered() const override { return powered_; }
    Bytes transmit(const Bytes& apdu) override;

    MemoryType type() const { return type_; }
    std::size_t memorySize() const;
    std::size_t pinSize() const;
    int maxErrorCounter() const;

    // The memory-card commands; each returns the reader's status byte.
    Bytes memoryPowerOn();  // powers the card; its answer to reset
    std::uint8_t read(std::size_t offset, std::size_t size, Bytes& out) const;
    std::uint8_t write(std::size_t offset, const Bytes& data);
    std::uint8_t verify(const Bytes& pin);
    std::uint8_t changePin(const Bytes& pin);
    // Sets the protection bits of bytes offset.. when data equal their contents.
    std::uint8_t protect(std::size_t offset, const Bytes& data);

    const Bytes& memory() const { return memory_; }
    Bytes& memory() { return memory_; }
    const Bytes& pin() const { return pin_; }
    int errorCounter() const { return counter_; }
    bool pinPresented() const { return presented_; }
    std::uint32_t protectionBits() const { return protection_; }
    bool isProtected(std::size_t address) const;

private:
    MemoryType type_;
    Bytes memory_;
    Bytes pin_;
    int counter_;
    std::uint32_t protection_ = 0;
    bool powered_ = false;
    bool presented_ = false;
};

}  // namespace sim
