// Hands out a fuzzer input piece by piece; past its end every read is zero,
// so the targets never read outside the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // A number in [0, bound).
    unsigned below(unsigned bound) { return bound ? byte() % bound : 0; }

    std::string bytes(std::size_t count)
    {
        std::string out;
        while (count-- > 0 && pos_ < size_)
            out.push_back(static_cast<char>(data_[pos_++]));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
