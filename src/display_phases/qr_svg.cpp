/*
 * Encodes a text as a QR symbol and draws it as one SVG path over a white square, with each dark
 * module as its own closed subpath. Encoder exceptions end here and become an empty string.
 */
#include "display_phases/qr_svg.hpp"

#include <qrcodegen.hpp>

namespace velto {

std::string qr_svg(const std::string& text) {
  constexpr int kModule = 8;
  constexpr int kQuiet = 4;
  try {
    // Exactly level M: the encoder may not raise it even where the symbol would have room.
    auto segments = qrcodegen::QrSegment::makeSegments(text.c_str());
    auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    // The quiet zone counts on both sides: a 21-module symbol gives (21 + 8) * 8 = 232 pixels.
    int side = (code.getSize() + 2 * kQuiet) * kModule;
    std::string size = std::to_string(side);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + size + "\" height=\"" + size +
                      "\" viewBox=\"0 0 " + size + " " + size + "\">\n"
                      "<rect width=\"" + size + "\" height=\"" + size + "\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"";
    for (int y = 0; y < code.getSize(); ++y) {
      for (int x = 0; x < code.getSize(); ++x) {
        if (!code.getModule(x, y)) continue;
        // Shifted by the quiet zone, so module (0, 0) starts at 32,32.
        svg += "M" + std::to_string((x + kQuiet) * kModule) + "," + std::to_string((y + kQuiet) * kModule) + "h8v8h-8z";
      }
    }
    svg += "\"/>\n</svg>\n";
    return svg;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace velto
