// Binding of the decoder core to the codec, the transport and the outputs.
#pragma once

// Fills the decoder's entry tables with the real subsystems.
void BindDecoderSubsystems();
