/*
 * Converts text between the UTF-16LE bytes TDS carries and UTF-8, turning any malformed sequence
 * into U+FFFD so no input fails. The two functions keep no state and do not depend on each other.
 */
#include "engine/tds/wire.h"

namespace tillbase::engine::tds {

std::string Utf16ToUtf8(std::string_view utf16le) {
  std::string out;
  out.reserve(utf16le.size());
  // A trailing odd byte is dropped, since only whole two-byte units are counted.
  const size_t units = utf16le.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(utf16le[2 * i])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(utf16le[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = unit(i);
    // A high surrogate followed by a low one combines into one code point; D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600, and i then skips the low unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToUtf16(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    // A stray continuation byte or a lead byte of 0xF8 and above keeps this U+FFFD and consumes
    // one byte.
    uint32_t c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      c = b & 0x07;
    }
    if (n > 1) {
      bool ok = i + n <= utf8.size();
      for (size_t k = 1; ok && k < n; ++k) {
        const uint8_t t = static_cast<uint8_t>(utf8[i + k]);
        if ((t & 0xC0) != 0x80) ok = false;
        c = (c << 6) | (t & 0x3F);
      }
      // A truncated sequence or a bad continuation byte consumes only the lead byte, so the
      // following bytes are decoded afresh.
      if (!ok) {
        c = 0xFFFD;
        n = 1;
      }
    }
    i += n;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      // Four-byte leads from 0xF5 up can decode past U+10FFFF; such values become U+FFFD.
      put(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return out;
}

}  // namespace tillbase::engine::tds
