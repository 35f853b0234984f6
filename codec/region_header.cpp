#include "codec/region_header.h"

#include <cstring>

#include "codec/codec_context.h"
#include "foundation/log.h"

int MacroblockTotal(const CodecContext* c) { return (c->height / 16) * (c->width / 16); }

int ParseRegionHeader(CodecContext* c, const uint8_t* data, const uint8_t* end) {
  // Every field is checked in locals first; a header that fails a check
  // leaves the mode, the region and the map as the last good header left
  // them.
  if (end - data < 6) {
    LogConsoleThrottled("Region header truncated\n");
    return 0;
  }
  const int kind = data[0];
  if ((kind != 2 && kind != 3) || data[1] != 0x80) {
    LogConsoleThrottled("Region header rejected (kind %d, %02x)\n", kind, data[1]);
    return 0;
  }
  const int regionEnd = data[2] | data[3] << 8;
  const int regionCount = data[4] | data[5] << 8;
  if (kind == 3) {
    if (end - data < 8 || (data[6] | data[7] << 8) != 0) {
      LogConsoleThrottled("Region header rejected (kind 3 field)\n");
      return 0;
    }
  }
  const int total = MacroblockTotal(c);
  const int e = regionEnd != 0 ? regionEnd : total;
  // A count beyond the region's end would start the region before the map.
  if (regionEnd >= total || regionCount > total || regionCount > e) {
    LogConsoleThrottled("Region header rejected (end %d, count %d, %d macroblocks)\n", regionEnd, regionCount,
                        total);
    return 0;
  }
  c->blockFillMode = kind == 3 ? 1 : 0;
  c->regionEnd = regionEnd;
  c->regionCount = regionCount;
  if (regionCount != 0) std::memset(c->macroblockMap + (e - regionCount), kMapInRegion, size_t(regionCount));
  return kind == 3 ? 8 : 6;
}

void ResetMacroblockMap(CodecContext* c) {
  const int total = MacroblockTotal(c);
  if (c->regionEnd != 0) {
    // Values stored by a header that passed the checks above; the guard
    // covers contexts whose fields were set some other way.
    const int start = c->regionEnd - c->regionCount;
    if (start >= 0 && c->regionEnd <= total)
      std::memset(c->macroblockMap + start, kMapLastRegion, size_t(c->regionCount));
  } else {
    std::memset(c->macroblockMap, kMapNormal, size_t(total));
  }
}
