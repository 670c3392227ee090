// Pre-render converters: an object type's input colour space of one colour family (gray, RGB,
// CMYK, or separations and named colours) to the ticket's render space.  The only kind the
// ticket caches, and the only one that learns from the ticket whether its input space is the
// render space.
#include "tav-cache/tav_converter_cache.h"
#include "tav-converter/tav-converter/tav_converter_init.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

#define PRE_RENDER_PATH "tav-kv/tav-converter/tav-converter/tav-converter-pre-render"

namespace {

using namespace tav_conv;

class PreRender final : public Kind {
 public:
  PreRender(uint32_t family, uint8_t premul) : family_(family), premul_(premul) {}

  int32_t kind() const override { return TAV_CONV_PRE_RENDER; }

  Step sides(Attempt& a) override {
    tav_cticket* t = a.ticket;
    if (family_ > TAV_CSD_FAMILY_NAMED) {
      TAV_ERROR(t->err, 1, 3, PRE_RENDER_PATH, "Invalid Input Object Family");
      return Step::failed;
    }
    if (!tav_object_type_to_index(a.obj_type, &a.obj_index)) return Step::failed;
    family_defn_ = tav_cticket_family(t, family_);
    sim_defn_ = t->simulation_families[family_];
    const input_space_defn& in = family_defn_->defn[a.obj_index];
    input_ = in.csd;
    a.gray_preserve = in.gray_preserve;
    tav_transform_is_device_n(input_, a.follow_input(), &a.device_n, &a.device_n_csd);
    tav_determine_input_csd(t, a.obj_index, input_, a.follow_input(), &a.src);
    tav_determine_render_csd(a.gray_preserve, t->render_csd, t->gray_preserve_render, a.use_alternate, &a.dst);
    if (a.separation && family_ != TAV_CSD_FAMILY_NAMED) {
      TAV_ERROR(t->err, 1, 3, PRE_RENDER_PATH, "Invalid Separation color space family.");
      return Step::failed;
    }
    if (!a.src) {
      TAV_ERROR(t->err, 1, 3, PRE_RENDER_PATH, "Colour Ticket not initialised for pre-render conversion");
      return Step::failed;
    }
    a.d.premul = tav_cticket_build_settings(t).render_premul;
    tav_converter_determine_parameters(t, a.src, a.dst, a.separation != nullptr, &a.src_format, &a.dst_format,
                                       &a.gray_test, &a.gray_preserve);
    if (cached(a)) return Step::done;
    rgb2mono_flag(a);
    a.gamma = has_gamma_table(t, a.obj_index) && tav_cticket_build_settings(t).gamma_pre_render &&
              family_ == TAV_CSD_FAMILY_RGB;
    if (sim_defn_) {
      a.sim = resolve(sim_defn_->defn[a.obj_index].csd, a.use_alternate);
      a.sim_intent = int32_t(sim_defn_->defn[a.obj_index].intent);
    }
    spot_ = spot_definition(t, a.obj_index, a.attr_map != nullptr);
    return Step::go_on;
  }

  Step identity(Attempt& a) override {
    tav_cticket* t = a.ticket;
    // A spot table replaces colours even where the input space is the render space.
    if (premul_ != tav_cticket_build_settings(t).render_premul || a.separation || a.sim ||
        family_ == TAV_CSD_FAMILY_NAMED || a.device_n || spot_)
      return Step::go_on;
    int32_t known = 0;
    if (!tav_converter_cache_get_csd_identicifation(t, family_, a.obj_type, &known)) return Step::failed;
    if (known == 2) {
      a.identical_known = 1;
      if (no_conversion(a)) {
        *a.identical = 1;
        return Step::done;
      }
    } else if (known == 0) {
      a.compare = 1;
    }
    return Step::go_on;
  }

  bool no_conversion(const Attempt& a) const override { return !a.gamma && !a.rgb2mono && a.s.bits == a.d.bits; }

  bool found_identical(Attempt& a) override {
    if (!tav_converter_cache_set_csd_identification_since(a.ticket, a.view.generation(), family_, a.obj_type, 2))
      return false;
    a.identical_known = 1;
    return true;
  }

  const char* allocation_failure() const override { return "Pre-Render converter allocation failed."; }
  tav_converter_destroy_fn destroy() const override { return tav_converter_pre_render_destroy_priv; }
  uint8_t alpha_only_source(const Attempt& a) const override { return a.separation != nullptr; }
  const uint8_t* black_preserve_text(const Attempt& a) const override {
    return &tav_cticket_build_settings(a.ticket).pure_black_preserve[0];
  }

  bool configure(Attempt& a, tav_converter* c, tav_converter_transforms_request& r,
                 tav_attr_source_record table[4]) override {
    tav_cticket* t = a.ticket;
    c->obj_type = int32_t(a.obj_type);
    c->obj_family = int32_t(family_);
    if (spot_ && !copy_spot(t, c)) return false;
    r.spot = c->spot_defn != nullptr;
    // The same space at the same depth needs no colour transform; a separation or a named
    // colour has its own.  Pixels of tints alone have no colour channels to convert at any
    // depth: their named transforms write the whole destination, its alpha included.
    const bool tints_only = a.separation || (family_ == TAV_CSD_FAMILY_NAMED && base_chans(a.src) == 0);
    // A DeviceN source always has one: its process colours go on to the render space.
    const bool no_base =
        !a.device_n && (tints_only || ((family_ == TAV_CSD_FAMILY_NAMED || a.identical_known) && a.s.bits == a.d.bits));
    r.create_base = !no_base;
    if (no_base) {
      r.attr_map = nullptr;  // nothing to convert object type by object type
    } else if (a.attr_map) {
      for (uint32_t i = 0; i < 4; ++i) {
        CsdPointer* input = nullptr;
        tav_determine_input_csd(t, a.obj_index, family_defn_->defn[i].csd, a.follow_input(), &input);
        table[i] = {a.src, default_intent(input),
                    sim_defn_ ? resolve(sim_defn_->defn[i].csd, a.use_alternate) : nullptr,
                    sim_defn_ ? sim_defn_->defn[i].intent : 0u, uint8_t(c->pure_black_process[i] != 0)};
      }
    }
    r.black_preserve = c->black_preserve[a.obj_index];
    r.pure_black = c->pure_black_process[a.obj_index];
    r.separation = a.separation != nullptr;
    r.separation_record = a.separation;
    r.obj_type = int32_t(a.obj_type);
    r.intent = default_intent(input_);
    r.sim_csd = a.sim;
    r.sim_intent = a.sim_intent;
    return true;
  }

  void finish(Attempt& a, tav_converter* c) override {
    tav_converter_cache_init_cache_info(c);
    // A converter that finds its slot taken, or the cache cleared since the attempt began,
    // stays the caller's alone.
    (void)tav_converter_cache_add_since(a.ticket, a.view.generation(), c, a.obj_type, family_, a.separation, a.s.bits,
                                        a.s.alpha, premul_, a.d.bits, a.gray_test, a.gray_preserve, a.attr_map);
  }

 private:
  // A cache hit ends the attempt.  On a miss of a cacheable request the slot's build lock is
  // taken and the slot looked at again: a converter another thread built meanwhile is taken.
  bool cached(Attempt& a) {
    tav_cticket* t = a.ticket;
    uint32_t slot = 0;
    if (!tav_converter_cache_slot(a.obj_type, family_, a.separation, a.s.bits, a.s.alpha, premul_, a.d.bits,
                                  a.gray_test, a.gray_preserve, a.attr_map, &slot))
      return false;
    for (int pass = 0; pass < 2; ++pass) {
      tav_converter_cache_search(t, a.obj_type, family_, a.separation, a.s.bits, a.s.alpha, premul_, a.d.bits,
                                 a.gray_test, a.gray_preserve, a.attr_map, a.out);
      if (*a.out) {
        *a.identical = 0;
        return true;
      }
      if (pass == 0) a.build = tav_converter_cache_build_lock(t, slot);
    }
    return false;
  }

  // The ticket's spot definition of the family, when it applies to the object type, or with an
  // attribute map (whose pixels say their own object type) to any object type.
  spot_color_defn* spot_definition(tav_cticket* t, uint32_t index, bool any_type) const {
    uint32_t key = 0;
    if (premul_ || !tav_cs_family_to_spot_key(family_, &key)) return nullptr;
    spot_color_defn* d = t->spot_color_defn[key];
    if (!d) return nullptr;
    if (d->enables[index]) return d;
    for (const uint8_t e : d->enables)
      if (any_type && e) return d;
    return nullptr;
  }

  // The converter's own copy of the definition: header and entries in one block, transforms
  // built for the converter's output, so nothing it holds goes when the ticket replaces or
  // frees its definition.
  bool copy_spot(tav_cticket* t, tav_converter* c) const {
    if (!tav_spot_definition_copy_block(t, t->err, spot_, &c->spot_defn)) {
      TAV_ERROR(t->err, 1, 1, PRE_RENDER_PATH, "Could not allocate spot color definition");
      return false;
    }
    c->spot_transforms_owned = 1;
    return true;
  }

  uint32_t family_;
  uint8_t premul_;
  input_family_defn* family_defn_ = nullptr;
  simulation_family_defn* sim_defn_ = nullptr;
  CsdPointer* input_ = nullptr;
  spot_color_defn* spot_ = nullptr;
};

bool attempt(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family, tav_separation* separation, int32_t src_bits,
             uint8_t alpha, uint8_t premul, int32_t dst_bits, uint8_t gray_test, uint8_t* attr_map, uint8_t* identical,
             tav_converter** out, Flags f) {
  Attempt a(ticket, f, identical, out, attr_map, gray_test);
  a.obj_type = obj_type;
  a.separation = separation;
  a.s = {src_bits, alpha ? uint8_t(1) : uint8_t(0), premul};
  a.d = {dst_bits == 0 ? int32_t(tav_cticket_build_settings(ticket).render_bit_depth) : dst_bits, a.s.alpha, 0};
  PreRender kind(obj_family, premul);
  return run_attempt(kind, a);
}

}  // namespace

extern "C" {

bool tav_converter_init_pre_render_with_ignore_flag(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family,
                                                    tav_separation* separation, int32_t src_bits, uint8_t alpha,
                                                    uint8_t premul, int32_t dst_bits, uint8_t gray_test,
                                                    uint8_t* attr_map, uint8_t* identical, tav_converter** out,
                                                    uint8_t ignore_colorimetric, uint8_t use_alternate,
                                                    uint8_t use_alternate_input) {
  if (!public_arguments(ticket, identical, out)) return false;
  tav_separation own{};
  if (separation) own = *separation;
  return attempt(ticket, obj_type, obj_family, separation ? &own : nullptr, src_bits, alpha, premul, dst_bits,
                 gray_test, attr_map, identical, out, {ignore_colorimetric, use_alternate, use_alternate_input});
}

bool tav_converter_init_pre_render(tav_cticket* ticket, uint32_t obj_type, uint32_t obj_family,
                                   tav_separation* separation, int32_t src_bits, uint8_t alpha, uint8_t premul,
                                   int32_t dst_bits, uint8_t gray_test, uint8_t* attr_map, uint8_t* identical,
                                   tav_converter** out) {
  if (!public_arguments(ticket, identical, out)) return false;
  // One copy of the caller's record serves every attempt: what forced ignore clears in it, later
  // attempts see, and the caller's record is never changed.
  tav_separation own{};
  if (separation) own = *separation;
  return retry(kFourAttempts, [&](Flags f) {
    return attempt(ticket, obj_type, obj_family, separation ? &own : nullptr, src_bits, alpha, premul, dst_bits,
                   gray_test, attr_map, identical, out, f);
  });
}

}  // extern "C"
