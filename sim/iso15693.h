// ISO 15693 tags in the RF field: UID, 4-byte blocks with locks, AFI and
// DSFID with their locks, card information. The reader runs the protocol and
// answers each command with one short answer.
#pragma once

#include <array>
#include <vector>

#include "reader.h"

namespace sim {

class Iso15693Tag {
public:
    static constexpr int kBlocks = 28;
    static constexpr std::size_t kBlockSize = 4;
    using Block = std::array<std::uint8_t, kBlockSize>;

    explicit Iso15693Tag(Bytes uid);
    const Bytes& uid() const { return uid_; }
    // Information: flags, UID, DSFID, AFI, block count - 1, block size - 1, IC reference.
    Bytes info() const;

    bool read(int block, Block& out) const;
    bool write(int block, const Block& data);
    bool lockBlock(int block);
    bool writeAfi(std::uint8_t afi);
    bool lockAfi();
    bool writeDsfid(std::uint8_t dsfid);
    bool lockDsfid();

    std::uint8_t afi() const { return afi_; }
    std::uint8_t dsfid() const { return dsfid_; }
    bool blockLocked(int block) const { return locked_.at(static_cast<std::size_t>(block)); }

private:
    Bytes uid_;
    std::vector<Block> blocks_;
    std::vector<bool> locked_;
    std::uint8_t afi_ = 0, dsfid_ = 0;
    bool afiLocked_ = false, dsfidLocked_ = false;
};

Bytes defaultIso15693Uid();  // the tag in the field of a fresh reader
// The tag in the field (null: none), and a fresh tag put in or taken away.
Iso15693Tag* iso15693TagOf(Reader& reader);
void setIso15693TagPresent(Reader& reader, bool present);

}  // namespace sim
