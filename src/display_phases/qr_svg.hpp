// A QR code as an SVG document: error correction M, 8 pixels per module, a quiet zone of
// 4 modules, white background and black modules.
#pragma once

#include <string>

namespace velto {

// The SVG text, or empty when the text cannot be encoded.
std::string qr_svg(const std::string& text);

}  // namespace velto
