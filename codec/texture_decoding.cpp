#include "codec/texture_decoding.h"

#include <cstdlib>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/picture_format.h"
#include "codec/quant_tables.h"
#include "foundation/log.h"

namespace {

void StageHook() { KernelAt<kSlotStageHook>()(); }

// Zeroes 64 coefficients. The compiler turns a memset of these 128 bytes (or
// a loop of zero stores) into `rep stos`, whose start-up costs several times
// the stores themselves; a zero it cannot see as a constant keeps the eight
// 16-byte stores.
void ClearBlock(int16_t* block) {
#if defined(__x86_64__)
  typedef int16_t Lanes __attribute__((vector_size(16), aligned(2), may_alias));
  Lanes zero{};
  asm("" : "+x"(zero));
  for (int k = 0; k < 8; ++k) *reinterpret_cast<Lanes*>(block + 8 * k) = zero;
#else
  std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

struct ChromaSize {
  int width;
  int height;
};
ChromaSize ChromaOf(int chromaFormat, int width, int height) {
  switch (chromaFormat) {
    case 1: return {width / 2, height};
    case 2: return {width / 4, height};
    case 3: return {width, height};
    default: return {width / 2, height / 2};
  }
}

void MirrorRows(uint8_t* plane, int width, int height) {
  for (int k = 1; k <= 3; ++k) {
    std::memcpy(plane - ptrdiff_t(k) * width, plane + ptrdiff_t(k) * width, size_t(width));
    std::memcpy(plane + ptrdiff_t(height - 1 + k) * width, plane + ptrdiff_t(height - 1 - k) * width, size_t(width));
  }
}

void SetRecord(TextureBlock& r, int coded, int plane, int q, int intra, int flat, int frameCoded) {
  r.coded = uint8_t(coded);
  r.plane = uint8_t(plane);
  r.quantIndex = uint8_t(q);
  r.intra = uint8_t(intra);
  r.flat = uint8_t(flat);
  r.frameCoded = uint8_t(frameCoded);
}

// The records of one macroblock: luma blocks and the chroma blocks of its
// 4:2:0 or 4:2:2 share.
struct MacroblockRecords {
  TextureBlock* l[4];  // L00, L01, L10, L11
  TextureBlock* u;
  TextureBlock* v;
  TextureBlock* u2;  // 4:2:2 only
  TextureBlock* v2;
};

MacroblockRecords RecordsOf(CodecContext* c, int mx, int my) {
  const int bw = c->width / 8;
  const int cbw = c->width / 16;
  TextureBlock* y = c->blockRecordsY + (2 * my) * bw + 2 * mx;
  MacroblockRecords m;
  m.l[0] = y;
  m.l[1] = y + 1;
  m.l[2] = y + bw;
  m.l[3] = y + bw + 1;
  if (c->chromaFormat == 1) {
    m.u = c->blockRecordsU + (2 * my) * cbw + mx;
    m.v = c->blockRecordsV + (2 * my) * cbw + mx;
    m.u2 = m.u + cbw;
    m.v2 = m.v + cbw;
  } else {
    m.u = c->blockRecordsU + my * cbw + mx;
    m.v = c->blockRecordsV + my * cbw + mx;
    m.u2 = m.v2 = nullptr;
  }
  return m;
}

struct Partition {
  PartitionReader reader;
  bool open = false;
};

}  // namespace

void ReadIntraBlockFlags(CodecContext* c, PartitionReader* quantReader, PartitionReader* fieldReader) {
  if (c->width < 16 || c->height < 16) return;
  const bool twoChroma = c->chromaFormat == 1;
  for (int my = 0; my < c->height / 16; ++my)
    for (int mx = 0; mx < c->width / 16; ++mx) {
      const int q = int(ReadBitsLE8(quantReader, 4));
      const int flat = int(ReadBitsLE8(fieldReader, 1));
      const int left = int(ReadBitsLE8(fieldReader, 1));
      const int right = int(ReadBitsLE8(fieldReader, 1));
      MacroblockRecords m = RecordsOf(c, mx, my);
      SetRecord(*m.l[0], 1, 0, q, 0, flat, left);
      SetRecord(*m.l[1], 1 - flat, 0, q, 0, flat, right);
      SetRecord(*m.l[2], 1 - flat, 0, q, 0, flat, left);
      SetRecord(*m.l[3], 1 - flat, 0, q, 0, flat, right);
      SetRecord(*m.u, 1, 1, q, 0, 0, 1);
      SetRecord(*m.v, 1, 2, q, 0, 0, 1);
      if (twoChroma) {
        SetRecord(*m.u2, 1, 1, q, 0, 0, 1);
        SetRecord(*m.v2, 1, 2, q, 0, 0, 1);
      }
    }
}

bool ReadInterBlockFlags(CodecContext* c, PartitionReader* patternReader, PartitionReader* quantReader,
                         PartitionReader* fieldReader, PartitionReader* intraSource) {
  if (c->width < 16 || c->height < 16) return true;
  // Decoding takes its memory from the slice decoder's pool, never from the
  // system; a pool without room leaves the picture undecodable.
  BinDecoder* bins = static_cast<BinDecoder*>(CodecPoolAlloc(c->pool, sizeof(BinDecoder)));
  if (bins == nullptr) return false;
  InitBinDecoder(bins, intraSource);
  const bool twoChroma = c->chromaFormat == 1;
  for (int my = 0; my < c->height / 16; ++my)
    for (int mx = 0; mx < c->width / 16; ++mx) {
      const int p = ReadReaderByte(patternReader);
      MacroblockRecords m = RecordsOf(c, mx, my);
      for (int k = 0; k < 4; ++k) SetRecord(*m.l[k], (p >> (5 - k)) & 1, 0, 0, 0, 0, 1);
      SetRecord(*m.u, (p >> 1) & 1, 1, 0, 0, 0, 1);
      SetRecord(*m.v, p & 1, 2, 0, 0, 0, 1);
      if (twoChroma) {
        SetRecord(*m.u2, (p >> 6) & 1, 1, 0, 0, 0, 1);
        SetRecord(*m.v2, (p >> 7) & 1, 2, 0, 0, 0, 1);
      }
      int q = 0;
      if (p != 0) {
        q = int(ReadBitsLE8(quantReader, 4));
        for (int k = 0; k < 4; ++k)
          if (m.l[k]->coded) m.l[k]->intra = uint8_t(DecodeBin(bins, q));
        if (m.u->coded) m.u->intra = uint8_t(DecodeBin(bins, 128 + q));
        if (m.v->coded) m.v->intra = uint8_t(DecodeBin(bins, 256 + q));
        if (twoChroma) {
          if (m.u2->coded) m.u2->intra = uint8_t(DecodeBin(bins, 128 + q));
          if (m.v2->coded) m.v2->intra = uint8_t(DecodeBin(bins, 256 + q));
        }
      }
      for (int k = 0; k < 4; ++k) m.l[k]->quantIndex = uint8_t(q);
      m.u->quantIndex = m.v->quantIndex = uint8_t(q);
      if (twoChroma) m.u2->quantIndex = m.v2->quantIndex = uint8_t(q);
      if (p & 0x3C) {
        const int left = int(ReadBitsLE8(fieldReader, 1));
        const int right = int(ReadBitsLE8(fieldReader, 1));
        m.l[0]->frameCoded = m.l[2]->frameCoded = uint8_t(left);
        m.l[1]->frameCoded = m.l[3]->frameCoded = uint8_t(right);
      }
      if (!twoChroma && m.l[0]->coded)
        for (int k = 0; k < 4; ++k) m.l[k]->flat = uint8_t((p >> 6) & 1);
    }
  FinishBinDecoder(bins);
  const bool ok = !bins->Damaged();
  CodecPoolFree(c->pool, bins);
  return ok;
}

int ParseTextureHeader(CodecContext* c, int* n, const uint8_t* data, const uint8_t* end) {
  PartitionReader r;
  const int used = OpenPartition(c->pool, &r, data, end, kTextureHeaderId, c->partitionModels, c->modelMode);
  if (used == 0) return 0;
  for (int i = 1; i < 64; ++i) c->acPositionModes[i] = -1;
  *n = r.size > 0 ? r.data[0] : 0;
  if (*n > 64) {
    // The position tables have 64 entries; such a header is damaged.
    ClosePartitionReader(c->pool, &r);
    return 0;
  }
  if (*n != 0) {
    r.bytePos = 1;
    c->quantMatrix[0][0] = ReadReaderByte(&r);
    c->quantMatrix[1][0] = ReadReaderByte(&r);
    c->quantMatrix[2][0] = ReadReaderByte(&r);
    if (ReadReaderByte(&r) != 0) {
      for (int i = 1; i < *n; ++i) {
        if (ReadBitsLE8(&r, 1) == 0) c->acPositionModes[i] = 0;
        else c->acPositionModes[i] = ReadBitsLE8(&r, 1) ? 1 : -1;
      }
    }
  }
  const bool overrun = r.overrun;
  ClosePartitionReader(c->pool, &r);
  return overrun ? 0 : used;
}

void DequantizeBlock(CodecContext* c, int last, const int16_t* levels, int16_t* out, int quantIndex, int plane,
                     int intra) {
  ClearBlock(out);
  if (last > 64) return;
  int32_t dc;
  int set;
  if (!intra) {
    dc = int32_t(c->quantMatrix[2][0]) * levels[0];
    set = 2;
  } else if (plane == 0) {
    dc = int32_t(c->quantMatrix[0][0]) * levels[0];
    set = 0;
  } else {
    dc = int32_t(c->quantMatrix[1][0]) * levels[0] + TransformSelfTestWord();
    set = 1;
  }
  out[0] = int16_t(uint16_t(uint32_t(dc)));
  const uint16_t* q = QuantTables[set][quantIndex & 15];
  // (|d| + 3) >> 3 with the sign of d, and 0 for a zero level: no branch on
  // the level, whose zeros and non-zeros alternate unpredictably.
  for (int i = 1; i < last; ++i) {
    const int c8 = ZigzagScan[i];
    const int32_t d = int32_t(levels[i]) * int32_t(q[c8]);
    const uint32_t sign = uint32_t(d >> 31);
    const uint32_t magnitude = ((uint32_t(d) ^ sign) - sign + 3) >> 3;
    out[c8] = int16_t(uint16_t((magnitude ^ sign) - sign));
  }
}

int DecodeTextureBlocks(CodecContext* c, TextureBlock* blockRecords, int count, int width, int height,
                        const uint8_t* data, const uint8_t* end, uint8_t* targetY, uint8_t* targetU,
                        uint8_t* targetV) {
  const ChromaSize chroma = ChromaOf(c->chromaFormat, width, height);
  int n = 0;
  const int headerBytes = ParseTextureHeader(c, &n, data, end);
  if (headerBytes == 0) return -1;
  MirrorRows(targetY, width, height);
  MirrorRows(targetU, chroma.width, chroma.height);
  MirrorRows(targetV, chroma.width, chroma.height);
  if (n == 0) {
    for (int k = 0; k < count; ++k) blockRecords[k].coded = 0;
    return headerBytes;
  }
  const bool inter = c->pictureType != kPictureIntra;
  const uint8_t* at = data + headerBytes;
  Partition parts[64];
  bool damaged = false;
  auto open = [&](int id) {
    if (damaged) return;
    const int used = OpenPartition(c->pool, &parts[id].reader, at, end, id, c->partitionModels, c->modelMode);
    if (used == 0) {
      damaged = true;
      return;
    }
    parts[id].open = true;
    at += used;
  };
  if (inter) {
    open(2);
    open(3);
  }
  StageHook();
  for (int id : {4, 5, 58, 7, 8, 9}) open(id);
  auto closeAll = [&] {
    for (Partition& p : parts)
      if (p.open) ClosePartitionReader(c->pool, &p.reader);
  };
  if (damaged) {
    closeAll();
    return -1;
  }
  // Both decoders in one pool block (nothing in decoding asks the system
  // for memory).
  BinDecoder* const decoders = static_cast<BinDecoder*>(CodecPoolAlloc(c->pool, 2 * sizeof(BinDecoder)));
  if (decoders == nullptr) {
    closeAll();
    return -1;
  }
  BinDecoder* const dcDecoder = &decoders[0];
  BinDecoder* const acDecoder = &decoders[1];
  InitBinDecoder(dcDecoder, &parts[5].reader);
  StageHook();
  if (inter) {
    if (!ReadInterBlockFlags(c, &parts[2].reader, &parts[4].reader, &parts[58].reader, &parts[3].reader))
      damaged = true;
  } else {
    ReadIntraBlockFlags(c, &parts[4].reader, &parts[58].reader);
  }

  alignas(16) int16_t levels[64];
  alignas(16) int16_t out[64];
  uint8_t* const planes[3] = {targetY, targetU, targetV};
  TextureBlock* const records[3] = {c->blockRecordsY, c->blockRecordsU, c->blockRecordsV};
  const int planeWidth[3] = {width, chroma.width, chroma.width};
  const int planeHeight[3] = {height, chroma.height, chroma.height};
  // Without uncoded or magnitude-1 positions the coefficients take the
  // decoder's general loop.
  const int16_t* mask = nullptr;
  for (int i = 1; i < n; ++i)
    if (c->acPositionModes[i] == 0 || c->acPositionModes[i] == 1) mask = c->acPositionModes;
  for (int plane = 0; plane < 3 && !damaged; ++plane) {
    StageHook();
    InitBinDecoder(acDecoder, &parts[plane == 0 ? 7 : plane == 1 ? 8 : 9].reader);
    const int pw = planeWidth[plane];
    const int bw = pw / 8;
    const int bh = planeHeight[plane] / 8;
    auto block = [&](int bx, int by) {
      TextureBlock* record = records[plane] + by * bw + bx;
      uint8_t* dst = planes[plane] + ptrdiff_t(by) * 8 * pw + bx * 8;
      int pitch = pw;
      uint8_t* outPos = dst;
      auto fieldPosition = [&] {
        if (c->fieldPrediction != 0 && record->frameCoded == 0) {
          pitch = 2 * pw;
          if (by & 1) outPos = dst - ptrdiff_t(7) * pw;
        }
      };
      auto flatFromDc = [&]() {
        // The other three blocks of a flat macroblock carry its DC value.
        record[1].dcValue = record->dcValue;
        record[bw].dcValue = record->dcValue;
        record[bw + 1].dcValue = record->dcValue;
        InverseTransformFor(record->quantIndex == 0)(out, levels);
        PutFlatMacroblock(dst, levels, pw, record->frameCoded);
      };
      auto decodeCoefficients = [&](int predictionMode, int dcContext, int acBase) {
        const int p = PredictDc(record, bx, by, bw, predictionMode);
        ClearBlock(levels);
        const int dc = ExtraKernelAt<kSlotDecodeDcValue>()(p, dcDecoder, dcContext);
        levels[0] = int16_t(dc);
        record->dcValue = int16_t(dc);
        const int last =
            ExtraKernelAt<kSlotDecodeAcCoefficients>()(acBase < 0 ? std::abs(dc) : acBase, n, acDecoder, levels, mask);
        DequantizeBlock(c, last, levels, out, record->quantIndex, record->plane, record->intra);
        return last;
      };
      // Most blocks of a smooth picture carry only their DC value.
      auto inverseStore = [&](int last) {
        if (last <= 1) InverseDctStoreDc(out, outPos, pitch);
        else InverseDctStore(record->quantIndex, out, outPos, pitch);
      };
      if (!inter) {
        record->intra = 1;
        const int last = record->coded ? decodeCoefficients(1, 1, record->quantIndex >> 1) : 64;
        fieldPosition();
        if (record->flat == 0) inverseStore(last);
        else if (record->coded) flatFromDc();
        DeblockAfterBlock(record, dst, bw, bh, bx, by);
        return;
      }
      if (record->coded == 0) {
        record->quantIndex = 0;
        record->intra = 0;
        if (plane != 0) {
          record->frameCoded = 1;
        } else {
          const int leftFrame = bx == 0 ? 1 : record[-1].frameCoded;
          const int aboveFrame = by == 0 ? 1 : record[-bw].frameCoded;
          record->frameCoded = uint8_t(leftFrame & aboveFrame);
        }
      } else {
        const int last = decodeCoefficients(2, record->intra, -1);
        fieldPosition();
        if (record->intra == 0) {
          if (last <= 1) InverseDctDc(out, levels);
          else InverseTransformFor(record->quantIndex == 0)(out, levels);
          if (record->flat == 0) KernelAt<kSlotAddResidual8x8>()(outPos, levels, pitch);
          else PutFlatResidual(dst, levels, pw, record->frameCoded);
        } else if (record->flat == 0) {
          inverseStore(last);
        } else {
          flatFromDc();
        }
      }
      if (c->regionMode == 1) RegionDeblockAfterBlock(c, record, dst, bw, bh, bx, by);
      else DeblockAfterBlock(record, dst, bw, bh, bx, by);
    };
    // Luma goes macroblock by macroblock (its four blocks column by column),
    // chroma block by block. One call of `block`, so that it is inlined.
    const int unit = plane == 0 ? 2 : 1;
    const int blocksInUnit = unit * unit;
    for (int uy = 0; uy < bh / unit; ++uy)
      for (int ux = 0; ux < bw / unit; ++ux)
        for (int k = 0; k < blocksInUnit; ++k) block(unit * ux + (k >> 1), unit * uy + (k & 1));
    FinishBinDecoder(acDecoder);
    if (acDecoder->Damaged()) damaged = true;
  }
  FinishBinDecoder(dcDecoder);
  if (dcDecoder->Damaged()) damaged = true;
  for (const Partition& p : parts)
    if (p.open && p.reader.overrun) damaged = true;
  CodecPoolFree(c->pool, decoders);
  closeAll();
  return damaged ? -1 : int(at - data);
}
