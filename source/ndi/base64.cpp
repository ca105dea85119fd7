/*
 * Converts between bytes and Base64 text by packing 24 bits at a time into an integer: three bytes
 * on one side, four characters of six bits on the other. Decoding looks characters up in a table
 * built at compile time from the encoder's alphabet, so the two directions cannot drift apart.
 */
#include "ndi/base64.h"

#include <array>
#include <cstdint>

namespace
{
constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t k_invalid = -1;

constexpr std::array<int8_t, 256> make_decoding_table()
{
    std::array<int8_t, 256> table{};
    // Zero is the value of "A", so unused entries need a marker of their own.
    table.fill(k_invalid);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> k_decoding = make_decoding_table();
} // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string text;
    // Rounds up to whole groups: four bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        // Going through unsigned char keeps bytes above 127 from sign-extending over their
        // neighbours. "Man" is 0x4D616E, split into 19, 22, 5, 46, which is "TWFu".
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        text += k_alphabet[group >> 18 & 63];
        text += k_alphabet[group >> 12 & 63];
        text += k_alphabet[group >> 6 & 63];
        text += k_alphabet[group & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0)
    {
        // The absent bytes count as zero bits: "M" alone gives 19 and 16, then padding, so "TQ==".
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += k_alphabet[group >> 18 & 63];
        text += k_alphabet[group >> 12 & 63];
        text += rest == 2 ? k_alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::string base64_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (const char ch : text)
    {
        const int8_t value = k_decoding[static_cast<unsigned char>(ch)];
        if (value == k_invalid) // "=" included: padding ends the data
            break;
        group = group << 6 | static_cast<uint32_t>(value);
        if (++count == 4)
        {
            bytes += static_cast<char>(group >> 16 & 0xff);
            bytes += static_cast<char>(group >> 8 & 0xff);
            bytes += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    if (count >= 2)
    {
        // Moves a partial group to where a full one would sit: "TWE" holds 18 bits, shifts by 6
        // and yields "Ma".
        group <<= 6 * (4 - count);
        bytes += static_cast<char>(group >> 16 & 0xff);
        if (count == 3)
            bytes += static_cast<char>(group >> 8 & 0xff);
    }
    return bytes;
}
