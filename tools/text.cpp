// UTF-8 checking and escaping for what the tool prints.
#include "text.h"

#include <stdint.h>
#include <stdio.h>

namespace lwo_tool {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the byte there starts none.
static size_t sequence_length(const std::string& text, size_t at, uint32_t* code_point)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    uint32_t value, lowest;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // lowest is the smallest code point that needs this many bytes, so overlong forms are
        // refused: C0 80 decodes to 0, which is below 0x80.
        length = 2, value = lead & 0x1Fu, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence that would run past the end of the text starts nothing.
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        // Every byte after the lead must have the form 10xxxxxx and adds six bits.
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Code points above 0x10FFFF, such as F4 90 80 80 giving 0x110000, and UTF-16 surrogates are
    // not well-formed.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code_point = value;
    return length;
}

bool valid_utf8(const std::string& text)
{
    uint32_t code_point;
    // The text is valid only when every byte is taken up by some well-formed sequence.
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequence_length(text, at, &code_point);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string shown(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    uint32_t code_point;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequence_length(text, at, &code_point);
        // C0 controls, DEL and the C1 range 0x80 to 0x9F are escaped even though they are
        // well-formed.
        const bool control = length > 0 && (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0));
        if (length > 0 && !control) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // A control character is escaped byte by byte (C1 ones are two bytes in UTF-8), as is a
        // byte that starts no sequence.
        const size_t bytes = length > 0 ? length : 1;
        for (size_t k = 0; k < bytes; ++k) {
            char escape[5];
            // escape holds the four characters "\xNN" and the terminator.
            snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at + k]));
            out += escape;
        }
        at += bytes;
    }
    return out;
}

std::string utf8_or_replaced(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    uint32_t code_point;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequence_length(text, at, &code_point);
        if (length > 0) {
            out.append(text, at, length);
            at += length;
        } else {
            // Each byte that starts no sequence becomes one UTF-8 replacement character, and
            // scanning resumes at the next byte.
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return out;
}

std::string hex_bytes(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        // Each byte gives two lowercase digits, high half first: 0xA7 gives "a7".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace lwo_tool
