#pragma once
// CIE L*a*b* (D65) to 8-bit sRGB in double precision.

#include <cstdint>

namespace stratafile {

// The conversion as written, one colour at a time.
void XYZToRGB(double X, double Y, double Z, uint8_t& red, uint8_t& green, uint8_t& blue);
void LabToRGB(double L, double a, double b, uint8_t& red, uint8_t& green, uint8_t& blue);

// The same bytes for stored L, a, b bytes, from tables of the exact
// intermediate values (see LabToRGB.cpp); several times faster.
void LabBytesToRGB(uint8_t L, uint8_t a, uint8_t b, uint8_t& red, uint8_t& green, uint8_t& blue);

// Converts 4-byte pixels holding L, a, b bytes in place; byte 3 is left alone.
// Remembers recent colours, since documents repeat them a lot.
class LabRowConverter {
public:
    LabRowConverter();
    void Convert(uint8_t* pixels, uint32_t width);

private:
    static constexpr uint32_t kSlots = 4096;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    uint32_t keys_[kSlots];
    uint8_t values_[kSlots][3];
};

}  // namespace stratafile
