// Serialised colour tickets: the writer, one function a record kind, and the reader, which
// builds a new ticket and applies every record through the ticket's own setters and space
// changes.

#include "tav-de/tav_de_cticket.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-csd/tav_csd_priv.h"
#include "tav-cticket/tav_cticket_ops.h"
#include "tav-de/tav_de_le.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// The path recorded with the errors raised here.
#define DE_PATH "tav-kv/tav-de/tav-serialisation"

namespace {

using tav_de::In;
using tav_de::Memory;
using tav_de::Out;

// Families of markers 2 to 5 and of markers 12 to 15, in marker order, with their slots.
struct MarkerFamily {
  uint32_t family;
  uint32_t input_slot;
  uint32_t simulation_slot;
};
// The row number is the marker less the first marker of its group, in the writer and the reader
// alike. Changing the order of rows would put CSDs under another family's marker.
constexpr MarkerFamily kMarkerFamilies[4] = {{TAV_CSD_FAMILY_RGB, TAV_CSD_SLOT_RGB_FAMILY, TAV_CSD_SLOT_RGB_SIM},
                                             {TAV_CSD_FAMILY_CMYK, TAV_CSD_SLOT_CMYK_FAMILY, TAV_CSD_SLOT_CMYK_SIM},
                                             {TAV_CSD_FAMILY_GRAY, TAV_CSD_SLOT_GRAY_FAMILY, TAV_CSD_SLOT_GRAY_SIM},
                                             {TAV_CSD_FAMILY_NAMED, TAV_CSD_SLOT_NAMED_FAMILY, TAV_CSD_SLOT_NAMED_SIM}};
// Entry i of a family's record belongs to the object type in place i here; the reader passes these
// bits to the ticket's setters.
constexpr uint32_t kObjectBits[4] = {TAV_OBJECT_TEXT, TAV_OBJECT_LINE, TAV_OBJECT_GRAPHICS, TAV_OBJECT_IMAGE};

// The writer's messages of a record: its marker word failed (NULL: the same as the other),
// its length or payload failed.
struct RecordTexts {
  const char* marker_failed;
  const char* failed;
};
// Indexed by the marker's value, so a row's position matters: a new marker needs its texts at its
// own index.
constexpr RecordTexts kTexts[TAV_SER_MARKER_LAST + 1] = {
    {nullptr, "Serialisation of the end of variable data marker failed"},
    {"Serialisation of render space marker failed", "Serialisation of render colorspace data failed"},
    {"Serialisation of rgb input space marker failed", "Serialisation of RGB Input Family definition failed"},
    {"Serialisation of cmyk input space marker failed", "Serialisation of CMYK Input Family definition failed"},
    {"Serialisation of gray input space marker failed", "Serialisation of Gray Input Family definition failed"},
    {"Serialisation of named input space marker failed", "Serialisation of Named Input Family definition failed"},
    {"Serialisation of the Output space color marker failed", "Serialisation of Output colorspace data failed"},
    {"Serialisation of the Post simulation space marker failed", "Serialisation of Post-render sim data failed"},
    {"Serialisation of the PreRenderOverride color marker failed",
     "Serialisation of Pre-render override sim data failed"},
    {"Serialisation of the RGB spot color marker failed", "Serialisation of RGB Spot colors failed"},
    {"Serialisation of the CMYK spot color marker failed", "Serialisation of CMYK Spot colors failed"},
    {"Serialisation of gray detection marker failed", "Serialisation of gray detection data failed"},
    {"Serialisation of RGB pre-render space marker failed", "Serialisation of RGB pre-render simulation space failed"},
    {"Serialisation of CMYK pre-render simulation space marker failed",
     "Serialisation of the CMYK pre-render simulation space failed"},
    {"Serialisation of the Gray pre-render simulation space marker failed",
     "Serialisation of Gray pre-render simulation space failed"},
    {"Serialisation of the Named pre-render simulation space marker failed",
     "Serialisation of Named pre-render simulation space failed"},
    {"Serialisation of the Named Color Profiles marker failed", "Serialisation of Named color profiles failed"},
    {nullptr, "Serialisation of TAV_SER_MARKER_ILLUM_WHITE_PT failed"},
    {nullptr, "Serialisation of TAV_SER_MARKER_ILLUM_WHITE_PT failed"},
    {nullptr, "Serialisation of the pre render gray preserve failed"},
    {nullptr, "Serialisation of gray preserve render CSD data failed"},
    {nullptr, "Serialisation of the prue black preserve failed"},
    {nullptr, "Serialisation of the pure black process failed"},
    {nullptr, "Serialisation of input in device RGB data failed"},
    {nullptr, "Serialisation of named color lookup disable data failed"},
    {nullptr, "Serialisation of Rgb to mono params failed"},
    {nullptr, "Serialisation of ignore colorimeteric data failed"},
    {nullptr, "Serialisation of recombine separations data failed"},
    {nullptr, "Serialisation of profile plug ins failed"},
    {nullptr, "Serialisation of profile plug ins failed"},
    {nullptr, "Serialisation of profile plug ins failed"},
    {nullptr, "Serialisation of profile plug ins failed"},
    {nullptr, "Serialisation of gamma adjustment data failed"},
    {nullptr, "Serialisation of enable override render intents data failed"},
    {nullptr, "Serialisation of Rgb to mono csd failed"},
    {nullptr, "Serialisation of the illuminant restriction list failed"},
};

// The list is taken by reference to an array of fixed size, so the loop covers all its intents.
// One value other than 1 makes the writer add a restriction record.
bool restrictions_default(const uint8_t (&r)[TAV_RENDER_INTENT_COUNT]) {
  for (uint8_t v : r)
    if (v != 1) return false;
  return true;
}

// Counts the terminating 0 byte, so "abc" takes 4 bytes and an absent name takes 1, the same as an
// empty one.
size_t name_bytes(const char* s) { return (s ? std::strlen(s) : 0) + 1; }

// ---------------------------------------------------------------------------------------
// Writing.

class Writer {
 public:
  Writer(tav_cticket* t, TIO_stream* stream, uint8_t full, uint8_t embed)
      : t_(t), out_(stream), full_(full), embed_(embed) {}
  bool run();

 private:
  // Records the reason in the ticket's own error record and returns false, so a caller can return
  // the call itself. The text goes through "%s" and is not taken as a format.
  bool fail(int line, const char* text) {
    tav_error_record(t_->err, 1, 0, DE_PATH, line, "%s", text);
    return false;
  }
  // Gives 0 for a slot that was not numbered, which the reader takes as no CSD. The table must
  // have been created first.
  uint32_t index(uint32_t slot) const { return table_.slots[slot].index; }

  // The marker word, then the length and the payload that `payload` stages or writes.
  template <typename Payload>
  bool record(uint32_t marker, uint64_t length, int line, Payload&& payload) {
    // The length given must be the number of bytes the payload puts out, because a reader finds
    // the next marker by it. The marker is flushed on its own so that its failure can have its own
    // message. The payload returns nothing, so the last flush decides whether the record
    // succeeded.
    const RecordTexts& texts = kTexts[marker];
    out_.u32(marker);
    if (!out_.flush()) return fail(line, texts.marker_failed ? texts.marker_failed : texts.failed);
    out_.u32(uint32_t(length));
    payload();
    return out_.flush() || fail(line, texts.failed);
  }
  bool index_record(uint32_t marker, uint32_t slot, int line) {
    return record(marker, 4, line, [&] { out_.u32(index(slot)); });
  }
  template <size_t N>
  bool flags_record(uint32_t marker, const uint8_t (&flags)[N], int line) {
    // The length comes from the array's own size, so flags and length cannot disagree.
    return record(marker, N, line, [&] { out_.bytes(flags, N); });
  }

  const char* unwritable() const;
  bool tav_serialise_fixed_data();
  bool tav_serialise_render_color_space();
  bool tav_serialise_gray_detection_settings();
  bool tav_serialise_input_family_defn(uint32_t which);
  bool tav_serialise_sim_family_defn(uint32_t which);
  bool tav_serialise_spot_color_defn(uint32_t type);
  bool tav_serialise_output_color_space();
  bool tav_serialise_named_color_profiles();
  bool tav_serialise_illum_info();
  bool tav_serialise_options();
  bool tav_serialise_profile_plugins(uint32_t set);

  tav_cticket* t_;
  Out out_;
  uint8_t full_, embed_;
  // Filled once by run before the first record; the records then look up their CSD numbers in it.
  tav_csd_table table_{};
};

// What a reader would refuse, checked before the first byte goes out (each CSD record is
// checked by its own writer before its first byte).
const char* Writer::unwritable() const {
  // The reader refuses a ticket that ends without a render space, so a ticket lacking one is
  // stopped before any output.
  if (!t_->render_csd) return kTexts[TAV_SER_MARKER_RENDER_SPACE].failed;
  if (t_->named_profile_count > TAV_SER_MAX_NAMED_PROFILES) return kTexts[TAV_SER_MARKER_NAMED_COLOR_PROFILES].failed;
  for (uint32_t i = 0; i < t_->named_profile_count; ++i) {
    const char* p = t_->named_profile_paths ? t_->named_profile_paths[i] : nullptr;
    // Looking one byte past the limit is enough to tell a name that fits from one that is too
    // long, without running through the whole string. A null path is refused here, which lets the
    // record's writer measure and write the paths without testing them again.
    if (!p || strnlen(p, TAV_SER_MAX_NAME_BYTES + 1) > TAV_SER_MAX_NAME_BYTES)
      return kTexts[TAV_SER_MARKER_NAMED_COLOR_PROFILES].failed;
  }
  // A null plug-in name is accepted, unlike a null profile path, because it is written as an empty
  // name.
  for (const auto& set : t_->profile_plugins)
    for (const char* name : set)
      if (name && strnlen(name, TAV_SER_MAX_NAME_BYTES + 1) > TAV_SER_MAX_NAME_BYTES)
        return kTexts[TAV_SER_MARKER_PROFILE_PLUGINS_0].failed;
  return nullptr;
}

// This part has neither marker nor length. The reader finds its values by position: eight flags at
// bytes 0 to 7, then the words at 8 and 12. Changing the order or a size here shifts everything
// behind it.
bool Writer::tav_serialise_fixed_data() {
  const tav_cticket_settings& s = t_->settings;
  // Just the first of the gray-preserve and pure-black flags fits here; the whole arrays follow in
  // records of their own.
  const uint8_t flags[8] = {s.gray_preserve_pre[0],
                            s.gray_preserve_post,
                            s.pure_black_preserve[0],
                            s.post_conv,
                            0,  // the place of the output gray-balance flag, which a ticket does not keep
                            s.override,
                            s.pre_conv,
                            s.pre_conv_image};
  out_.bytes(flags, sizeof flags);
  out_.u32(s.xform_quality);
  out_.u32(s.xform_performance);
  return out_.flush() || fail(__LINE__, "Serialisation of fixed cticket data failed");
}

bool Writer::tav_serialise_render_color_space() {
  const tav_cticket_settings& s = t_->settings;
  // The 26 bytes are four intents (16), the bit depth (4), two flags (2) and the CSD's index (4).
  // The reader therefore finds the depth at 16, the flags at 20 and 21, and the index at 22.
  return record(TAV_SER_MARKER_RENDER_SPACE, 26, __LINE__, [&] {
    for (uint32_t intent : s.post_render_intents) out_.u32(intent);
    out_.u32(s.render_bit_depth);
    out_.u8(s.render_alpha);
    out_.u8(s.render_premul);
    out_.u32(index(TAV_CSD_SLOT_RENDER));
  });
}

bool Writer::tav_serialise_gray_detection_settings() {
  const tav_cticket_settings& s = t_->settings;
  // One flag byte and two floats make 9 bytes, which puts the thresholds at the unaligned offsets
  // 1 and 5.
  return record(TAV_SER_MARKER_GRAY_DETECTION, 9, __LINE__, [&] {
    out_.u8(s.grayscale_detect);
    out_.f32(s.rgb_threshold);
    out_.f32(s.cmy_threshold);
  });
}

bool Writer::tav_serialise_input_family_defn(uint32_t which) {
  const MarkerFamily& m = kMarkerFamilies[which];
  const input_family_defn& f = *tav_cticket_family(t_, m.family);
  // The four pairs of flag bytes take 8 bytes and the four indices 16, giving 24. The flags of an
  // entry whose index is 0 are written too, but the reader passes over such an entry.
  return record(TAV_SER_MARKER_RGB_INPUT + which, 24, __LINE__, [&] {
    for (const input_space_defn& e : f.defn) {
      out_.u8(e.gray_preserve);
      out_.u8(e.aux_flag);
    }
    for (uint32_t i = 0; i < 4; ++i) out_.u32(index(m.input_slot + i));
  });
}

bool Writer::tav_serialise_sim_family_defn(uint32_t which) {
  const MarkerFamily& m = kMarkerFamilies[which];
  // A family whose every entry has been removed is written as one never set: a reader's
  // setters make no family of removals alone, so the ticket it reads would write other bytes.
  const simulation_family_defn* f = t_->simulation_families[m.family];
  if (!f || !(f->defn[0].csd || f->defn[1].csd || f->defn[2].csd || f->defn[3].csd)) return true;
  // Four indices of 4 bytes. An entry without a CSD still has its place, as 0, so the others keep
  // their positions.
  return record(TAV_SER_MARKER_RGB_PRE_SIM + which, 16, __LINE__, [&] {
    for (uint32_t i = 0; i < 4; ++i) out_.u32(index(m.simulation_slot + i));
  });
}

bool Writer::tav_serialise_spot_color_defn(uint32_t type) {
  const spot_color_defn* d = t_->spot_color_defn[type];
  if (!d) return true;
  // One factor is widened before multiplying, so the product is formed in 64 bits.
  const uint64_t entries = uint64_t(tav_spot_entry_bytes(type)) * d->count;
  // The header is 32 bytes: four enable flags and seven words. The entry count is the last of the
  // words, at offset 28, and the entries start right behind it.
  return record(type == TAV_SPOT_TYPE_RGB ? TAV_SER_MARKER_RGB_SPOT : TAV_SER_MARKER_CMYK_SPOT, 32 + entries, __LINE__,
                [&] {
                  out_.bytes(d->enables, 4);
                  // The third value before the second, as the form has always had them.
                  out_.u32(d->spot_value_1);
                  out_.u32(d->spot_value_3);
                  out_.u32(d->spot_value_2);
                  out_.u32(d->table_space);
                  out_.u32(d->pcs_enable);
                  out_.u32(d->key_bit_depth);
                  out_.u32(d->count);
                  out_.large(d->entries, entries, TAV_DE_KIND_WORD16);
                });
}

bool Writer::tav_serialise_output_color_space() {
  // The depth takes 4 bytes, the two flags 2 and the index 4, so the index stands at offset 6.
  return record(TAV_SER_MARKER_OUTPUT_SPACE, 10, __LINE__, [&] {
    out_.u32(t_->output_bit_depth);
    out_.u8(t_->output_alpha);
    out_.u8(t_->output_premul);
    out_.u32(index(TAV_CSD_SLOT_OUTPUT));
  });
}

bool Writer::tav_serialise_named_color_profiles() {
  const uint32_t n = t_->named_profile_count;
  // The count word and one use-device byte for each profile, to which the loop adds the paths with
  // their terminators. Two profiles with the paths "a" and "bcd" give 4 + 2 + 2 + 4 = 12.
  uint64_t length = 4 + uint64_t(n);
  for (uint32_t i = 0; i < n; ++i) length += name_bytes(t_->named_profile_paths[i]);
  return record(TAV_SER_MARKER_NAMED_COLOR_PROFILES, length, __LINE__, [&] {
    out_.u32(n);
    // The flags of all the profiles go first and the paths after them, the order in which the
    // reader takes them. If the flags cannot be written, the paths are not tried.
    if (out_.write(t_->named_profile_use_device, n))
      for (uint32_t i = 0; i < n; ++i) out_.write(t_->named_profile_paths[i], name_bytes(t_->named_profile_paths[i]));
  });
}

bool Writer::tav_serialise_illum_info() {
  const tav_cticket_settings& s = t_->settings;
  // The illuminant is given by a white point or by a temperature with a luminance, and the marker
  // tells which. Mode and lamp group take 5 bytes; three floats bring that to 17, a word and a
  // float to 13. These are the short forms of the two that the reader accepts.
  const bool ok = s.use_white ? record(TAV_SER_MARKER_ILLUM_WHITE_PT, 17, __LINE__,
                                       [&] {
                                         out_.u8(s.default_mode);
                                         out_.u32(uint32_t(s.lamp_group));
                                         for (float w : s.white) out_.f32(w);
                                       })
                              : record(TAV_SER_MARKER_ILLUM_TEMP, 13, __LINE__, [&] {
                                  out_.u8(s.default_mode);
                                  out_.u32(uint32_t(s.lamp_group));
                                  out_.u32(s.temp);
                                  out_.f32(s.luminance);
                                });
  // A restriction list other than all 1 follows; all 1 is what a reader takes without one.
  return ok && (restrictions_default(s.restrict_intent) ||
                flags_record(TAV_SER_MARKER_ILLUM_RESTRICTIONS, s.restrict_intent, __LINE__));
}

bool Writer::tav_serialise_options() {
  const tav_cticket_settings& s = t_->settings;
  if (!flags_record(TAV_SER_MARKER_GRAY_PRESERVE_PRE, s.gray_preserve_pre, __LINE__)) return false;
  // Written when the ticket holds such a CSD; without the record, the reader does not call that
  // setter at all.
  if (t_->gray_preserve_render &&
      !index_record(TAV_SER_MARKER_GRAY_PRESERVE_RENDER_CSD, TAV_CSD_SLOT_GRAY_PRESERVE_RENDER, __LINE__))
    return false;
  if (!flags_record(TAV_SER_MARKER_PURE_BLACK_PRESERVE, s.pure_black_preserve, __LINE__)) return false;
  if (!record(TAV_SER_MARKER_PURE_BLACK_PROCESS, 8, __LINE__, [&] {
        out_.bytes(s.pure_black_process_rgb, 4);
        out_.bytes(s.pure_black_process_cmyk, 4);
      }))
    return false;
  // Single flags are put into arrays of one so that flags_record can take their length from the
  // type.
  const uint8_t device_rgb[1] = {s.input_in_device_rgb};
  if (!flags_record(TAV_SER_MARKER_INPUT_DEVICE_RGB, device_rgb, __LINE__)) return false;
  if (!flags_record(TAV_SER_MARKER_NAMED_LOOKUP_DISABLE, s.named_color_lookup_disable, __LINE__)) return false;
  // The four modes are half of one setter's values. The CSD that belongs with them follows in a
  // later record, and the reader holds the modes until it comes.
  if (!record(TAV_SER_MARKER_RGB_TO_MONO_PARAMS, 16, __LINE__, [&] {
        for (uint32_t m : s.rgb_to_mono) out_.u32(m);
      }))
    return false;
  const uint8_t ignore[1] = {s.ignore_colorimetric_data};
  const uint8_t recombine[1] = {s.recombine_separations};
  return flags_record(TAV_SER_MARKER_IGNORE_COLORIMETRIC, ignore, __LINE__) &&
         flags_record(TAV_SER_MARKER_RECOMBINE_SEPARATIONS, recombine, __LINE__);
}

bool Writer::tav_serialise_profile_plugins(uint32_t set) {
  char* const* names = t_->profile_plugins[set];
  // Absent names are counted as well, since the reader expects a string in every place. With "ab"
  // as the one name present, the length is 3 plus 1 for each of the others.
  uint64_t length = 0;
  bool any = false;
  for (int n = 0; n < TAV_PLUGIN_NAMES; ++n) {
    any = any || names[n];
    length += name_bytes(names[n]);
  }
  // A set without names writes no record and still counts as written.
  if (!any) return true;
  // An absent name is written as the empty one.
  return record(TAV_SER_MARKER_PROFILE_PLUGINS_0 + set, length, __LINE__, [&] {
    for (int n = 0; n < TAV_PLUGIN_NAMES; ++n)
      if (!out_.write(names[n] ? names[n] : "", name_bytes(names[n]))) return;
  });
}

// The order is part of the form. The CSD table comes ahead of the records that name its indices,
// and the render space is the first record because the reader refuses the other known ones until
// it has a render CSD. The ticket is checked before the table is built, so a refused ticket leaves
// the stream untouched.
bool Writer::run() {
  if (const char* why = unwritable()) return fail(__LINE__, why);
  tav_instance* inst = t_->instance;
  tav_create_csd_table(t_, full_, &table_);
  if (!tav_serialise_fixed_data()) return false;
  if (!tav_serialise_csd_table(inst, out_, full_, &table_, embed_))
    return fail(__LINE__, "Serialisation of csds failed");
  if (!tav_serialise_render_color_space() || !tav_serialise_gray_detection_settings()) return false;
  // These records refer to slots that are numbered in a full table alone, so the same flag governs
  // both.
  if (full_) {
    for (uint32_t i = 0; i < 4; ++i)
      if (!tav_serialise_input_family_defn(i)) return false;
    for (uint32_t i = 0; i < 4; ++i)
      if (!tav_serialise_sim_family_defn(i)) return false;
    if (!tav_serialise_spot_color_defn(TAV_SPOT_TYPE_RGB) || !tav_serialise_spot_color_defn(TAV_SPOT_TYPE_CMYK))
      return false;
    if (t_->override_sim_csd && !index_record(TAV_SER_MARKER_PRE_RENDER_OVERRIDE, TAV_CSD_SLOT_OVERRIDE_SIM, __LINE__))
      return false;
  }
  // The post simulation, named profile and illuminant records that follow are likewise written
  // when the ticket has them set.
  if (t_->output_csd && !tav_serialise_output_color_space()) return false;
  if (t_->post_sim_csd && !index_record(TAV_SER_MARKER_POST_SIM, TAV_CSD_SLOT_POST_SIM, __LINE__)) return false;
  if (t_->named_profile_count && !tav_serialise_named_color_profiles()) return false;
  if (t_->illum_set && !tav_serialise_illum_info()) return false;
  if (!tav_serialise_options()) return false;
  for (uint32_t set = 0; set < TAV_PLUGIN_SETS; ++set)
    if (!tav_serialise_profile_plugins(set)) return false;
  const tav_cticket_settings& s = t_->settings;
  // Two flags and four floats make 18 bytes, with the floats starting at offset 2.
  if (!record(TAV_SER_MARKER_GAMMA_ADJUSTMENT, 18, __LINE__, [&] {
        out_.u8(s.gamma_pre_render);
        out_.u8(s.gamma_pre_render_override);
        for (float g : s.rgb_gamma) out_.f32(g);
      }))
    return false;
  // One flag and four intent words make 17 bytes, with the words starting at offset 1.
  if (!record(TAV_SER_MARKER_OVERRIDE_RENDER_INTENTS, 17, __LINE__, [&] {
        out_.u8(s.override_intents_enable);
        for (uint32_t i : s.override_intents) out_.u32(i);
      }))
    return false;
  // Written even when the ticket has no such CSD: the index 0 completes the pair with the modes,
  // and the reader can apply both at this point.
  if (!index_record(TAV_SER_MARKER_RGB_TO_MONO_CSD, TAV_CSD_SLOT_DEVICE_RGB, __LINE__)) return false;
  // The end marker has no length behind it, unlike the records.
  out_.u32(TAV_SER_MARKER_END);
  return out_.flush() || fail(__LINE__, kTexts[TAV_SER_MARKER_END].failed);
}

// ---------------------------------------------------------------------------------------
// Reading.

class Reader {
 public:
  Reader(tav_instance* inst, TIO_stream* stream, TER_Instance* err) : inst_(inst), in_(stream), err_(err) {}
  ~Reader();
  // The destructor releases the ticket and the CSD list, so a copy of the reader would release
  // them twice.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool run(TMM_context* memory, tav_cticket** out);
  // Records why the read failed in the caller's record (a ticket that could not be made has
  // recorded its own reason there).
  void report() const {
    // An empty reason means the ticket's constructor failed and has filled the record itself;
    // nothing is added to it then.
    if (why_[0]) TAV_ERROR(err_, 1, code2_, DE_PATH, "Could not read serialised colour ticket: %s", why_);
  }

 private:
  // The reason of a failed read, recorded in the caller's record once the read has ended.
  bool refuse(int code2, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  bool short_read() { return refuse(3, "the stream ends inside a record or before the end marker"); }
  bool no_memory() { return refuse(1, "memory ran out"); }
  // A setter's or a space change's answer to a record: a refusal fails the read, with the
  // ticket's reason.
  bool applied(uint32_t marker, bool ok) {
    // The setter has already run when this is called, as its result is the argument, so the
    // ticket's error message read here is the one left after that call.
    return ok || refuse(4, "the ticket refused marker %u: %s", marker, TER_error_message(t_->err));
  }
  // Uses the ticket's allocator, so it needs the ticket to have been made.
  Memory memory() const { return Memory{inst_, t_->allocator, nullptr}; }

  bool length_within_stream(uint32_t length) {
    // A negative count gives nothing to compare with, and the length is let through. Otherwise a
    // length beyond the rest of the stream is refused before anything is read or allocated for it.
    const int64_t left = in_.left();
    return left < 0 || uint64_t(length) <= uint64_t(left) || short_read();
  }
  // A record read whole into the staging buffer: at least `need` bytes (the bytes after the
  // fields are not read), at most 2048.
  bool staged(uint32_t marker, uint32_t need);
  // Offsets here and in the next two functions count bytes from the start of the staged record,
  // behind its length word. They must lie within the size that staged was asked to ensure.
  uint32_t word(size_t at) const { return tav_de::get_u32(in_.at(at)); }
  float real(size_t at) const { return tav_de::get_f32(in_.at(at)); }
  // Just the value 1 is on; a byte of 2 or 255 reads as 0.
  uint8_t flag(size_t at) const { return *in_.at(at) == 1 ? 1 : 0; }
  // Index 0 succeeds with a null CSD, so callers decide what a missing one means. The CSD still
  // belongs to list_ and must not be kept beyond it.
  bool csd_at(uint32_t marker, uint32_t index, CsdPointer** out) {
    return tav_csd_list_resolve(&list_, index, out) ||
           refuse(3, "marker %u names CSD %u, which the ticket's table does not hold", marker, index);
  }
  // A name or path of at most 4095 bytes into a block of its own.
  bool name(char** into);
  // A forced copy of a CSD for a setter that keeps what it is given; the copy goes when the
  // setter refuses it.
  template <typename Setter>
  bool give_copy(uint32_t marker, CsdPointer* csd, Setter&& setter);

  bool tav_deserialise_fixed_data(TMM_context* memory);
  bool record(uint32_t marker);
  bool tav_deserialise_render_colour_space();
  bool tav_deserialise_input_family_defn(uint32_t which);
  bool tav_deserialise_output_colour_space();
  bool tav_deserialise_spot_color_info(uint32_t type);
  bool tav_deserialise_gray_detection_settings();
  bool tav_deserialise_sim_family_defn(uint32_t which);
  bool tav_deserialise_named_color_profiles();
  bool tav_deserialise_illum_data(uint32_t marker);
  bool tav_deserialise_illum_restrictions();
  bool tav_deserialise_profile_plug_ins(uint32_t set);
  bool tav_deserialise_rgb_to_mono(uint32_t marker);
  bool apply_rgb_to_mono();

  tav_instance* inst_;
  In in_;
  TER_Instance* err_;
  // Owned by the reader until run hands it to the caller; the destructor takes a ticket still held
  // here as that of a failed read.
  tav_cticket* t_ = nullptr;
  // Its CSDs come from the ticket's allocator, so the list has to be released while the ticket
  // exists.
  tav_csd_list list_;
  // A longer reason is cut to 199 characters and its terminator.
  char why_[200] = {};
  int code2_ = 3;
  // Set by the first refusal, after which later ones leave the reason and the code alone.
  bool refused_ = false;
  // Markers 25 and 34 set one setter's values: the modes and the CSD are applied together once
  // both have come (or at the end marker with what came).
  bool have_modes_ = false, have_mono_csd_ = false;
  uint32_t modes_[4] = {};
  CsdPointer* mono_csd_ = nullptr;  // the table's
  // Marker 35: the illuminant's restriction list (all 1 when absent).
  bool have_restrictions_ = false;
  uint8_t restrictions_[TAV_RENDER_INTENT_COUNT] = {};
};

Reader::~Reader() {
  if (t_) {
    // The list goes first because releasing it needs the allocator the ticket holds. After a
    // successful read both are already gone from the reader, and nothing is done.
    tav_csd_list_destroy(inst_, t_->allocator, &list_);
    tav_cticket_destroy(inst_, t_);
  }
}

bool Reader::refuse(int code2, const char* format, ...) {
  // The first reason stands. Several callers depend on this: when length_within_stream has refused
  // a length, the short_read that follows in the same expression changes nothing.
  if (refused_) return false;
  refused_ = true;
  code2_ = code2;
  va_list args;
  va_start(args, format);
  std::vsnprintf(why_, sizeof why_, format, args);
  va_end(args);
  return false;
}

bool Reader::staged(uint32_t marker, uint32_t need) {
  uint32_t length = 0;
  if (!in_.u32(&length)) return short_read();
  // Checked before the read, so that the fixed offsets used by the callers stay inside the record.
  if (length < need) return refuse(3, "marker %u holds %u bytes, fewer than its %u", marker, length, need);
  if (length > TAV_SER_MAX_STAGED) return refuse(3, "marker %u holds %u bytes, more than 2048", marker, length);
  // Takes the whole record, including bytes beyond the known fields, which leaves the stream at
  // the next marker. A render space record of 30 bytes is read in full and its last 4 are ignored.
  return in_.fixed(length) || short_read();
}

bool Reader::name(char** into) {
  // The name is read into a buffer of the largest size first, as its length is not known before
  // its 0 byte is found. The block made from it then has just the size needed.
  char buffer[TAV_SER_MAX_NAME_BYTES + 1];
  size_t length = 0;
  if (!in_.string(buffer, sizeof buffer, &length))
    return refuse(3, "a name or path is unterminated, runs past its record or has more than 4095 bytes");
  // The block belongs to the caller, who frees it with the same allocator. The target pointer is
  // not touched when reading or allocating fails.
  auto* copy = static_cast<char*>(memory().calloc(length + 1));
  if (!copy) return no_memory();
  std::memcpy(copy, buffer, length + 1);
  *into = copy;
  return true;
}

template <typename Setter>
bool Reader::give_copy(uint32_t marker, CsdPointer* csd, Setter&& setter) {
  // A null CSD needs no copy, and the setter is called with null. The copy is needed because list_
  // releases its own CSDs at the end, and a setter that kept one of those would be left with a
  // dangling pointer.
  CsdPointer* copy = nullptr;
  if (csd && !tav_csd_copy(inst_, t_->allocator, t_->err, 1, csd, &copy)) return no_memory();
  // From here the copy belongs to the ticket, so it must not be destroyed on this path.
  if (setter(copy)) return true;
  tav_csd_destroy(inst_, t_->allocator, t_->err, copy);
  return applied(marker, false);
}

bool Reader::tav_deserialise_fixed_data(TMM_context* memory) {
  // Has to come first: the CSD list and all the later blocks use the allocator of the ticket made
  // here.
  if (!in_.fixed(TAV_SER_FIXED_BYTES)) return short_read();
  // The ticket cannot be made: its constructor has recorded why in the caller's record.
  if (!tav_cticket_initialise(inst_, memory, err_, flag(0), flag(1), flag(2), flag(3), flag(4), flag(5), flag(6),
                              flag(7), word(8), word(12), &t_)) {
    // With no ticket the destructor has nothing to release. The refusal is marked without a
    // reason, so report adds nothing to what the constructor recorded.
    t_ = nullptr;
    refused_ = true;
    return false;
  }
  return true;
}

bool Reader::tav_deserialise_render_colour_space() {
  if (!staged(TAV_SER_MARKER_RENDER_SPACE, 26)) return false;
  uint32_t intents[4];
  for (int i = 0; i < 4; ++i) intents[i] = word(4 * i);
  const uint32_t bits = word(16);
  const uint8_t alpha = flag(20), premul = flag(21);
  CsdPointer* csd = nullptr;
  // An index missing from the table fails the read, while index 0 gives null and goes on to the
  // test below.
  if (!csd_at(TAV_SER_MARKER_RENDER_SPACE, word(22), &csd)) return false;
  // A ticket always has a render space: none given keeps the held one, and there must be one.
  if (!csd && !t_->render_csd) return refuse(3, "the render space names no CSD");
  return applied(TAV_SER_MARKER_RENDER_SPACE, tav_cticket_change_render_space(t_, csd, intents, bits, alpha, premul));
}

bool Reader::tav_deserialise_input_family_defn(uint32_t which) {
  const uint32_t marker = TAV_SER_MARKER_RGB_INPUT + which;
  if (!staged(marker, 24)) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    CsdPointer* csd = nullptr;
    // The indices begin behind the 8 flag bytes. The third entry, for example, has its flags at 4
    // and 5 and its index at 16.
    if (!csd_at(marker, word(8 + 4 * i), &csd)) return false;
    // An entry without a CSD is not passed to the ticket, and its two flags are dropped with it.
    if (!csd) continue;
    // The auxiliary byte is the driver's, carried as it is.
    input_space_defn entry{csd, flag(2 * i), *in_.at(2 * i + 1)};
    if (!applied(marker, tav_cticket_change_input_space(t_, kMarkerFamilies[which].family, kObjectBits[i], &entry)))
      return false;
  }
  return true;
}

bool Reader::tav_deserialise_output_colour_space() {
  if (!staged(TAV_SER_MARKER_OUTPUT_SPACE, 10)) return false;
  CsdPointer* csd = nullptr;
  if (!csd_at(TAV_SER_MARKER_OUTPUT_SPACE, word(6), &csd)) return false;
  // Unlike the render space, a null CSD is not refused here but passed on, and the ticket's answer
  // decides.
  return applied(TAV_SER_MARKER_OUTPUT_SPACE, tav_cticket_change_output_space(t_, csd, word(0), flag(4), flag(5)));
}

bool Reader::tav_deserialise_spot_color_info(uint32_t type) {
  const uint32_t marker = type == TAV_SPOT_TYPE_RGB ? TAV_SER_MARKER_RGB_SPOT : TAV_SER_MARKER_CMYK_SPOT;
  const uint32_t entry = tav_spot_entry_bytes(type);
  uint32_t length = 0;
  if (!in_.u32(&length)) return short_read();
  // The length is the header and the entries exactly: the count is checked against it (in 64
  // bits) and against the cap before anything is allocated.
  if (length < 32 || (length - 32) % entry != 0)
    return refuse(3, "marker %u holds %u bytes, not a header and whole entries", marker, length);
  // Just the header is staged. The entries stay in the stream and are read straight into their own
  // block, so the staging limit does not apply to them.
  if (!length_within_stream(length) || !in_.fixed(32)) return short_read();
  const uint32_t count = word(28);
  // The product must be formed in 64 bits: with entries of 16 bytes, a count of 268435456 would
  // give 0 in 32 bits and seem to fit a record of 32 bytes.
  if (uint64_t(count) * entry != uint64_t(length) - 32 || count > TAV_SPOT_MAX_ENTRIES)
    return refuse(3, "marker %u counts %u entries in %u bytes", marker, count, length);
  // Enable bytes of 1, 0, 0, 1 give mask 9, bits 0 and 3.
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (*in_.at(i) == 1) mask |= 1u << i;
  // A table enabled for no object type is still a table: a bit outside the object types keeps
  // it (the setter ignores such bits, and mask 0 would remove it).
  if (!mask) mask = 1u << 4;
  // The third value is taken before the second to match the order in which the writer puts them
  // out.
  const uint32_t v1 = word(4), v3 = word(8), v2 = word(12), table_space = word(16), pcs_enable = word(20),
                 key_bit_depth = word(24);
  const Memory m = memory();
  uint16_t* entries = nullptr;
  // A table without entries allocates nothing and goes to the setter with a null pointer.
  if (count) {
    entries = static_cast<uint16_t*>(m.calloc(uint64_t(count) * entry));
    if (!entries) return no_memory();
    if (!in_.large(entries, uint64_t(count) * entry, TAV_DE_KIND_WORD16)) {
      // The block belongs to this function alone at this point, and the destructor does not know
      // of it.
      m.free(entries);
      return short_read();
    }
  }
  // A table whose transforms cannot be built again is left out of the ticket, as its setter
  // leaves it: the rest of the ticket stands.
  if (!tav_cticket_set_spot_processing(t_, mask, v1, v2, v3, table_space, pcs_enable, key_bit_depth, count, &entries,
                                       type))
    TAV_LOG(inst_, "Spot colour table of a serialised ticket not set: %s", TER_error_message(t_->err));
  // Reached whether the setter accepted the table or not. The result is true in both cases,
  // because a refused table is logged and does not fail the read.
  m.free(entries);
  return true;
}

bool Reader::tav_deserialise_gray_detection_settings() {
  if (!staged(TAV_SER_MARKER_GRAY_DETECTION, 9)) return false;
  // The flag is at 0 and the RGB and CMY thresholds are at 1 and 5, as the writer laid them out.
  return applied(TAV_SER_MARKER_GRAY_DETECTION, tav_cticket_set_grayscale_detect_mode(t_, flag(0), real(1), real(5)));
}

bool Reader::tav_deserialise_sim_family_defn(uint32_t which) {
  const uint32_t marker = TAV_SER_MARKER_RGB_PRE_SIM + which;
  if (!staged(marker, 16)) return false;
  CsdPointer* csds[4];
  // All four indices are resolved before the first setter call, so an unknown one is found before
  // this record has changed the ticket.
  for (uint32_t i = 0; i < 4; ++i)
    if (!csd_at(marker, word(4 * i), &csds[i])) return false;
  // An entry of index 0 is passed on as null, where the input families would skip it.
  for (uint32_t i = 0; i < 4; ++i)
    if (!applied(marker, tav_cticket_set_pre_simulation(t_, kMarkerFamilies[which].family, kObjectBits[i], csds[i])))
      return false;
  return true;
}

bool Reader::tav_deserialise_named_color_profiles() {
  const uint32_t marker = TAV_SER_MARKER_NAMED_COLOR_PROFILES;
  uint32_t length = 0;
  uint64_t outer = 0;
  if (!in_.u32(&length)) return short_read();
  // Entering the record limits the reads that follow to its length, so an unterminated path cannot
  // run into the next record. The former limit is kept in outer and put back by leave.
  if (!length_within_stream(length) || !in_.enter(length, &outer)) return short_read();
  // The count is weighed against the bytes of the record before it sizes any allocation. If 6
  // bytes remain behind it, at most 3 profiles can fit.
  uint32_t n = 0;
  if (!in_.u32(&n)) return refuse(3, "marker %u ends before its count", marker);
  // Each profile takes a use-device byte and at least the 0 byte of its path.
  if (n > TAV_SER_MAX_NAMED_PROFILES || uint64_t(n) * 2 > in_.bound())
    return refuse(3, "marker %u counts %u profiles in %u bytes", marker, n, length);
  const Memory m = memory();
  uint8_t* use = nullptr;
  char** paths = nullptr;
  // The number of paths read completely, which is also how many the cleanup has to free.
  uint32_t made = 0;
  // Frees the arrays and the paths on the way out and passes the result through. The argument is
  // evaluated before the call, so the setter has finished with the names when they are freed.
  const auto done = [&](bool ok) {
    for (uint32_t i = 0; i < made; ++i) m.free(paths[i]);
    m.free(paths);
    m.free(use);
    return ok;
  };
  if (n) {
    use = static_cast<uint8_t*>(m.calloc(n));
    paths = static_cast<char**>(m.calloc(uint64_t(n) * sizeof(char*)));
    // If one of the two blocks is missing, made is still 0 and the cleanup does not look into
    // paths.
    if (!use || !paths) return done(no_memory());
    if (!in_.large(use, n, TAV_DE_KIND_BOOL)) return done(short_read());
    for (; made < n; ++made)
      if (!name(&paths[made])) return done(false);
  }
  // What follows the paths within the record is not this reader's.
  if (!in_.leave(outer)) return done(short_read());
  // The setter keeps copies of its own.
  return done(applied(marker, tav_cticket_set_named_color_profiles(t_, n, paths, use)));
}

// Accepts four lengths: 17 or 20 bytes for a white point, 13 or 16 for a temperature. The length
// alone tells which form it is, so a record of any other size is refused instead of being read at
// the wrong offsets.
bool Reader::tav_deserialise_illum_data(uint32_t marker) {
  const bool white = marker == TAV_SER_MARKER_ILLUM_WHITE_PT;
  uint32_t length = 0;
  if (!in_.u32(&length)) return short_read();
  // The short form has a byte for the default mode, the long form a word (true when not 0).
  const uint32_t short_form = white ? 17 : 13;
  if (length != short_form && length != short_form + 3)
    return refuse(3, "marker %u holds %u bytes, neither %u nor %u", marker, length, short_form, short_form + 3);
  if (!in_.fixed(length)) return short_read();
  const bool wide = length != short_form;
  const uint8_t default_mode = wide ? uint8_t(word(0) != 0) : flag(0);
  // The offset of the lamp group, from which the other values are counted. For a white point the
  // floats stand at 5, 9 and 13 in the short form and at 8, 12 and 16 in the long one.
  const size_t at = wide ? 4 : 1;
  const auto lamp = kcsLampGroup(word(at));
  // A restriction list that came earlier is applied together with the illuminant. If it has not
  // come, null is passed, and a later list sets the illuminant again.
  const uint8_t* restrictions = have_restrictions_ ? restrictions_ : nullptr;
  const bool ok = white ? tav_cticket_set_render_space_illum(t_, restrictions, default_mode, lamp, 1, real(at + 4),
                                                             real(at + 8), real(at + 12), 0, 0.0f)
                        : tav_cticket_set_render_space_illum(t_, restrictions, default_mode, lamp, 0, 0.0f, 0.0f, 0.0f,
                                                             word(at + 4), real(at + 8));
  return applied(marker, ok);
}

bool Reader::tav_deserialise_illum_restrictions() {
  if (!staged(TAV_SER_MARKER_ILLUM_RESTRICTIONS, TAV_RENDER_INTENT_COUNT)) return false;
  // The bytes are kept as they are, not reduced to 0 or 1 as flag would do.
  std::memcpy(restrictions_, in_.at(0), sizeof restrictions_);
  have_restrictions_ = true;
  // Without an illuminant there is nothing to apply the list to yet; it waits for
  // tav_deserialise_illum_data. If no illuminant follows, the list has no effect on the ticket.
  if (!t_->illum_set) return true;
  // After the illuminant: it takes the list with the values it holds.
  const tav_cticket_settings& s = t_->settings;
  return applied(TAV_SER_MARKER_ILLUM_RESTRICTIONS,
                 tav_cticket_set_render_space_illum(t_, restrictions_, s.default_mode, s.lamp_group, s.use_white,
                                                    s.white[0], s.white[1], s.white[2], s.temp, s.luminance));
}

bool Reader::tav_deserialise_profile_plug_ins(uint32_t set) {
  const uint32_t marker = TAV_SER_MARKER_PROFILE_PLUGINS_0 + set;
  uint32_t length = 0;
  uint64_t outer = 0;
  if (!in_.u32(&length)) return short_read();
  if (!length_within_stream(length) || !in_.enter(length, &outer)) return short_read();
  const Memory m = memory();
  // Starts as all null, so the cleanup can run over the whole array even when reading stopped at
  // an early name.
  char* names[TAV_PLUGIN_NAMES] = {};
  const auto done = [&](bool ok) {
    for (char* n : names) m.free(n);
    return ok;
  };
  for (char*& n : names)
    if (!name(&n)) return done(false);
  // Goes to the end of the record, past anything behind the names, and puts back the limit that
  // held before it.
  if (!in_.leave(outer)) return done(short_read());
  // Every name present, an empty one as the empty string: the setter keeps copies.
  return done(
      applied(marker, tav_cticket_set_profile_plugins(t_, set, names[0], names[1], names[2], names[3], names[4])));
}

bool Reader::apply_rgb_to_mono() {
  const tav_cticket_settings& s = t_->settings;
  // If the modes did not come, the ticket's present ones are used, so a CSD on its own does not
  // change them.
  const uint32_t* modes = have_modes_ ? modes_ : s.rgb_to_mono;
  // Copied out because modes may point into the settings that the setter is about to change.
  const uint32_t m[4] = {modes[0], modes[1], modes[2], modes[3]};
  CsdPointer* csd = have_mono_csd_ ? mono_csd_ : nullptr;
  // Cleared before the setter is called, so the end marker does not apply the pair again and a
  // further pair in the stream starts afresh.
  have_modes_ = have_mono_csd_ = false;
  mono_csd_ = nullptr;
  return give_copy(TAV_SER_MARKER_RGB_TO_MONO_PARAMS, csd, [&](CsdPointer* copy) {
    return tav_cticket_set_rgb_to_mono_params(t_, copy, m[0], m[1], m[2], m[3]);
  });
}

bool Reader::tav_deserialise_rgb_to_mono(uint32_t marker) {
  if (marker == TAV_SER_MARKER_RGB_TO_MONO_PARAMS) {
    // A second modes record that comes before its CSD replaces the first.
    if (!staged(marker, 16)) return false;
    for (int i = 0; i < 4; ++i) modes_[i] = word(4 * i);
    have_modes_ = true;
  } else {
    // Stores a borrowed pointer, valid as long as list_ is. The flag is separate from it because a
    // null CSD is also an answer.
    if (!staged(marker, 4) || !csd_at(marker, word(0), &mono_csd_)) return false;
    have_mono_csd_ = true;
  }
  // Both halves, in either order; a CSD of none sets the modes without a CSD.
  return !(have_modes_ && have_mono_csd_) || apply_rgb_to_mono();
}

bool Reader::record(uint32_t marker) {
  // Tested before the render space rule, so an unknown record is passed over wherever it stands.
  if (marker > TAV_SER_MARKER_LAST) {
    // A record this reader does not know, skipped by its length.
    uint32_t length = 0;
    if (!in_.u32(&length)) return short_read();
    return (length_within_stream(length) && in_.skip(length)) || short_read();
  }
  // The ticket must hold a render CSD before any other known record is applied to it.
  if (marker != TAV_SER_MARKER_RENDER_SPACE && !t_->render_csd)
    return refuse(3, "marker %u comes before the render space", marker);
  switch (marker) {
    case TAV_SER_MARKER_RENDER_SPACE:
      return tav_deserialise_render_colour_space();
    case TAV_SER_MARKER_RGB_INPUT:
    case TAV_SER_MARKER_CMYK_INPUT:
    case TAV_SER_MARKER_GRAY_INPUT:
    case TAV_SER_MARKER_NAMED_INPUT:
      // Relies on the four input markers being consecutive and in the order of kMarkerFamilies;
      // the simulation markers below do the same.
      return tav_deserialise_input_family_defn(marker - TAV_SER_MARKER_RGB_INPUT);
    case TAV_SER_MARKER_OUTPUT_SPACE:
      return tav_deserialise_output_colour_space();
    case TAV_SER_MARKER_POST_SIM:
    case TAV_SER_MARKER_PRE_RENDER_OVERRIDE: {
      CsdPointer* csd = nullptr;
      // Both records are a single index and differ just in the setter. An index of 0 hands the
      // setter a null CSD.
      if (!staged(marker, 4) || !csd_at(marker, word(0), &csd)) return false;
      return applied(marker, marker == TAV_SER_MARKER_POST_SIM ? tav_cticket_set_post_simulation(t_, csd)
                                                               : tav_cticket_set_override_simulation(t_, csd));
    }
    case TAV_SER_MARKER_RGB_SPOT:
      return tav_deserialise_spot_color_info(TAV_SPOT_TYPE_RGB);
    case TAV_SER_MARKER_CMYK_SPOT:
      return tav_deserialise_spot_color_info(TAV_SPOT_TYPE_CMYK);
    case TAV_SER_MARKER_GRAY_DETECTION:
      return tav_deserialise_gray_detection_settings();
    case TAV_SER_MARKER_RGB_PRE_SIM:
    case TAV_SER_MARKER_CMYK_PRE_SIM:
    case TAV_SER_MARKER_GRAY_PRE_SIM:
    case TAV_SER_MARKER_NAMED_PRE_SIM:
      return tav_deserialise_sim_family_defn(marker - TAV_SER_MARKER_RGB_PRE_SIM);
    case TAV_SER_MARKER_NAMED_COLOR_PROFILES:
      return tav_deserialise_named_color_profiles();
    case TAV_SER_MARKER_ILLUM_WHITE_PT:
    case TAV_SER_MARKER_ILLUM_TEMP:
      return tav_deserialise_illum_data(marker);
    case TAV_SER_MARKER_ILLUM_RESTRICTIONS:
      return tav_deserialise_illum_restrictions();
    case TAV_SER_MARKER_GRAY_PRESERVE_PRE:
      return staged(marker, 4) &&
             applied(marker, tav_cticket_set_gray_preserve_pre_override(t_, flag(0), flag(1), flag(2), flag(3)));
    case TAV_SER_MARKER_GRAY_PRESERVE_RENDER_CSD: {
      CsdPointer* csd = nullptr;
      if (!staged(marker, 4) || !csd_at(marker, word(0), &csd)) return false;
      // This setter keeps the CSD it is given, so it gets a copy of its own, where the two
      // simulations above are passed the table's CSD.
      return give_copy(marker, csd,
                       [&](CsdPointer* copy) { return tav_cticket_set_gray_preserve_render_csd(t_, copy); });
    }
    case TAV_SER_MARKER_PURE_BLACK_PRESERVE:
      return staged(marker, 4) &&
             applied(marker, tav_cticket_set_pure_black_preserve(t_, flag(0), flag(1), flag(2), flag(3)));
    case TAV_SER_MARKER_PURE_BLACK_PROCESS:
      // The first four bytes are the RGB flags and the last four the CMYK flags.
      return staged(marker, 8) &&
             applied(marker, tav_cticket_set_pure_black_process(t_, flag(0), flag(1), flag(2), flag(3), flag(4),
                                                                flag(5), flag(6), flag(7)));
    case TAV_SER_MARKER_INPUT_DEVICE_RGB:
      return staged(marker, 1) && applied(marker, tav_cticket_set_input_device_rgb(t_, flag(0)));
    case TAV_SER_MARKER_NAMED_LOOKUP_DISABLE:
      return staged(marker, 4) &&
             applied(marker, tav_cticket_set_named_color_lookup_disable(t_, flag(0), flag(1), flag(2), flag(3)));
    case TAV_SER_MARKER_RGB_TO_MONO_PARAMS:
    case TAV_SER_MARKER_RGB_TO_MONO_CSD:
      return tav_deserialise_rgb_to_mono(marker);
    case TAV_SER_MARKER_IGNORE_COLORIMETRIC:
      return staged(marker, 1) && applied(marker, tav_cticket_set_ignore_colorimetric_data(t_, flag(0)));
    case TAV_SER_MARKER_RECOMBINE_SEPARATIONS:
      return staged(marker, 1) && applied(marker, tav_cticket_set_recombine_separations(t_, flag(0)));
    case TAV_SER_MARKER_GAMMA_ADJUSTMENT:
      // The floats follow the two flags without padding, at 2, 6, 10 and 14.
      return staged(marker, 18) && applied(marker, tav_cticket_set_pre_rgb_gamma_adjustment(
                                                       t_, flag(0), flag(1), real(2), real(6), real(10), real(14)));
    case TAV_SER_MARKER_OVERRIDE_RENDER_INTENTS: {
      if (!staged(marker, 17)) return false;
      // The words follow the one flag byte directly, hence the odd offsets.
      const uint32_t intents[4] = {word(1), word(5), word(9), word(13)};
      return applied(marker, tav_cticket_set_std_override_render_intents(t_, flag(0), intents));
    }
    default:  // the plug-in sets
      // A new marker up to TAV_SER_MARKER_LAST needs a case of its own above, or it would be taken
      // for a plug-in set and index past the sets.
      return tav_deserialise_profile_plug_ins(marker - TAV_SER_MARKER_PROFILE_PLUGINS_0);
  }
}

bool Reader::run(TMM_context* memory, tav_cticket** out) {
  // A failure here leaves no ticket, and the lines below would have no allocator to use.
  if (!tav_deserialise_fixed_data(memory)) return false;
  uint32_t kind = 0;
  const char* why = nullptr;
  // A CSD that was refused is reported with code 4, like a refusal by the ticket, and a fault in
  // the stream's form with 3.
  if (!tav_deserialise_csd_list(inst_, in_, t_->allocator, &list_, &kind, &why)) return refuse(kind ? 4 : 3, "%s", why);
  for (;;) {
    uint32_t marker = 0;
    if (!in_.u32(&marker)) return short_read();
    if (marker == TAV_SER_MARKER_END) break;
    if (!record(marker)) return false;
  }
  // Handles a stream that brought one half of the pair alone; when both came, they have been
  // applied and the flags are clear.
  if ((have_modes_ || have_mono_csd_) && !apply_rgb_to_mono()) return false;
  // Catches a stream whose end marker comes before any render space record, which the test in
  // record cannot see.
  if (!t_->render_csd) return refuse(3, "the ticket has no render space");
  // The ticket's setters keep copies of their own: the table's CSDs go.
  tav_csd_list_destroy(inst_, t_->allocator, &list_);
  *out = t_;
  // The caller owns the ticket from here, and clearing the pointer keeps the destructor from
  // releasing it.
  t_ = nullptr;
  return true;
}

}  // namespace

extern "C" {

bool tav_cticket_serialise(tav_cticket* t, TIO_stream* stream, uint8_t full, uint8_t embed) {
  // Without a ticket there is no error record to write to, so this failure is silent.
  if (!t || !t->instance) return false;
  if (!stream) {
    TAV_ERROR(t->err, 1, 3, DE_PATH, "Serialisation stream is NULL");
    return false;
  }
  Writer w(t, stream, full, embed);
  return w.run();
}

bool tav_cticket_deserialise(tav_instance* inst, tav_cticket** out, TIO_stream* stream, TMM_context* memory,
                             TER_Instance* err) {
  if (!inst || !out || !stream) {
    // Uses the same wording as Reader::report, so callers see one form of message for all failed
    // reads.
    TAV_ERROR(err, 1, 3, DE_PATH, "Could not read serialised colour ticket: %s", "an argument is NULL");
    return false;
  }
  // The reader works on a local pointer, so the caller's is left alone when the read fails.
  tav_cticket* made = nullptr;
  Reader r(inst, stream, err);
  if (!r.run(memory, &made)) {
    // The reason is held in the reader, so it has to be reported before the reader goes out of
    // scope. The unfinished ticket is released by its destructor on the return below.
    r.report();
    return false;
  }
  *out = made;
  return true;
}

}  // extern "C"
