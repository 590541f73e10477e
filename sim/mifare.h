// Mifare Classic 1K cards in the RF field: 16 sectors of 4 blocks, the last
// of each a trailer with key A, access bytes and key B; authentication per
// sector, 16-byte block read and write, value-block increment and decrement.
#pragma once

#include <array>
#include <string>

#include "contactless.h"

namespace sim {

class MifareCard : public TypeACard {
public:
    static constexpr int kSectors = 16;
    static constexpr int kBlocksPerSector = 4;
    static constexpr int kBlocks = kSectors * kBlocksPerSector;
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kKeySize = 6;
    using Block = std::array<std::uint8_t, kBlockSize>;
    using Key = std::array<std::uint8_t, kKeySize>;
    enum class KeyType { A, B };

    // A fresh card: block 0 holds the UID and SAK, every trailer the default keys.
    explicit MifareCard(Bytes uid);
    static const Key& defaultKeyA();  // FF FF FF FF FF FF
    static const Key& defaultKeyB();  // B0 B1 B2 B3 B4 B5

    const Bytes& uid() const override { return uid_; }
    std::uint8_t sak() const override { return kSak; }
    std::string label() const override { return "Mifare Classic 1K card"; }
    void halt() override { authenticated_ = -1; }
    Bytes activate() override { return {}; }  // no ISO 14443-4
    Bytes transmit(const Bytes&) override { return {}; }

    // The card's own operations; false: refused (the card stops answering
    // until it is authenticated again, as a real card halts).
    bool authenticate(int sector, KeyType type, const Key& key);
    bool read(int block, Block& out);
    bool write(int block, const Block& data);
    bool changeValue(int block, std::uint32_t amount, bool increment);

    int authenticatedSector() const { return authenticated_; }
    const Block& block(int n) const { return blocks_.at(static_cast<std::size_t>(n)); }
    void setBlock(int n, const Block& data) { blocks_.at(static_cast<std::size_t>(n)) = data; }

protected:
    static constexpr std::uint8_t kSak = 0x08;  // Mifare Classic 1K

private:
    static bool isTrailer(int block) { return block % kBlocksPerSector == kBlocksPerSector - 1; }
    bool mayUse(int block) const;
    bool fail();

    Bytes uid_;
    std::array<Block, kBlocks> blocks_{};
    int authenticated_ = -1;
};

Bytes defaultMifareUid();  // the Mifare card in the field of a fresh reader

// A dual-interface card: a CPU card that speaks ISO 14443-4 (its answer-to-
// select, file tree and applications from the profile) and, under the same
// UID, a Mifare Classic 1K memory area with its sectors and keys. Its SAK
// says both (28h). As on a real card, the Mifare commands are taken only
// while the card is selected and not activated: once the host activates it
// (ISO 14443-4), a new search is needed before the next authentication.
class DualInterfaceCard : public MifareCard {
public:
    explicit DualInterfaceCard(const ContactlessCpuProfile& profile);
    std::uint8_t sak() const override;
    std::string label() const override;
    void halt() override;
    Bytes activate() override;
    Bytes transmit(const Bytes& apdu) override { return cpu_.transmit(apdu); }
    int waitingTimeRequests() const override { return cpu_.waitingTimeRequests(); }
    bool activated() const { return cpu_.cpu().powered(); }
    CpuCard& cpu() { return cpu_.cpu(); }

private:
    ContactlessCpuCard cpu_;
};

}  // namespace sim
