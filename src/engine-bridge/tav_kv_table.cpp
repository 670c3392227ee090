// The instance's engine table: plain wrappers, the raw entries and the selection of the
// wrapped half.
#include "engine-bridge/tav_kv_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kcs/kcs_api.h"
#include "tav-util/tav_instance.h"

// Gives the library a per-instance way into the engine. A call enters through a wrapped entry,
// which swaps the instance for its engine context and jumps through the matching raw entry; a
// logging entry calls the plain wrapper first and then reports the result. The two halves, the
// engine context and the log stream all live in the instance. The raw entries must be filled
// before a call can reach the engine, and initialize must have stored the context that the other
// context-taking calls pass on. The wrapped half is chosen from the log stream as it stands at
// that moment.
static_assert(sizeof(tav_kv_table) == TAV_KV_ENTRY_COUNT * sizeof(void*), "wrapped half is 33 pointers");
static_assert(sizeof(tav_kv_raw_table) == TAV_KV_ENTRY_COUNT * sizeof(void*), "raw half is 33 pointers");

// Each field sits at the position its TAV_KV_* constant names, in both halves.
#define TAV_KV_CHECK_POSITION(i, field, name, wrapper, params, args)                       \
  static_assert(offsetof(tav_kv_table, field) == (i) * sizeof(void*), #field " position"); \
  static_assert(offsetof(tav_kv_raw_table, field) == (i) * sizeof(void*), #field " position");
// The list skips positions 12, 16 and 32, so terminate, initialize and set_klvxs_module get checks
// of their own further down.
TAV_KV_CONTEXT_ENTRIES(TAV_KV_CHECK_POSITION)
#undef TAV_KV_CHECK_POSITION
// The list above agrees with the engine interface's own table order.
#define TAV_KV_INDEX_OF(i, name) tav_kv_index_of_##name = (i),
enum { KCS_ENGINE_TABLE(TAV_KV_INDEX_OF) };
#undef TAV_KV_INDEX_OF
// Pasting the entry point's name ties each row to the engine interface's enumerator of that name,
// so moving an entry in only one of the two lists stops the build.
#define TAV_KV_CHECK_ORDER(i, field, name, wrapper, params, args) \
  static_assert(tav_kv_index_of_##name == (i), #name " position");
TAV_KV_CONTEXT_ENTRIES(TAV_KV_CHECK_ORDER)
#undef TAV_KV_CHECK_ORDER
static_assert(int{tav_kv_index_of_KCS_Terminate} == int{TAV_KV_TERMINATE} &&
              int{tav_kv_index_of_KCS_Initialize} == int{TAV_KV_INITIALIZE} &&
              int{tav_kv_index_of_KCSGSetKLVXSModule} == int{TAV_KV_SET_KLVXS_MODULE});
// With 8-byte pointers terminate must sit at byte 96, 12 * 8. Checking the wrapped half is enough
// for these three, as both halves expand the same field list.
static_assert(offsetof(tav_kv_table, terminate) == TAV_KV_TERMINATE * sizeof(void*));
static_assert(offsetof(tav_kv_table, initialize) == TAV_KV_INITIALIZE * sizeof(void*));
static_assert(offsetof(tav_kv_table, set_klvxs_module) == TAV_KV_SET_KLVXS_MODULE * sizeof(void*));

extern "C" {

// A plain wrapper substitutes the engine context for the instance.  The raw entries 0 to 31
// stay empty until start-up has selected the module, so an empty entry answers as the glue
// would for a missing engine instead of jumping to address 0.
#define TAV_KV_DEFINE_WRAPPER(i, field, name, wrapper, params, args) \
  kcsStatus wrapper TAV_KV_PREPEND_INST params {                     \
    tav_kv_raw_##field raw = inst->kv_raw.field;                     \
    if (raw == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;            \
    return raw(inst->engine_ctx, TAV_KV_UNPAREN args);               \
  }
// Strips the parentheses the list puts around its arguments: for get_profile_info, (handle, info)
// becomes handle, info, and the call reads raw(inst->engine_ctx, handle, info).
#define TAV_KV_UNPAREN(...) __VA_ARGS__
// Each generated wrapper tests only the raw entry. Neither the instance nor its engine context is
// checked, so a call made before initialize passes on whatever the context field holds.
TAV_KV_CONTEXT_ENTRIES(TAV_KV_DEFINE_WRAPPER)
#undef TAV_KV_DEFINE_WRAPPER

kcsStatus tav_kcs_terminate_log1(tav_instance* inst) {
  // Written by hand because the entry has no parameters after the context: the wrapper macro would
  // leave a trailing comma in both the parameter list and the call.
  if (inst->kv_raw.terminate == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;
  return inst->kv_raw.terminate(inst->engine_ctx);
}

// The engine writes the new context through the address of the instance's field.
kcsStatus tav_kcs_initialise_log1(tav_instance* inst, kcsInitInfo* info, kcsUserContext* user) {
  if (inst->kv_raw.initialize == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;
  // The context comes last here, as an output, where the other context entries take it first as an
  // input.
  return inst->kv_raw.initialize(info, user, &inst->engine_ctx);
}

// Module selection is process-wide: no engine context travels with it.
kcsStatus tav_kcsg_set_klvxs_module_log1(tav_instance* inst, const char* module_path) {
  // tav_kv_fill_raw_entries does not store this entry, so it has to be set separately before a
  // selection can get through.
  if (inst->kv_raw.set_klvxs_module == nullptr) return TAV_KV_ENGINE_UNAVAILABLE;
  return inst->kv_raw.set_klvxs_module(module_path);
}

// Stores 32 of the 33 entries and leaves set_klvxs_module as it was. From here on the plain
// wrappers stop answering 1250 on their own account.
void tav_kv_fill_raw_entries(tav_kv_raw_table* raw) {
#define TAV_KV_STORE_RAW(i, field, name, wrapper, params, args) raw->field = name;
  // Each field has its entry point's own pointer type, so a row that pairs a field with a function
  // of another signature does not compile.
  TAV_KV_CONTEXT_ENTRIES(TAV_KV_STORE_RAW)
#undef TAV_KV_STORE_RAW
  raw->terminate = KCS_Terminate;
  raw->initialize = KCS_Initialize;
}

// Rewrites the whole wrapped half on every call, so running it again after the log stream is
// removed brings the plain wrappers back. It must be rerun whenever the stream is set or cleared:
// the logging variants pass inst->log on without testing it.
TAV_EXPORT void tav_set_kv_log_functions(tav_instance* inst) {
  tav_kv_table* kv = &inst->kv;
#define TAV_KV_STORE_PLAIN(i, field, name, wrapper, params, args) kv->field = wrapper;
  TAV_KV_CONTEXT_ENTRIES(TAV_KV_STORE_PLAIN)
#undef TAV_KV_STORE_PLAIN
  kv->terminate = tav_kcs_terminate_log1;
  kv->initialize = tav_kcs_initialise_log1;
  kv->set_klvxs_module = tav_kcsg_set_klvxs_module_log1;
  // All 33 entries are already plain here; what follows replaces only the 11 that have a logging
  // variant.
  if (inst->log == nullptr) return;
  kv->open_profile = tav_kcs_open_profile_log2;
  kv->close_profile = tav_kcs_close_profile_log2;
  kv->create_color_matching_xform = tav_kcs_create_color_matching_xform_log2;
  kv->dispose_xform = tav_kcs_dispose_xform_log2;
  kv->terminate = tav_kcs_terminate_log2;
  kv->create_link_profile = tav_kcs_create_link_profile_log2;
  kv->initialize = tav_kcs_initialise_log2;
  kv->set_private_illuminant_info_with_color_temp = tav_kcs_set_private_illuminant_info_with_color_temp_log2;
  kv->set_private_illuminant_info = tav_kcs_set_private_illuminant_info_log2;
  kv->create_color_matching_xform_from_profile_handles = tav_kcs_create_color_matching_xform_from_profile_handles_log2;
  kv->set_klvxs_module = tav_kcsg_set_klvxs_module_log2;
}

}  // extern "C"

// ---- Engine call logging ------------------------------------------------------------------

namespace {

// Handles and transforms are pointers: they go to a %llx conversion at their full width.
unsigned long long hex(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }
// Accepts void** and unsigned char** alike. It reads what the caller's variable holds after the
// call, also when the status reports a failure, so the value has to be read together with ret.
template <typename T>
unsigned long long out_hex(T* const* out) {
  return out != nullptr ? hex(*out) : 0;
}

// Reads a big-endian number byte by byte, so p needs no alignment: 64 65 73 63 gives 0x64657363.
// Widening to uint32_t before the shift keeps a top byte of 0x80 or more out of the sign bit of an
// int.
uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr uint32_t kDescTag = 0x64657363;  // 'desc'
constexpr uint64_t kHeaderAndCount = 132;  // the 128-byte header and the tag count
constexpr uint64_t kTagEntry = 12;         // signature, offset, size

// The ASCII text of the first 'desc' tag of `length` profile bytes, or "" as soon as a check
// fails.  Sums are 64-bit: no 32-bit field of the profile can overflow them.
void memory_profile_name(const unsigned char* p, uint64_t length, char* buffer) {
  // Four bytes are needed to read the size field. The early returns leave the buffer untouched, so
  // the caller must have made it an empty string beforehand.
  if (p == nullptr || length < 4) return;
  // The profile's own size is data, not a bound: the descriptor's byte count caps it.
  const uint64_t size = std::min<uint64_t>(be32(p), length);
  if (size < kHeaderAndCount) return;
  const uint64_t count = be32(p + 128);
  // The whole tag table must fit before any entry is read, which also bounds the loop: a size of
  // 144 admits one tag, 132 + 12, and a count of 2 is refused.
  if (kHeaderAndCount + kTagEntry * count > size) return;
  for (uint64_t k = 0; k < count; ++k) {
    const unsigned char* entry = p + kHeaderAndCount + kTagEntry * k;
    if (be32(entry) != kDescTag) continue;
    // Only the first 'desc' tag is examined.
    const uint64_t offset = be32(entry + 4);
    const uint64_t tag_size = be32(entry + 8);
    // The text's length field occupies bytes 8 to 11 of the tag, so a tag of 11 bytes or fewer
    // cannot hold it.
    if (offset + tag_size > size || tag_size <= 11) return;
    const uint64_t ascii = be32(p + offset + 8);
    // The text starts at byte 12 and must end inside the tag: a 20-byte tag allows a length of at
    // most 8.
    if (ascii + 12 > tag_size) return;
    // Leaves room for the terminator: a length of 300 is cut to 255, and 0 gives an empty name.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(ascii, TAV_PROFILE_NAME_SIZE - 1));
    std::memcpy(buffer, p + offset + 12, n);
    buffer[n] = '\0';
    return;
  }
}

}  // namespace

extern "C" {

const char* tav_get_profile_name(const kcsProfileDescriptor* desc, char buffer[TAV_PROFILE_NAME_SIZE]) {
  // Covers a missing descriptor, other kinds of location and a memory profile that fails a check,
  // none of which write to the buffer.
  buffer[0] = '\0';
  if (desc == nullptr) return buffer;
  if (desc->kind == kcsProfileLocationPath) {
    // The path field need not hold a terminator: the copy stops at its end.
    const size_t n = strnlen(desc->location.path, TAV_PROFILE_NAME_SIZE - 1);
    std::memcpy(buffer, desc->location.path, n);
    buffer[n] = '\0';
  } else if (desc->kind == kcsProfileLocationMemory) {
    memory_profile_name(static_cast<const unsigned char*>(desc->location.ptr), desc->memSize, buffer);
  }
  // The result points into the caller's buffer, so it is valid only as long as that buffer and
  // until its next use.
  return buffer;
}

kcsStatus tav_kcs_open_profile_log2(tav_instance* inst, kcsProfileDescriptor* desc, void** handle, unsigned int mode) {
  // Calls the plain wrapper directly; going through inst->kv would land in this function again,
  // since the table entry points here.
  const kcsStatus ret = tav_kcs_open_profile_log1(inst, desc, handle, mode);
  char name[TAV_PROFILE_NAME_SIZE];
  // A missing descriptor is shown as an empty name and type -1.
  TIO_log(inst->log, 2, 0, "KCS_OpenProfile: profile_desc=%s, type=%d, open_mode=%d, ret=%d, *profile_hdl=%llx",
          tav_get_profile_name(desc, name), desc != nullptr ? static_cast<int>(desc->kind) : -1, static_cast<int>(mode),
          static_cast<int>(ret), out_hex(handle));
  return ret;
}

kcsStatus tav_kcs_close_profile_log2(tav_instance* inst, void* handle) {
  const kcsStatus ret = tav_kcs_close_profile_log1(inst, handle);
  // Only the handle's value is printed, nothing is read through it, so it may be logged after the
  // close. It matches the *profile_hdl of the line that opened it.
  TIO_log(inst->log, 2, 0, "KCS_CloseProfile: profile_hdl=%llx, ret=%d", hex(handle), static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_create_color_matching_xform_log2(tav_instance* inst, kcsProfileDescriptor* src,
                                                   kcsProfileDescriptor* dst, kcsProfileDescriptor* sim,
                                                   unsigned char** xf, kcsProgressProcPtr proc, unsigned int ref,
                                                   unsigned int hints, unsigned short rendering) {
  const kcsStatus ret = tav_kcs_create_color_matching_xform_log1(inst, src, dst, sim, xf, proc, ref, hints, rendering);
  // Each name needs its own buffer, because both strings must still be intact when the line is
  // written.
  char src_name[TAV_PROFILE_NAME_SIZE];
  char dst_name[TAV_PROFILE_NAME_SIZE];
  // The simulation profile is not shown.
  TIO_log(inst->log, 2, 0,
          "KCS_CreateColorMatchingXform: source_profile=%s, dest_profile=%s, hints=%d, rendering=%d, ret=%d, "
          "xform=%llx",
          tav_get_profile_name(src, src_name), tav_get_profile_name(dst, dst_name), static_cast<int>(hints),
          static_cast<int>(rendering), static_cast<int>(ret), out_hex(xf));
  return ret;
}

kcsStatus tav_kcs_dispose_xform_log2(tav_instance* inst, unsigned char* xf) {
  const kcsStatus ret = tav_kcs_dispose_xform_log1(inst, xf);
  // The transform is already disposed of here; its address is printed without being followed.
  TIO_log(inst->log, 2, 0, "KCS_DisposeXform: xform=%llx, ret=%d", hex(xf), static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_terminate_log2(tav_instance* inst) {
  const kcsStatus ret = tav_kcs_terminate_log1(inst);
  // A call that never reached the engine is logged too, with ret=1250.
  TIO_log(inst->log, 2, 0, "KCS_Terminate: ret=%d", static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_create_link_profile_log2(tav_instance* inst, void** handles, unsigned int count, unsigned int intent,
                                           unsigned int flags, kcsProfileDescriptor* out) {
  const kcsStatus ret = tav_kcs_create_link_profile_log1(inst, handles, count, intent, flags, out);
  // Neither the input handles nor the resulting descriptor appears in the line, only the status.
  TIO_log(inst->log, 2, 0, "KCS_CreateLinkProfile: ret=%d", static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_initialise_log2(tav_instance* inst, kcsInitInfo* info, kcsUserContext* user) {
  const kcsStatus ret = tav_kcs_initialise_log1(inst, info, user);
  TIO_log(inst->log, 2, 0, "KCS_Initialise: ret=%d", static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_set_private_illuminant_info_with_color_temp_log2(tav_instance* inst, void* handle, unsigned int temp,
                                                                   float luminance, kcsLampGroup lamp, int enable) {
  const kcsStatus ret =
      tav_kcs_set_private_illuminant_info_with_color_temp_log1(inst, handle, temp, luminance, lamp, enable);
  // The casts match each argument to its conversion, as a variadic call does not check them: int
  // for %d, double for %f.
  TIO_log(inst->log, 2, 0,
          "KCS_SetPrivateIlluminantInfoWithColorTemp: profile_hdl=%llx, color_temp=%d, luminance=%f, lamp_group=%d, "
          "enable_3e_xform=%d, ret=%d",
          hex(handle), static_cast<int>(temp), static_cast<double>(luminance), static_cast<int>(lamp), enable,
          static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_set_private_illuminant_info_log2(tav_instance* inst, void* handle, kcsXYZfColor white,
                                                   kcsLampGroup lamp, int enable) {
  const kcsStatus ret = tav_kcs_set_private_illuminant_info_log1(inst, handle, white, lamp, enable);
  TIO_log(inst->log, 2, 0,
          "KCS_SetPrivateIlluminantInfo: profile_hdl=%llx, white_xyz={%f, %f, %f}, lamp_group=%d, enable_3e_xform=%d, "
          "ret=%d",
          hex(handle), static_cast<double>(white.X), static_cast<double>(white.Y), static_cast<double>(white.Z),
          static_cast<int>(lamp), enable, static_cast<int>(ret));
  return ret;
}

kcsStatus tav_kcs_create_color_matching_xform_from_profile_handles_log2(tav_instance* inst, void* src, void* dst,
                                                                        void* sim, unsigned char** xf,
                                                                        kcsProgressProcPtr proc, unsigned int ref,
                                                                        unsigned int hints, unsigned short rendering) {
  const kcsStatus ret = tav_kcs_create_color_matching_xform_from_profile_handles_log1(inst, src, dst, sim, xf, proc,
                                                                                      ref, hints, rendering);
  // Handles carry no descriptor to take a name from, so the profiles appear by address. Hints go
  // through int, so 0xFFFFFFFF is shown as -1.
  TIO_log(inst->log, 2, 0,
          "KCS_CreateColorMatchingXformFromProfileHandles: src_profile_hdl=%llx, dest_profile_hdl=%llx, hints=%d, "
          "rendering=%d, ret=%d, xform=%llx",
          hex(src), hex(dst), static_cast<int>(hints), static_cast<int>(rendering), static_cast<int>(ret), out_hex(xf));
  return ret;
}

kcsStatus tav_kcsg_set_klvxs_module_log2(tav_instance* inst, const char* module_path) {
  const kcsStatus ret = tav_kcsg_set_klvxs_module_log1(inst, module_path);
  // %s needs a string, so a NULL path is logged like an empty one; the engine call above still
  // received the NULL itself.
  TIO_log(inst->log, 2, 0, "KCSGSetKLVXSModule: modulePath=%s, ret=%d", module_path != nullptr ? module_path : "",
          static_cast<int>(ret));
  return ret;
}

}  // extern "C"
