// The 44-byte wave header as a sequence of little-endian writes (see wave_header.h).
#include "wave_header.h"

namespace quen {
namespace {

uint8_t* put_tag(uint8_t* out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) *out++ = uint8_t(tag[i]);
    return out;
}

uint8_t* put_u16(uint8_t* out, uint16_t value) {
    *out++ = uint8_t(value);
    *out++ = uint8_t(value >> 8);
    return out;
}

uint8_t* put_u32(uint8_t* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) *out++ = uint8_t(value >> shift);
    return out;
}

}  // namespace

bool write_wave_header(uint8_t out[kWaveHeaderSize], uint64_t sample_count,
                       uint64_t size_field_limit) {
    const uint64_t data_size = 2 * sample_count;
    const uint64_t riff_size = data_size + 36;
    const bool clamped = riff_size > size_field_limit || riff_size > 0xFFFFFFFFu;
    uint8_t* p = out;
    p = put_tag(p, "RIFF");
    p = put_u32(p, clamped ? 0xFFFFFFFFu : uint32_t(riff_size));  // size of what follows
    p = put_tag(p, "WAVE");
    p = put_tag(p, "fmt ");
    p = put_u32(p, 16);               // format chunk size
    p = put_u16(p, 1);                // PCM
    p = put_u16(p, 1);                // mono
    p = put_u32(p, kSampleRate);      // samples per second
    p = put_u32(p, kSampleRate * 2);  // bytes per second
    p = put_u16(p, 2);                // block alignment: bytes per sample
    p = put_u16(p, 16);               // bits per sample
    p = put_tag(p, "data");
    put_u32(p, clamped ? 0xFFFFFFFFu : uint32_t(data_size));  // sample bytes
    return clamped;
}

}  // namespace quen
