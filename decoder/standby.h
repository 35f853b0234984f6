// Picture buffers of the decoder thread and the standby picture.
#pragma once

#include <cstddef>
#include <cstdint>

// Output-size pictures (ResW x ResH luma, room for 4:2:2 chroma behind it).
extern uint8_t* WorkPicture;
extern uint8_t* PreviousFieldPicture;
extern uint8_t* BannerPicture;

// Bytes of each buffer as allocated (0 when none is).
size_t PictureBufferBytes();
void CheckAllocBanners();
void CheckFreeBanners();
void LoadStandbyPicture();
