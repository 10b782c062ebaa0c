#include "shell/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace velto::shell {
namespace {

// Every icon the executable carries decodes, square at its stated size, so the window
// manager is offered the sizes it picks from and none is scaled from a broken file.
TEST(WindowIcon, EveryEmbeddedIconDecodesAtItsSize) {
  auto pngs = window_icon_pngs();
  ASSERT_FALSE(pngs.empty());
  // A title bar's small icon and a task switcher's large one.
  EXPECT_LE(pngs.front().size, 32);
  EXPECT_GE(pngs.back().size, 128);

  std::vector<GdkPixbuf*> images = decode_window_icons();
  ASSERT_EQ(images.size(), pngs.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(gdk_pixbuf_get_width(images[i]), pngs[i].size);
    EXPECT_EQ(gdk_pixbuf_get_height(images[i]), pngs[i].size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(images[i]));
    g_object_unref(images[i]);
  }
}

}  // namespace
}  // namespace velto::shell
