// Binding of the decoder's codec entry table to the codec.
#pragma once

// Fills CodecPortInUse with the codec's slice decoders.
void BindCodec();
