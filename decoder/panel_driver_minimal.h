// Front-panel driver entry points that the decoder start-up needs.
#pragma once

// Marks the panel ready and empties the pending status lines; from now on
// SetStatusLine1/2 keep their texts.
void InitLCD();
// Moves the pending status lines to the shown ones and prints each line that
// changed on the console.
void FlushStatusLines();
// Marks the panel released: status lines are dropped again.
void ReleaseLCD();
