// The envelope library: pulse envelopes as expression trees, sampled on a
// cached time grid.
//
// Its folders: core/ the node base, leaves, the thread setting and the byte
// primitives of records; shapes/ the leaves; algebra/ the composites;
// sampling/ the cache, lazy waves, a leaf's and a sum's placement, decode
// windows and the overlap-add kernels; batch/ align, split, DAC codes and
// waveform tables; output/ channels, their filters and corrections up to DAC
// words; persistence/ the bytes.
//
// The words of its interface:
//   AbstractEnvelope  a node of a tree; Envelope is a leaf (a shape), Leaf<D>
//                     the base that derives a leaf's shared members from its
//                     field list.
//   field list        a leaf's static fields(): each stored parameter once, in
//                     constructor order, with its check.
//   EnvType           a node's kind tag, from the kind table (core/types.h);
//                     the numbers are part of the serialized format.
//   WaveCache         the grid (its resolution) and the blocks of samples
//                     computed so far, each computed once per distinct shape.
//   EnvFeature        the integers that tell a leaf's shape apart in the
//                     cache: quantized parameters, then their exact bits.
//   model             a leaf's unit-amplitude samples on the grid, any range of
//                     its block (real_samples, complex_samples), asked for on
//                     a cache miss; a long block's windows take pieces of it.
//   LazyArray         a cached block times a scale, copied only when changed;
//                     TimedLazyArray adds the time of its first sample.
//   real_time_func,   a node sampled on the cache grid with an extra delay:
//   complex_time_func float32 or complex64 samples.
//   EnvShift, EnvProd a delay of one child; a constant factor (RealEnvProd or
//                     COMPLEXEnvProd in Python) of one child.
//   EnvSum            the sum of its children; in normal form only at the root.
//   PulseRun          children of a sum held as arrays: one shared child, a
//                     delay each and perhaps an amplitude each (what align
//                     makes); a sum's segments are runs and single children.
//   MixExp, EnvMix    the carrier exp(i (-2 pi df t + phase)); an envelope
//                     times its carrier.
//   children          a node's children in record order, each a ChildRef: a
//                     node and whether its parent owns it alone, or a run
//                     (its nodes not made); what every walk of a tree opens.
//   copy_with         a node's part of a deep copy; the CopyMap keeps each
//                     shared node copied once, so it stays shared.
//   SVIT              a node's position in the serialized node table.
//   set_deserialized_env_ptr
//                     links a node read from bytes to the children at the
//                     positions the reader parsed, once every node exists.
#pragma once

#include "algebra/child.h"
#include "algebra/mix.h"
#include "algebra/run.h"
#include "algebra/shift_prod.h"
#include "algebra/sum.h"
#include "batch/align.h"
#include "batch/dac.h"
#include "batch/split.h"
#include "batch/waveform_table.h"
#include "core/abstract_envelope.h"
#include "core/byte_io.h"
#include "core/env_feature.h"
#include "core/envelope.h"
#include "core/lazy_array.h"
#include "core/leaf.h"
#include "core/leaf_chain.h"
#include "core/math.h"
#include "core/node_arena.h"
#include "core/quantize.h"
#include "core/rounding.h"
#include "core/threads.h"
#include "core/types.h"
#include "core/wave_alloc.h"
#include "output/channel.h"
#include "output/recurrence.h"
#include "persistence/describe.h"
#include "persistence/equality.h"
#include "persistence/serialization.h"
#include "sampling/decode.h"
#include "sampling/kernels.h"
#include "sampling/overlap_add.h"
#include "sampling/placement.h"
#include "sampling/resolve.h"
#include "sampling/wave_cache.h"
// Every header of shapes/, listed by the build.
#include "every_shape.h"
