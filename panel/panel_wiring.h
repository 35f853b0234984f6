// Binding of the front panel to the decoder.
#pragma once

// Fills the decoder's panel port (DecoderHooksInUse.panel) with the panel
// and its menu. The programs call it after BindDecoderSubsystems.
void BindPanel();
