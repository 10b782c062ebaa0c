# The interface: npm packages as pinned, the Vite build of web/ into the build tree, and the
# asset packer turning the built files into the executable's table. `ninja` does all three.
find_program(NPM_PROGRAM npm REQUIRED)
find_program(NODE_PROGRAM node REQUIRED)

set(VELTO_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(VELTO_WEB_OUT ${CMAKE_BINARY_DIR}/web)
# Beside the executable, where the LAN server looks for the built interface.
set(VELTO_WEB_DIST ${CMAKE_BINARY_DIR}/dist)

add_custom_command(
  OUTPUT ${VELTO_WEB_OUT}/npm.stamp
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/npm_install.sh ${VELTO_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VELTO_WEB_OUT}/npm.stamp
  DEPENDS ${VELTO_WEB_DIR}/package.json ${VELTO_WEB_DIR}/package-lock.json
  COMMENT "Installing the interface's npm packages"
  VERBATIM)

file(GLOB_RECURSE VELTO_WEB_SOURCES CONFIGURE_DEPENDS
  ${VELTO_WEB_DIR}/src/* ${VELTO_WEB_DIR}/build/* ${VELTO_WEB_DIR}/public/* ${VELTO_WEB_DIR}/*.html)
add_custom_command(
  OUTPUT ${VELTO_WEB_OUT}/dist.stamp
  COMMAND ${VELTO_WEB_DIR}/node_modules/.bin/tsc --noEmit -p ${VELTO_WEB_DIR}/tsconfig.json
  COMMAND ${VELTO_WEB_DIR}/node_modules/.bin/vite build --logLevel warn --outDir ${VELTO_WEB_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${VELTO_WEB_OUT}/dist.stamp
  WORKING_DIRECTORY ${VELTO_WEB_DIR}
  DEPENDS ${VELTO_WEB_OUT}/npm.stamp ${VELTO_WEB_SOURCES} ${VELTO_WEB_DIR}/vite.config.ts ${VELTO_WEB_DIR}/tsconfig.json
  COMMENT "Building the interface"
  VERBATIM)

add_executable(asset_pack ${CMAKE_SOURCE_DIR}/tools/asset_pack.cpp)
target_compile_options(asset_pack PRIVATE ${VELTO_WARNINGS})
target_link_libraries(asset_pack PRIVATE velto_core)

set(VELTO_EMBEDDED_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VELTO_EMBEDDED_ASSETS_SOURCE}
  COMMAND asset_pack ${VELTO_WEB_DIST} ${VELTO_EMBEDDED_ASSETS_SOURCE} ${CMAKE_BINARY_DIR}/generated/assets
  DEPENDS asset_pack ${VELTO_WEB_OUT}/dist.stamp
  COMMENT "Packing the built interface into the asset table"
  VERBATIM)

# The window's icons, drawn from web/art by scripts/draw_images.sh and checked in.
set(VELTO_ICON_DIR ${VELTO_WEB_DIR}/icons)
set(VELTO_WINDOW_ICONS 32=${VELTO_ICON_DIR}/32x32.png 128=${VELTO_ICON_DIR}/128x128.png 256=${VELTO_ICON_DIR}/128x128@2x.png)
set(VELTO_WINDOW_ICONS_SOURCE ${CMAKE_BINARY_DIR}/generated/window_icons.cpp)
add_custom_command(
  OUTPUT ${VELTO_WINDOW_ICONS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${VELTO_WINDOW_ICONS_SOURCE} "-DICONS=${VELTO_WINDOW_ICONS}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_icons.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/embed_icons.cmake ${VELTO_ICON_DIR}/32x32.png ${VELTO_ICON_DIR}/128x128.png ${VELTO_ICON_DIR}/128x128@2x.png
  COMMENT "Embedding the window's icons"
  VERBATIM)
