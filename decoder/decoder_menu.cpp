// The decoder's front-panel menu.
#include "decoder/decoder_menu.h"

#include "decoder/front_panel.h"
#include "transport/data_stack.h"
#include "transport/link_stats.h"
#include "transport/receive_state.h"

int RegisterDecoderMenu() {
  if (InitLCDSharing("DECODER") > 0) return 1;
  if (!IsLCDPortOpen()) TakePanel();
  return 1;
}

int ClearReceiveCounters() {
  const bool any = ReceiveMbps.load() != 0 || ReceiveStats.RestoredSinceReset.load() != 0 ||
                   ReceiveStats.FecPackets.load() != 0 || ReceiveStats.LostPictures.load() != 0 ||
                   ReceiveUptimeSeconds.load() != 0 || ReceiveStats.VideoPackets.load() != 0;
  if (!any) return 0;
  ResetReceiveStatistics();
  ReceiveStats.VideoBytes = 0;
  ReceiveStats.VideoPackets = 0;
  ReceiveStats.AudioBytes = 0;
  ReceiveStats.FecBytes = 0;
  ReceiveStats.FecPackets = 0;
  ReceiveStats.RestoredPackets = 0;
  ReceiveStats.RestoredSinceReset = 0;
  ReceiveStats.LostPictures = 0;
  ReceiveMbps = 0;
  ReceiveUptimeSeconds = 0;
  return 1;
}
