# Build-time script: writes the window's icons (PNG files) into a C++ source as byte arrays, so
# the executable carries them and a compiler cache sees every change of their bytes.
#   cmake -DOUTPUT=<file.cpp> -DICONS=<size>=<png>;... -P embed_icons.cmake
set(arrays "")
set(rows "")
set(index 0)
foreach(entry ${ICONS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 size)
  list(GET parts 1 png)
  file(READ "${png}" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND arrays "const unsigned char kIcon${index}[] = {${bytes}};\n")
  string(APPEND rows "      {${size}, std::span<const unsigned char>(kIcon${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the window's icons by cmake/embed_icons.cmake; do not edit.
#include \"shell/window_icon.hpp\"

namespace velto::shell {
namespace {

${arrays}
}  // namespace

std::span<const WindowIconPng> window_icon_pngs() {
  static const WindowIconPng icons[] = {
${rows}  };
  return icons;
}

}  // namespace velto::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
