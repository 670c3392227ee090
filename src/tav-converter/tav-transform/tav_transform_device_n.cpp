// DeviceN transforms: the DeviceN test, the record, the unpacking buffer of a call, the planar
// bitmap step and the single-colour step.
#include "tav-converter/tav-transform/tav_transform_device_n.h"

#include <cstring>

#include "tav-converter/tav-transform-comp/tav-no/tav_no_component.h"
#include "tav-csd/tav_csd.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"
#include "tav-util/tav_memory.h"
#include "tuvo/tbc.h"

#define DEVICE_N_PATH "tav-kv/tav-converter/tav-transform/tav-transform-device-n"

namespace {

// Bounds the in and out pointer tables of the bitmap step. The create function refuses larger
// sample counts, so the loops over in_chans and out_chans do no check of their own.
constexpr uint32_t kPlanes = TAV_TC_MAX_PLANES;

// The whole-byte depth the callbacks work at for a source depth.
uint32_t work_depth(uint32_t bits) { return bits <= 8 ? 8u : bits <= 16 ? 16u : 32u; }

// Must pass before a depth is used as an index into tnc_depth_index_from_value.
bool valid_depth(uint32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32; }

// Alpha is not counted here; callers add it. cp_Csd is read unchecked, so it must be non-null.
uint32_t channels_of(const CsdPointer* c) {
  return uint32_t(c->cp_Csd->csd_NumBaseChans) + uint32_t(c->cp_Csd->csd_NumNamedChans);
}

// The first n planes of a side start on a byte and step alike by whole bytes: the pixel stride
// of that side in bytes, else 0.
int32_t whole_byte_stride(const int32_t* offsets, const int32_t* steps, uint32_t n) {
  // Null offsets count as all zero. Steps are in bits: four planes stepping 32 give a stride of 4
  // bytes, while a step of 4 bits gives 0. A single stride is returned because the tint callback
  // takes one stride for all planes of a side.
  if (steps == nullptr || n == 0 || steps[0] <= 0 || steps[0] % 8 != 0) return 0;
  for (uint32_t i = 0; i < n; ++i)
    if ((offsets != nullptr && offsets[i] != 0) || steps[i] != steps[0]) return 0;
  return steps[0] / 8;
}

// The alpha samples of `count` pixels at the work depth, from one plane to another.
void copy_alpha(const uint8_t* from, int64_t from_stride, uint8_t* to, int64_t to_stride, uint32_t depth,
                int64_t count) {
  // Strides are in bytes and the depth in bits, so a 16-bit sample moves 2 bytes per pixel. memcpy
  // puts no alignment demand on either plane.
  const size_t size = depth / 8;
  for (int64_t i = 0; i < count; ++i, from += from_stride, to += to_stride) std::memcpy(to, from, size);
}

}  // namespace

extern "C" {

void tav_transform_is_device_n(CsdPointer* csd, uint8_t follow_alternate, uint8_t* is_device_n,
                               CsdPointer** callback_csd) {
  *is_device_n = 0;
  if (csd == nullptr) return;
  // A CSD that says "use the alternate" and has none is not a space of its own.
  if ((csd->cp_Format & TAV_CSD_USE_ALTERNATE) && csd->cp_Alternate == nullptr) return;
  // From here on both the test and the reported CSD concern the resolved space, not the one passed
  // in.
  csd = tav_resolve_csd(csd, follow_alternate);
  if (!tav_csd_is_devicen(csd)) return;
  *is_device_n = 1;
  // *callback_csd is written only when the space has a process CSD, so the caller must preset it.
  // A DeviceN space without one still answers 1.
  if (csd->cp_ProcessCsd != nullptr && callback_csd != nullptr) *callback_csd = csd;
}

// Checks everything and sets up the unpacker before allocating the record, so no failure path has
// anything to release and *out is written only on success. The record borrows the tint callbacks
// and their user data from the DeviceN CSD, so that data must stay valid as long as the record is
// used.
bool tav_transform_create_device_n(tav_cticket* ticket, CsdPointer* device_n_csd, CsdPointer* process_csd,
                                   uint32_t src_depth, uint8_t src_alpha, uint8_t, uint32_t unpacked_depth, uint8_t,
                                   uint8_t, CsdPointer* target_csd, uint32_t target_depth, uint8_t target_alpha,
                                   transform_device_n** out) {
  if (ticket == nullptr || ticket->instance == nullptr) return false;
  TER_Instance* err = ticket->err;
  if (out == nullptr || device_n_csd == nullptr || device_n_csd->cp_Csd == nullptr || process_csd == nullptr ||
      process_csd->cp_Csd == nullptr || target_csd == nullptr || target_csd->cp_Csd == nullptr) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "DeviceN transform needs its DeviceN, process and target spaces");
    return false;
  }
  // Source depths of 1, 2, 4 and 8 bits must come with an unpacked depth of 8; 16 goes with 16 and
  // 32 with 32.
  if (!valid_depth(src_depth) || unpacked_depth != work_depth(src_depth)) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "Invalid bit depth for a DeviceN transform");
    return false;
  }
  // One alpha sample is added to both sides, because the bitmap step carries the source alpha from
  // the last input plane to the last output plane. Four inks with alpha and a four-channel process
  // space give 5 and 5. in_chans equal to a means there are no inks.
  const uint32_t a = src_alpha ? 1 : 0;
  const uint32_t in_chans = channels_of(device_n_csd) + a, out_chans = channels_of(process_csd) + a;
  // Every road hands DeviceN and process pixels over as plane tables.
  if (in_chans > kPlanes || out_chans > kPlanes || in_chans == a) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "DeviceN or process pixels have no inks or more samples than a plane table");
    return false;
  }
  tnc_converter unpacker{};
  // Each plane is unpacked on its own (planes may step differently), the alpha plane too; the
  // unpacked pixels keep the source's alpha and premultiply mode, so the one-plane converter
  // only changes the depth.
  if (!TNC_converter_init_nchan(1, 0, 0, tnc_depth_index_from_value[src_depth], 0, 0,
                                tnc_depth_index_from_value[unpacked_depth], &unpacker)) {
    TAV_ERROR(err, 1, 4, DEVICE_N_PATH, "DeviceN unpacking could not be set up");
    return false;
  }
  auto* t = static_cast<transform_device_n*>(tav_memory_calloc(ticket->allocator, ticket->instance->os, err,
                                                               ticket->instance->log, sizeof(transform_device_n)));
  if (t == nullptr) {
    TAV_ERROR(err, 1, 1, DEVICE_N_PATH, "transform_device_n could not be allocated");
    return false;
  }
  const uint32_t target_samples = channels_of(target_csd) + (target_alpha ? 1 : 0);
  // Either callback may be null here: the bitmap and colour steps each test the one they need.
  t->user_data = device_n_csd->cp_TintUserData;
  t->color_fn = device_n_csd->cp_TintColorFn;
  t->bitmap_fn = device_n_csd->cp_TintBitmapFn;
  t->src_depth = src_depth;
  t->unpacked_depth = unpacked_depth;
  t->in_chans = in_chans;
  t->out_chans = out_chans;
  // Given the depth check above, this is 1 just for 1, 2 and 4 bit sources.
  t->unpack = src_depth < unpacked_depth ? 1 : 0;
  // Set when a process pixel has deeper samples or more of them than a target pixel. A
  // four-channel process space going to a three-channel target at equal depth, without alpha,
  // gives 4 > 3 and so 1.
  t->by_scanline = unpacked_depth > target_depth || out_chans > target_samples ? 1 : 0;
  t->alpha = uint8_t(a);
  t->unpacker = unpacker;
  *out = t;
  return true;
}

// Frees the record alone: the unpacker lives inside it by value, and the tint user data is not
// released here.
void tav_transform_destroy_device_n(tav_cticket* ticket, transform_device_n* transform) {
  if (ticket == nullptr || transform == nullptr) return;
  tav_memory_free(ticket->allocator, ticket->instance->os, ticket->err, ticket->instance->log, transform);
}

// Packed sources force the answer to 1 whatever by_scanline holds; a null record gives 0.
void tav_transform_device_n_is_by_scanline(const transform_device_n* t, uint8_t* out) {
  *out = t == nullptr ? 0 : t->unpack ? 1 : t->by_scanline;
}

bool tav_transform_device_n_get_bit_depth(const transform_device_n* t, uint32_t* src_depth, uint32_t* unpacked_depth) {
  if (src_depth) *src_depth = t->src_depth;
  if (unpacked_depth) *unpacked_depth = t->unpacked_depth;
  return true;
}

// Both counts include the alpha sample when the record has one. Either output pointer may be null.
bool tav_transform_device_n_get_num_channels(const transform_device_n* t, uint32_t* in_chans, uint32_t* out_chans) {
  if (in_chans) *in_chans = t->in_chans;
  if (out_chans) *out_chans = t->out_chans;
  return true;
}

// A source can go straight to the callback only if it needs no depth change and its planes share
// one whole-byte stride. For the destination the layout alone decides.
bool tav_transform_device_n_planes_direct(const transform_device_n* t, uint8_t source, const int32_t* bit_offsets,
                                          const int32_t* steps) {
  if (source) return !t->unpack && whole_byte_stride(bit_offsets, steps, t->in_chans) != 0;
  return whole_byte_stride(bit_offsets, steps, t->out_chans) != 0;
}

// Makes room for one row of unpacked pixels, interleaved so that all planes share one stride. With
// 5 samples at 8 bits and a width of 100, the step is 40 bits, the row takes 500 bytes and the
// planes start at bytes 0 to 4.
bool tav_transform_device_n_allocate_internal_buffer(tav_instance* inst, const transform_device_n* t,
                                                     tav_allocator* allocator, TER_Instance* err, int32_t width,
                                                     tav_device_n_buffer* buffer) {
  *buffer = tav_device_n_buffer{};
  if (inst == nullptr || t == nullptr || width < 0) return false;
  const int64_t step = int64_t{t->unpacked_depth} * t->in_chans;
  const int64_t row_bytes = (int64_t{width} * step + 7) / 8;
  // The 64-bit product is tested first because row_bytes is stored as an int32_t.
  if (row_bytes > INT32_MAX) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "DeviceN rows are too wide");
    return false;
  }
  // A zero width still allocates one byte, so a null block can only mean failure.
  auto* block = static_cast<uint8_t*>(
      tav_memory_alloc(allocator, inst->os, err, inst->log, size_t(row_bytes > 0 ? row_bytes : 1)));
  if (block == nullptr) {
    TAV_ERROR(err, 1, 1, DEVICE_N_PATH, "Unable to allocate memory for temporary image buffer");
    return false;
  }
  buffer->block = block;
  for (uint32_t i = 0; i < t->in_chans; ++i) {
    buffer->planes[i] = block + i * (t->unpacked_depth / 8);
    buffer->steps[i] = int32_t(step);
  }
  buffer->row_bytes = int32_t(row_bytes);
  return true;
}

// Clearing the record after the free lets a second call find a null block and do nothing.
void tav_transform_device_n_free_internal_buffer(tav_instance* inst, const transform_device_n*,
                                                 tav_allocator* allocator, TER_Instance* err,
                                                 tav_device_n_buffer* buffer) {
  if (inst != nullptr && buffer->block != nullptr) tav_memory_free(allocator, inst->os, err, inst->log, buffer->block);
  *buffer = tav_device_n_buffer{};
}

// The buffer may be null when the source planes can be used directly. Null tables, negative sizes
// and a callback failure return false with no error recorded here; after a callback failure, rows
// already converted stay in the destination.
bool tav_transform_device_n_bitmap_planar(const transform_device_n* t, const tav_device_n_buffer* buffer,
                                          TER_Instance* err, uint8_t* const* src_planes, uint8_t* const* dst_planes,
                                          int32_t src_row_bytes, int32_t dst_row_bytes, const int32_t* src_bit_offsets,
                                          const int32_t* dst_bit_offsets, const int32_t* src_steps,
                                          const int32_t* dst_steps, int32_t width, int32_t height) {
  if (t == nullptr || src_planes == nullptr || dst_planes == nullptr || src_steps == nullptr || dst_steps == nullptr ||
      width < 0 || height < 0)
    return false;
  // An empty rectangle succeeds even for a space without a bitmap callback.
  if (width == 0 || height == 0) return true;
  if (t->bitmap_fn == nullptr) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "DeviceN space has no bitmap tint transform");
    return false;
  }
  const uint32_t u = t->unpacked_depth, nin = t->in_chans, nout = t->out_chans;
  const bool direct = tav_transform_device_n_planes_direct(t, 1, src_bit_offsets, src_steps);
  // There is no buffer on the output side: the callback writes straight into the destination
  // planes, so they must have a whole-byte stride.
  const int32_t out_stride = whole_byte_stride(dst_bit_offsets, dst_steps, nout);
  if ((!direct && (buffer == nullptr || buffer->block == nullptr)) || out_stride == 0) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "DeviceN planes cannot be handed to the tint transform");
    return false;
  }
  const int32_t in_stride = direct ? src_steps[0] / 8 : buffer->steps[0] / 8;
  // One call for the whole rectangle when the rows of both sides follow one another.
  const bool rows_follow = direct && int64_t{src_row_bytes} == int64_t{width} * in_stride &&
                           int64_t{dst_row_bytes} == int64_t{width} * out_stride &&
                           int64_t{width} * height <= INT32_MAX;
  const int32_t rows = height == 1 || rows_follow ? 1 : height;
  // The product cannot overflow: it is either one row or was bounded by INT32_MAX in rows_follow.
  // At width 100, height 50 and 4-byte pixels, row strides of 400 on both sides give one call of
  // 5000 pixels; padded rows give 50 calls of 100.
  const int32_t pixels = rows == 1 ? width * height : width;
  void* in[kPlanes] = {};
  void* out[kPlanes] = {};
  for (int32_t y = 0; y < rows; ++y) {
    if (direct) {
      for (uint32_t i = 0; i < nin; ++i) in[i] = src_planes[i] + int64_t{y} * src_row_bytes;
    } else {
      // Each source plane of the row into its samples of the buffer.
      for (uint32_t i = 0; i < nin; ++i) {
        uint8_t* from = src_planes[i] + int64_t{y} * src_row_bytes;
        uint8_t* to = buffer->planes[i];
        const int32_t offset = src_bit_offsets ? src_bit_offsets[i] : 0, zero = 0;
        // Converts one plane of one row. Sources already at the work depth also come here when
        // their planes step unevenly or start off a byte boundary.
        tav_tc_run_planar(&t->unpacker, &from, &to, &offset, &zero, src_row_bytes, buffer->row_bytes, &src_steps[i],
                          &buffer->steps[i], width, 1);
        in[i] = buffer->planes[i];
      }
    }
    for (uint32_t i = 0; i < nout; ++i) out[i] = dst_planes[i] + int64_t{y} * dst_row_bytes;
    if (!t->bitmap_fn(t->user_data, in, out, in_stride, out_stride, int32_t(u), pixels)) return false;
    // Runs after the callback so that the source alpha replaces whatever the callback left in that
    // plane. When both tables name the same plane the samples are already in place, and memcpy
    // must not be given overlapping memory.
    if (t->alpha && in[nin - 1] != out[nout - 1])
      copy_alpha(static_cast<const uint8_t*>(in[nin - 1]), in_stride, static_cast<uint8_t*>(out[nout - 1]), out_stride,
                 u, pixels);
  }
  return true;
}

bool tav_transform_device_n_color(const transform_device_n* t, TER_Instance* err, tbc_color* src, tbc_color* dst) {
  if (t == nullptr || src == nullptr || dst == nullptr) return false;
  if (t->color_fn == nullptr) {
    TAV_ERROR(err, 1, 3, DEVICE_N_PATH, "DeviceN space has no colour tint transform");
    return false;
  }
  tbc_color* in = src;
  // The scaling is done in dst so that src stays unchanged. The callback then gets the same record
  // as input and output.
  if (uint32_t(src->bits) != t->unpacked_depth) {
    TBC_color_copy(dst, src);
    TBC_color_scale_bit_depth(dst, int(t->unpacked_depth));
    in = dst;
  }
  if (!t->color_fn(t->user_data, in, dst)) {
    TAV_ERROR(err, 1, 1, DEVICE_N_PATH, "The TAV_TintTransformColorFn returned FALSE.");
    return false;
  }
  // The converter takes the callback's colour as its source: it must be a colour value.
  const bool fl = dst->bits == TBC_FLOAT_BITS;
  // Float colours and integer codes have different capacities, so the limit follows the depth the
  // callback returned. count includes alpha, so it may not be less than has_alpha.
  const int capacity = fl ? TBC_MAX_FLOATS : TBC_MAX_CODES;
  if (dst->has_alpha > 1 || !((dst->bits >= 1 && dst->bits <= 16) || fl) || dst->count > capacity ||
      dst->count < dst->has_alpha) {
    TAV_ERROR(err, 1, 4, DEVICE_N_PATH, "The TAV_TintTransformColorFn gave no colour value");
    return false;
  }
  return true;
}

}  // extern "C"
