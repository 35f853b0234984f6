/*
 * Decodes the texture data of one picture into its three planes. DecodeTextureBlocks reads the
 * header, opens the partitions that follow it, has a flag reader fill the block records, and then
 * predicts, dequantises, transforms, stores and deblocks block by block. The records are the
 * shared state: the flag readers write them before the first block, and the block loop reads them
 * and updates DC values and some flags for later blocks. Damage is collected in one flag and
 * reported as -1 at the end, when the planes may already be partly written.
 */
#include "codec/texture_decoding.h"

#include <bit>
#include <cstddef>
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
  // aligned(2) lets the stores take any int16_t pointer, and may_alias lets the vector type
  // overlay int16_t storage.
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

// Reflects three rows beyond the top and bottom edges without repeating the edge row: with height
// 16, row -1 copies row 1 and row 18 copies row 12. The plane needs room for three rows on both
// sides, a height of at least 4 and a pitch equal to its width.
void MirrorRows(uint8_t* plane, int width, int height) {
  for (int k = 1; k <= 3; ++k) {
    std::memcpy(plane - ptrdiff_t(k) * width, plane + ptrdiff_t(k) * width, size_t(width));
    std::memcpy(plane + ptrdiff_t(height - 1 + k) * width, plane + ptrdiff_t(height - 1 - k) * width, size_t(width));
  }
}

// A record's six flag bytes (its DC value kept), packed, and put in two stores.
constexpr uint64_t PackRecord(int coded, int plane, int q, int intra, int flat, int frameCoded) {
  // Each argument takes one byte in the order of the record's fields, so it must fit 8 bits: coded
  // 1, plane 2, quantiser 5 and intra 0 give the low word 0x00050201.
  return uint64_t(coded) | uint64_t(plane) << 8 | uint64_t(q) << 16 | uint64_t(intra) << 24 | uint64_t(flat) << 32 |
         uint64_t(frameCoded) << 40;
}
inline void PutPacked(TextureBlock* r, uint64_t packed) {
  static_assert(offsetof(TextureBlock, frameCoded) == 5 && offsetof(TextureBlock, dcValue) == 6);
  static_assert(std::endian::native == std::endian::little);
  const uint32_t low = uint32_t(packed);
  const uint16_t high = uint16_t(packed >> 32);
  std::memcpy(r, &low, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(r) + 4, &high, 2);
}
inline void PutRecord(TextureBlock* r, int coded, int plane, int q, int intra, int flat, int frameCoded) {
  PutPacked(r, PackRecord(coded, plane, q, intra, flat, frameCoded));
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

// Luma records lie in raster order, bw to a row: at width 64, macroblock (1, 1) starts at 2 x 8 +
// 2 = 18 and its lower pair at 26. In 4:2:2 a macroblock spans two chroma record rows, so the
// second pair lies cbw further on; otherwise u2 and v2 are null and must not be written.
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
  // Tells the closing pass which readers were opened.
  PartitionReader reader;
  bool open = false;
};

}  // namespace

// Reads four quantiser bits and three field bits for each macroblock, flat or not, so both
// partitions advance by a fixed amount. The records get intra 0 here; the block loop sets it to 1
// before decoding.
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
      // A flat macroblock codes just its first luma block, whose DC value the block loop later
      // copies to the other three. The left bit covers the two blocks of the left column, the
      // right bit those of the right column.
      PutRecord(m.l[0], 1, 0, q, 0, flat, left);
      PutRecord(m.l[1], 1 - flat, 0, q, 0, flat, right);
      PutRecord(m.l[2], 1 - flat, 0, q, 0, flat, left);
      PutRecord(m.l[3], 1 - flat, 0, q, 0, flat, right);
      PutRecord(m.u, 1, 1, q, 0, 0, 1);
      PutRecord(m.v, 1, 2, q, 0, 0, 1);
      if (twoChroma) {
        PutRecord(m.u2, 1, 1, q, 0, 0, 1);
        PutRecord(m.v2, 1, 2, q, 0, 0, 1);
      }
    }
}

// Fills the records from one pattern byte a macroblock, reading quantiser, intra decisions and
// field bits only where the pattern calls for them. The order of reads is part of the format: one
// read too many or too few shifts the values of all later macroblocks. Returns false when the pool
// has no room or the decision data is damaged.
bool ReadInterBlockFlags(CodecContext* c, PartitionReader* patternReader, PartitionReader* quantReader,
                         PartitionReader* fieldReader, PartitionReader* intraSource) {
  if (c->width < 16 || c->height < 16) return true;
  // Decoding takes its memory from the slice decoder's pool, never from the
  // system; a pool without room leaves the picture undecodable.
  BinDecoder* bins = static_cast<BinDecoder*>(CodecPoolAlloc(c->pool, sizeof(BinDecoder)));
  if (bins == nullptr) return false;
  InitBinDecoder(bins, intraSource);
  const bool twoChroma = c->chromaFormat == 1;
  // The context's fields read once: the record stores below could alias them.
  const int mbw = c->width / 16;
  const int mbh = c->height / 16;
  const int bw = c->width / 8;
  const int cbw = c->width / 16;
  TextureBlock* const recordsY = c->blockRecordsY;
  TextureBlock* const recordsU = c->blockRecordsU;
  TextureBlock* const recordsV = c->blockRecordsV;
  {
    // The intra decisions with the decoder's state held locally.
    BinRun intraBin(bins);
    for (int my = 0; my < mbh; ++my)
      for (int mx = 0; mx < mbw; ++mx) {
        const int p = ReadReaderByte(patternReader);
        // The records of the macroblock (as RecordsOf gives them).
        TextureBlock* const y0 = recordsY + (2 * my) * bw + 2 * mx;
        const int chromaAt = (twoChroma ? 2 * my : my) * cbw + mx;
        TextureBlock* const u0 = recordsU + chromaAt;
        TextureBlock* const v0 = recordsV + chromaAt;
        // The last two pointers have a meaning in 4:2:2 alone, hence the twoChroma tests before
        // they are used.
        MacroblockRecords m{{y0, y0 + 1, y0 + bw, y0 + bw + 1}, u0, v0, u0 + cbw, v0 + cbw};
        if (p == 0) {  // nothing coded: no quantiser, no decision, no field bits
          for (TextureBlock* r : m.l) PutPacked(r, PackRecord(0, 0, 0, 0, 0, 1));
          PutPacked(m.u, PackRecord(0, 1, 0, 0, 0, 1));
          PutPacked(m.v, PackRecord(0, 2, 0, 0, 0, 1));
          if (twoChroma) {
            PutPacked(m.u2, PackRecord(0, 1, 0, 0, 0, 1));
            PutPacked(m.v2, PackRecord(0, 2, 0, 0, 0, 1));
          }
          continue;
        }
        // Each record's flags are settled first and written once: the
        // pattern bits say which blocks are coded (luma 5..2, U 1, V 0, the
        // second chroma pair 6 and 7 in 4:2:2); a coded macroblock reads its
        // quantiser and one intra decision a coded block, in this order.
        const int q = int(ReadBitsLE8(quantReader, 4));
        // For example p = 0x23 codes the first luma block, U and V: bits 5, 1 and 0.
        const int l0 = (p >> 5) & 1, l1 = (p >> 4) & 1, l2 = (p >> 3) & 1, l3 = (p >> 2) & 1;
        const int i0 = l0 ? intraBin(q) : 0;
        const int i1 = l1 ? intraBin(q) : 0;
        const int i2 = l2 ? intraBin(q) : 0;
        const int i3 = l3 ? intraBin(q) : 0;
        const int u = (p >> 1) & 1, v = p & 1;
        // With q at most 15, the offsets 128 and 256 keep the arguments of luma, U and V apart.
        const int iu = u ? intraBin(128 + q) : 0;
        const int iv = v ? intraBin(256 + q) : 0;
        int left = 1, right = 1;
        // The two field bits are present only when a luma block is coded; otherwise both columns
        // count as frame coded.
        if (p & 0x3C) {
          left = int(ReadBitsLE8(fieldReader, 1));
          right = int(ReadBitsLE8(fieldReader, 1));
        }
        // Bit 6 has two meanings: flat without a second chroma pair, the second U block in 4:2:2.
        // It is ignored when the first luma block is uncoded, since a flat macroblock takes its
        // value from that block.
        const int flat = !twoChroma && l0 ? (p >> 6) & 1 : 0;
        PutRecord(m.l[0], l0, 0, q, i0, flat, left);
        PutRecord(m.l[1], l1, 0, q, i1, flat, right);
        PutRecord(m.l[2], l2, 0, q, i2, flat, left);
        PutRecord(m.l[3], l3, 0, q, i3, flat, right);
        PutRecord(m.u, u, 1, q, iu, 0, 1);
        PutRecord(m.v, v, 2, q, iv, 0, 1);
        if (twoChroma) {
          const int u2 = (p >> 6) & 1, v2 = (p >> 7) & 1;
          const int iu2 = u2 ? intraBin(128 + q) : 0;
          const int iv2 = v2 ? intraBin(256 + q) : 0;
          PutRecord(m.u2, u2, 1, q, iu2, 0, 1);
          PutRecord(m.v2, v2, 2, q, iv2, 0, 1);
        }
      }
  }
  FinishBinDecoder(bins);
  // The verdict is taken after the decoder is finished and before its memory goes back to the
  // pool.
  const bool ok = !bins->Damaged();
  CodecPoolFree(c->pool, bins);
  return ok;
}

// Returns the bytes used, or 0 for a header that cannot be used. n is the limit on coefficient
// positions, DC included; 0 means the picture has no texture, and then the DC multipliers stay as
// they were.
int ParseTextureHeader(CodecContext* c, int* n, const uint8_t* data, const uint8_t* end) {
  PartitionReader r;
  const int used = OpenPartition(c->pool, &r, data, end, kTextureHeaderId, c->partitionModels, c->modelMode);
  if (used == 0) return 0;
  // Modes are reset first because the header describes positions 1 to n - 1 at most, and none when
  // its mode byte is 0. A position left at -1 is coded in the general way.
  for (int i = 1; i < 64; ++i) c->acPositionModes[i] = -1;
  *n = r.size > 0 ? r.data[0] : 0;
  if (*n > 64) {
    // The position tables have 64 entries; such a header is damaged.
    ClosePartitionReader(c->pool, &r);
    return 0;
  }
  if (*n != 0) {
    // Byte 0 was read straight from the data as n, so the reader is moved past it.
    r.bytePos = 1;
    // DC multipliers for intra luma, intra chroma and inter blocks, in that order; DequantizeBlock
    // uses them in place of a table entry.
    c->quantMatrix[0][0] = ReadReaderByte(&r);
    c->quantMatrix[1][0] = ReadReaderByte(&r);
    c->quantMatrix[2][0] = ReadReaderByte(&r);
    if (ReadReaderByte(&r) != 0) {
      for (int i = 1; i < *n; ++i) {
        // A 0 bit gives mode 0, the bits 1 1 give mode 1, and 1 0 leaves the position general.
        if (ReadBitsLE8(&r, 1) == 0) c->acPositionModes[i] = 0;
        else c->acPositionModes[i] = ReadBitsLE8(&r, 1) ? 1 : -1;
      }
    }
  }
  const bool overrun = r.overrun;
  ClosePartitionReader(c->pool, &r);
  return overrun ? 0 : used;
}

// Turns levels in scan order into coefficients in raster order. last is the end of the used scan
// positions; those from last on stay 0, and a last above 64 leaves the whole block zero.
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
  // The DC product keeps its low 16 bits; it is neither divided by 8 nor clamped.
  out[0] = int16_t(uint16_t(uint32_t(dc)));
  const uint16_t* q = QuantTables[set][quantIndex & 15];
  // (|d| + 3) >> 3 with the sign of d, and 0 for a zero level: no branch on
  // the level, whose zeros and non-zeros alternate unpredictably.
  for (int i = 1; i < last; ++i) {
    const int c8 = ZigzagScan[i];
    // The widest product, 32768 x 42240, still fits 32 bits. Level -3 with entry 88 gives d =
    // -264, magnitude (264 + 3) >> 3 = 33 and a stored -33.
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
  // The borders are mirrored before any block is written, so they hold rows the planes had on
  // entry. This also happens for a picture without texture.
  MirrorRows(targetY, width, height);
  MirrorRows(targetU, chroma.width, chroma.height);
  MirrorRows(targetV, chroma.width, chroma.height);
  if (n == 0) {
    for (int k = 0; k < count; ++k) blockRecords[k].coded = 0;
    return headerBytes;
  }
  const bool inter = c->pictureType != kPictureIntra;
  const uint8_t* at = data + headerBytes;
  // Indexed by partition id, the highest of which is 58.
  Partition parts[64];
  bool damaged = false;
  // Each partition starts where the one before it ended, so after a failure the next start is
  // unknown and later calls do nothing.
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
  // This is the order in the stream: quantisers, DC values, field bits, then the coefficients of
  // luma, U and V.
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
  // One DC decoder runs on through all three planes, while the AC decoder starts anew for each
  // plane on that plane's partition.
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
      // Field-coded blocks take every second row. The lower block starts at row 8 - 7 = 1 of its
      // macroblock and covers rows 1, 3 to 15; the upper one covers 0, 2 to 14.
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
        // levels also receives the inverse transform's output, so it still holds samples of an
        // earlier block.
        ClearBlock(levels);
        const int dc = ExtraKernelAt<kSlotDecodeDcValue>()(p, dcDecoder, dcContext);
        levels[0] = int16_t(dc);
        // Stored before the next block is visited, since PredictDc works from the records.
        record->dcValue = int16_t(dc);
        // A negative acBase selects the size of the DC value just decoded, so the DC value has to
        // be read first.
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
        // Must be set before decoding, because DequantizeBlock picks its multiplier and table by
        // it.
        record->intra = 1;
        // The uncoded blocks here are the last three of a flat macroblock; they reach neither
        // store below, so their 64 goes unused.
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
          // An uncoded luma block is frame coded only if its left and upper neighbours both are; a
          // neighbour outside the picture counts as frame coded. Its samples are left alone until
          // the deblocking below.
          record->frameCoded = uint8_t(leftFrame & aboveFrame);
        }
      } else {
        const int last = decodeCoefficients(2, record->intra, -1);
        fieldPosition();
        // Inter blocks add their residual to what the target already holds; intra blocks overwrite
        // it.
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
    // Rounding down leaves out an odd last row or column of luma blocks: height 1080 gives bh =
    // 135 and 67 units.
    for (int uy = 0; uy < bh / unit; ++uy)
      for (int ux = 0; ux < bw / unit; ++ux)
        for (int k = 0; k < blocksInUnit; ++k) block(unit * ux + (k >> 1), unit * uy + (k & 1));
    FinishBinDecoder(acDecoder);
    if (acDecoder->Damaged()) damaged = true;
  }
  FinishBinDecoder(dcDecoder);
  if (dcDecoder->Damaged()) damaged = true;
  // Covers the quantiser and field readers too, which no bin decoder checks, and has to run before
  // the readers are closed.
  for (const Partition& p : parts)
    if (p.open && p.reader.overrun) damaged = true;
  CodecPoolFree(c->pool, decoders);
  closeAll();
  // On success the result is the header plus all partitions opened, so the caller can go on from
  // there.
  return damaged ? -1 : int(at - data);
}
