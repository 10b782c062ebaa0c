// The web engine's settings every window of the app is given.
#pragma once

typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitFeatureList WebKitFeatureList;
typedef struct _WebKitFeature WebKitFeature;

namespace velto::shell {

// The Edit menu's Paste reads the clipboard from the page's script (Copy and Cut write it):
// the pages are the app's own, under a content policy that runs only its own scripts.
//
// Scroll areas inside the page scroll on the page's thread. Scrolled on the compositor's
// thread instead, each one (every panel's answer, every text field) is a layer of its own
// that the page's thread walks and hands buffers to at every frame; with a long session of
// panels streaming, that walk was behind about half the frames that held the page over 40 ms.
// The pages scroll their panels from script as text streams in, so the compositor's
// scrolling gained them little.
void apply_view_settings(WebKitSettings* settings);

// Turns off one of the engine's features by its identifier; false if the engine has none
// of that name (the setting is then left as it is).
bool disable_engine_feature(WebKitSettings* settings, const char* identifier);

// The feature of that exact identifier in `features`, or null; owned by the list.
WebKitFeature* find_engine_feature(WebKitFeatureList* features, const char* identifier);

}  // namespace velto::shell
