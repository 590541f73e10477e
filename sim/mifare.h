// Mifare Classic 1K cards in the RF field: 16 sectors of 4 blocks, the last
// of each a trailer with key A, access bytes and key B; authentication per
// sector, 16-byte block read and write, value-block increment and decrement.
#pragma once

#include <array>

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

    // A fresh card: block 0 holds the UID, every trailer the default keys.
    explicit MifareCard(Bytes uid);
    static const Key& defaultKeyA();  // FF FF FF FF FF FF
    static const Key& defaultKeyB();  // B0 B1 B2 B3 B4 B5

    const Bytes& uid() const override { return uid_; }
    std::uint8_t sak() const override { return kSak; }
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

private:
    static constexpr std::uint8_t kSak = 0x08;
    static bool isTrailer(int block) { return block % kBlocksPerSector == kBlocksPerSector - 1; }
    bool mayUse(int block) const;
    bool fail();

    Bytes uid_;
    std::array<Block, kBlocks> blocks_{};
    int authenticated_ = -1;
};

Bytes defaultMifareUid();  // the Mifare card in the field of a fresh reader

}  // namespace sim
