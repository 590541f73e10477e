// Identity records and pictures for the card-face tests.
#pragma once

#include "idinfo.h"

#include <QColor>
#include <QImage>

#include <cstring>

// Copies text into a record field, always NUL-terminated.
template <std::size_t N>
void setField(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// A resident card with a long three-line address.
inline IDINFO sampleResident()
{
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    setField(info.name, "林晓岚");
    setField(info.sex, "女");
    setField(info.nation, "汉");
    setField(info.birth, "19920715");
    setField(info.address, "浙江省杭州市西湖区文三路一百九十九号云栖花园七幢二单元一零三室");
    setField(info.number, "33010619920715002X");
    setField(info.authority, "杭州市公安局西湖分局");
    setField(info.validFrom, "20180302");
    setField(info.validTo, "20380302");
    setField(info.certType, " ");
    return info;
}

// A photo as the decoder gives it: near-white background, a face-coloured
// block in the middle.
inline QImage plainPhoto(const QColor& background, const QColor& subject)
{
    QImage photo(102, 126, QImage::Format_RGB888);
    photo.fill(background);
    for (int y = 30; y < 100; ++y)
        for (int x = 25; x < 77; ++x)
            photo.setPixelColor(x, y, subject);
    return photo;
}
