// The player's bitmaps, drawn by our own code and registered by id: the
// three size skins, logo, titles, artwork, channel buttons, title buttons,
// slider and speaker.
#pragma once

namespace player {

// Registers every bitmap of the player (each is drawn at its first load;
// text in them needs the display open by then).
void RegisterPlayerBitmaps();

}  // namespace player
