// The codec's process-wide state, in one place. Each is filled once by the
// kernel set-up (or before main) and then only read by every decoder
// thread, or is the process's one set of slice decoders:
//   CodecKernels (kernel_slots.h): the codec's kernel dispatch tables
//     (OverlapTable, ExtraKernelTable, PostFilterTable, AuxKernelTable);
//   kKernelTablesFilledAtStart (kernel_slots.h): the start-up fill of those
//     tables, which every user links;
//   HalfSampleTables (codec_context.h): the half-sample interpolators copied
//     from the kernel tables;
//   Quant (quant_tables.h): the dequantisation tables and the zigzag scan;
//   BitLengthTable (partitions.h) and bin_coding::DecisionTables
//     (bin_coder.h): the entropy decoders' tables;
//   SliceDecoders (slice_decoders.h): the up to eight slice decoders the
//     decoder thread sets up for the stream's layout.
#pragma once

#include "codec/bin_coder.h"
#include "codec/codec_context.h"
#include "codec/kernel_slots.h"
#include "codec/partitions.h"
#include "codec/quant_tables.h"
#include "codec/slice_decoders.h"
