// Names and paths from files and command lines, made safe to print: they may hold any bytes.
#pragma once

#include <string>

namespace lwo_tool {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(const std::string& text);

// text for a terminal or a log: control characters (C0, DEL and C1) and bytes that are not part
// of well-formed UTF-8 become \xNN; everything else is kept.
std::string shown(const std::string& text);

// text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, for JSON.
std::string utf8_or_replaced(const std::string& text);

// The bytes of text as lower-case hexadecimal, two digits each.
std::string hex_bytes(const std::string& text);

}  // namespace lwo_tool
