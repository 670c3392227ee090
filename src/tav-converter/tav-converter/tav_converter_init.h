// The initialisation skeleton every converter kind runs, with the kind's policy at the steps
// where the kinds differ.
//
// One attempt, in order (from one snapshot of the ticket's settings, taken as it begins):
//   1. the kind resolves its two sides: CSDs, formats, gray flags, simulation, DeviceN source,
//      RGB-to-gray and gamma flags (a pre-render converter may end here with a cache hit);
//   2. forced ignore: without a simulation, a ticket that ignores colorimetric data, or a
//      non-colorimetric source against a profile comparison CSD (or the reverse), converts
//      without colorimetric data from the first attempt on;
//   3. the kind's identity rule says whether the CSDs are compared (a pre-render converter may
//      end here with what the ticket already knows about the identity);
//   4. the stage list; CSDs found identical let the kind end the attempt without a converter;
//   5. the record, the common data, the format list;
//   6. the kind's switches and per-object-type settings, and the transforms;
//   7. the operations, and the kind's last step (a pre-render converter goes into the cache).
// Every exit deletes both lists; a failure after step 5 destroys the converter.
#ifndef TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_INIT_H
#define TAV_CONVERTER_TAV_CONVERTER_TAV_CONVERTER_INIT_H

#include <cstdint>
#include <mutex>

#include "tav-converter/tav-converter/tav_converter.h"
#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_separation.h"
#include "tav-cticket/tav_cticket_build.h"

namespace tav_conv {

// Bits, alpha and premultiply flag of one side.
struct Format {
  int32_t bits = 0;
  uint8_t alpha = 0;
  uint8_t premul = 0;
  bool operator==(const Format&) const = default;
};

// The ignore flags of one attempt.
struct Flags {
  uint8_t ignore_colorimetric, use_alternate, use_alternate_input;
};

// The working values of one attempt.
struct Attempt {
  Attempt(tav_cticket* t, Flags f, uint8_t* identical_out, tav_converter** converter_out, const uint8_t* map,
          uint8_t gray)
      : ticket(t),
        view(t),
        ignore_colorimetric(f.ignore_colorimetric),
        use_alternate(f.use_alternate),
        use_alternate_input(f.use_alternate_input),
        identical(identical_out),
        out(converter_out),
        attr_map(map),
        gray_test(gray) {}

  tav_cticket* ticket = nullptr;
  // The ticket's settings as the attempt found them: every step reads them through
  // tav_cticket_build_settings (tav-cticket/tav_cticket_build.h).
  tav_cticket_build_view view;
  uint8_t ignore_colorimetric = 0, use_alternate = 0, use_alternate_input = 0;
  uint8_t* identical = nullptr;
  tav_converter** out = nullptr;
  const uint8_t* attr_map = nullptr;
  uint8_t gray_test = 0;

  uint32_t obj_type = 0, obj_index = 0;  // the converter's object type (pre-render, override, misc)
  CsdPointer* src = nullptr;
  CsdPointer* dst = nullptr;
  int32_t src_format = 0, dst_format = 0;
  Format s, d;
  uint8_t gray_preserve = 0;
  uint8_t device_n = 0;
  CsdPointer* device_n_csd = nullptr;
  uint8_t rgb2mono = 0;
  CsdPointer* rgb2mono_csd = nullptr;
  uint8_t gamma = 0;
  CsdPointer* sim = nullptr;
  int32_t sim_intent = 0;
  tav_separation* separation = nullptr;  // the initialiser's own copy of the caller's record
  uint8_t compare = 0, identical_known = 0, found_identical = 0;
  uint8_t src_id[16] = {}, dst_id[16] = {};
  csd_list lists{};
  csd_other_info_list formats{};
  // The build lock of a cacheable pre-render request that missed the cache (held to the end).
  std::unique_lock<std::mutex> build;

  uint8_t follow_input() const { return use_alternate || use_alternate_input; }
};

// How an attempt's step ended.
enum class Step { go_on, done, failed };

// The steps where the kinds differ.
class Kind {
 public:
  virtual ~Kind() = default;
  virtual int32_t kind() const = 0;
  // Step 1.
  virtual Step sides(Attempt& a) = 0;
  // The CSD the forced-ignore rule compares the source with: the RGB stage of an RGB-to-gray
  // conversion, else the target.
  CsdPointer* comparison_csd(const Attempt& a) const { return a.rgb2mono ? a.rgb2mono_csd : a.dst; }
  // Step 3: sets a.compare (and, for pre-render, a.identical_known).
  virtual Step identity(Attempt& a) = 0;
  // Step 4, CSDs found identical: true when no converter is needed.
  virtual bool no_conversion(const Attempt& a) const = 0;
  // Step 4, CSDs found identical by the comparison: what the kind remembers of it.
  virtual bool found_identical(Attempt&) { return true; }
  // Step 5.
  virtual const char* allocation_failure() const = 0;
  virtual tav_converter_destroy_fn destroy() const = 0;
  virtual uint8_t alpha_only_source(const Attempt&) const { return 0; }
  virtual const uint8_t* black_preserve_text(const Attempt&) const { return nullptr; }
  // Step 6: the switches, the intent and the attribute table (four records).
  virtual bool configure(Attempt& a, tav_converter* c, tav_converter_transforms_request& r,
                         tav_attr_source_record table[4]) = 0;
  // Step 7.
  virtual void finish(Attempt&, tav_converter*) {}
};

// The policy the two render-space kinds share: in-render (ticket A's render space to ticket
// B's) and post-render (the render space to the output space; `to` is null).
class RenderSpaces final : public Kind {
 public:
  RenderSpaces(int32_t kind, tav_cticket* to) : kind_(kind), to_(to) {}
  int32_t kind() const override { return kind_; }
  Step sides(Attempt& a) override;
  Step identity(Attempt& a) override;
  bool no_conversion(const Attempt& a) const override;
  const char* allocation_failure() const override;
  tav_converter_destroy_fn destroy() const override { return tav_converter_common_destroy_priv; }
  bool configure(Attempt& a, tav_converter* c, tav_converter_transforms_request& r,
                 tav_attr_source_record table[4]) override;

 private:
  int32_t kind_;
  tav_cticket* to_;
};

// Runs one attempt of a kind; true with a converter in *a.out or with *a.identical set.
bool run_attempt(Kind& kind, Attempt& a);

// The retry sequences: the first attempt that succeeds ends the sequence.
inline constexpr Flags kFourAttempts[4] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
inline constexpr Flags kThreeAttempts[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
template <typename Attempt, size_t N>
bool retry(const Flags (&sequence)[N], Attempt&& attempt) {
  for (const Flags& f : sequence)
    if (attempt(f)) return true;
  return false;
}

// Checks shared by the public initialisers: a ticket, the two outputs (refused with 1, 3 in the
// ticket's record); the outputs start cleared.
bool public_arguments(tav_cticket* t, uint8_t* identical, tav_converter** out);

// Alternate resolution of a CSD (its alternate when its format word says so, or with follow
// when it has one).
CsdPointer* resolve(CsdPointer* csd, uint8_t follow);
// The source side of the override and misc kinds from the caller's CSD: the object type, the
// DeviceN test, the source CSD, and the gray-preserve switch (the ticket's text entry of
// gray_preserve_pre_override).  False, without an error, for an object type other than 1, 2,
// 4 and 8.
bool caller_source(Attempt& a, CsdPointer* csd);
// The default intent of a CSD (0 without one).
uint32_t default_intent(const CsdPointer* csd);
// Base channels of a CSD (0 without one).
int32_t base_chans(const CsdPointer* csd);
// The ticket has a gamma table for the object type index.
bool has_gamma_table(const tav_cticket* t, uint32_t index);
// RGB-to-gray: the ticket's RGB-to-gray CSD (alternate-resolved) for an RGB source and a gray
// target.
void rgb2mono_flag(Attempt& a);
// The intent of an override or misc converter taken from the ticket: the default intent of the
// ticket's input CSD of the source's family and the object type, or the ticket's standard
// override intent for the object type.  False (1, 3) when the source's format is unknown.
bool ticket_intent(Attempt& a, uint32_t* intent);
// The transform settings the override and misc kinds share: the object type with its pure-black
// switches, the intent, no simulation for the transforms, and with an attribute map its table,
// whose intents come from the input CSDs of the source's family and whose simulation is the
// override simulation.  False (1, 3) when the source's family cannot be determined.
bool caller_settings(Attempt& a, const tav_converter* c, uint32_t intent, tav_converter_transforms_request& r,
                     tav_attr_source_record table[4]);
// The CSD has named channels whose first has a name (named colourants, not DeviceN inks).
bool has_named_channels(const CsdPointer* csd);
// The attribute table of the render-space kinds: the ticket's post-render intents.
void post_render_attr_table(const Attempt& a, tav_cticket* t, tav_attr_source_record table[4]);

}  // namespace tav_conv

#endif
