// The skin's colours and the drawing helpers its pieces share: the player
// window's skins and buttons (skin_art.cpp) and the faces of the player's
// dialogs (player_dialog.cpp) are drawn with them, so that they match.
#pragma once

#include <string>

#include "platform/ui/bitmap.h"
#include "platform/ui/controls.h"

namespace player::skin {

constexpr ui::Colour kOutline = ui::Rgb(8, 9, 12);
constexpr ui::Colour kEdgeLight = ui::Rgb(74, 80, 94);
constexpr ui::Colour kWell = ui::Rgb(5, 7, 10);
constexpr ui::Colour kEngraved = ui::Rgb(104, 112, 128);
constexpr ui::Colour kAccent = ui::Rgb(56, 198, 244);
constexpr ui::Colour kAccentDeep = ui::Rgb(18, 98, 140);
constexpr ui::Colour kDigit = ui::Rgb(164, 172, 188);
constexpr ui::Colour kTitleText = ui::Rgb(214, 220, 230);
// The height of a title bar (the player window's and the dialogs').
constexpr int kTitleBarHeight = 30;

ui::Colour Mix(ui::Colour a, ui::Colour b, int t /* 0..255 of b */);
// A title bar's colour at a row (0 to 29) and the body's below it, each a
// vertical gradient over the window's height.
ui::Colour TitleBarColour(int y);
ui::Colour BodyColour(int y, int height);
bool InsideRound(int x, int y, const ui::Rect& r, int radius);
// A rounded rectangle with hard edges (keyed drawing leaves no fringe),
// filled by a vertical gradient, with an outline and a light top edge.
void RoundButton(ui::Bitmap* b, const ui::Rect& r, int radius, ui::Colour top, ui::Colour bottom, ui::Colour outline,
                 ui::Colour light);
// A filled circle blended into what is there (sixteen samples a pixel).
void Disc(ui::Bitmap* b, double cx, double cy, double radius, ui::Colour c);
// The logo's mark, a Q of the given outer radius, over what is there.
void LogoMark(ui::Bitmap* b, double cx, double cy, double radius);
// Text in the display's fonts (nothing without a display).
void Text(ui::Bitmap* b, int x, int y, const std::string& text, int height, bool bold, ui::Colour c);
void CentredText(ui::Bitmap* b, const ui::Rect& r, const std::string& text, int height, bool bold, ui::Colour c);

// The face of a window of the skin: a rounded body whose corners are key
// red, a title bar of titleHeight rows over the body's gradient.
ui::Bitmap WindowFace(int width, int height, int titleHeight);

// The standard controls, menus and message boxes in the skin's colours.
ui::ControlScheme ControlSchemeOfSkin();

}  // namespace player::skin
