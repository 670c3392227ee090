// A converter's stage lists, the creation of its transforms in their fixed order, and their
// destruction.
#include "tav-converter/tav-converter/tav_converter_create_transforms.h"

#include <initializer_list>

#include "tav-converter/tav-converter/tav_converter_spot.h"
#include "tav-converter/tav-transform/tav_transform_attr_mapping.h"
#include "tav-converter/tav-transform/tav_transform_base.h"
#include "tav-converter/tav-transform/tav_transform_device_n.h"
#include "tav-converter/tav-transform/tav_transform_gamma.h"
#include "tav-converter/tav-transform/tav_transform_named.h"
#include "tav-converter/tav-transform/tav_transform_preserve.h"
#include "tav-converter/tav-transform/tav_transform_rgb2mono.h"
#include "tav-converter/tav-transform/tav_transform_separation.h"
#include "tav-converter/tav-transform/tav_transform_spot.h"
#include "tav-cticket/tav_cticket_build.h"
#include "tav-util/tav_error.h"
#include "tav-util/tav_instance.h"

// Describes one conversion as parallel lists of CSD stages and pixel formats, then builds the
// converter's transforms from the first two entries of both. A caller initialises the lists, fills
// them, creates the transforms and deletes the lists again. The converter is the shared state: the
// gamma builder reads transforms that earlier steps left in it, so the order of the steps matters.
// A failed step returns false at once and undoes nothing; replaced CSDs stay in their owning list
// and finished transforms in the converter, where the delete and destroy routines find them.
#define CREATE_TRANSFORMS_PATH "tav-kv/tav-converter/tav-converter/tav-converter-create-transforms"

namespace {

void empty(tav_csd_list* l) { *l = tav_csd_list{}; }

// Frees the CSDs a list owns: each was made by dropping colorimetric data, as a descriptor
// block and a record block.
void free_owned(tav_cticket* t, tav_csd_list* l) {
  for (int32_t i = 0; i < l->count; ++i) {
    CsdPointer* c = l->nodes[i].csd;
    if (!c) continue;
    // The record goes first because its pointer is read out of the descriptor block, which must
    // still exist at that moment.
    tav_special::free_record(t, c->cp_Csd);
    tav_special::free_record(t, c);
  }
  // With the count back at zero, a second call on the same list frees nothing.
  empty(l);
}

// Replaces each given CSD (in order) by one without colorimetric data, registered in `owner`.
bool drop_colorimetric(tav_cticket* t, tav_csd_list* owner, std::initializer_list<CsdPointer**> csds) {
  // Each entry is the address of the caller's own variable, so the caller carries on with the
  // replacement. After a failure the earlier variables are already switched, and their CSDs wait
  // in `owner` to be freed with it.
  for (CsdPointer** c : csds)
    if (!tav_ignore_colorimetric_csd_process(t, owner, c)) return false;
  return true;
}

// Rounds up to a whole sample size: 1, 2 and 4 bits become 8, 12 bits become 16, and anything
// above 16 becomes 32.
uint32_t unpacked_depth(int32_t bits) { return bits <= 8 ? 8u : bits <= 16 ? 16u : 32u; }

// Destroys what a converter field holds (the destroy ignores null) and clears the field.
template <typename T, typename Destroy>
void release(tav_cticket* t, T*& field, Destroy destroy) {
  // The field is taken by reference, so the null lands in the converter itself and a later destroy
  // passes null instead of the old pointer.
  destroy(t, field);
  field = nullptr;
}

// One step of a list walk: the node, with its CSD and data; false past the end.
bool read_node(const tav_csd_node* n, const tav_csd_node** node, CsdPointer** csd, void** data) {
  *node = n;
  // Past the end only the node is written; the caller's CSD and data keep their values from the
  // step before.
  if (n == nullptr) return false;
  if (csd) *csd = n->csd;
  if (data) *data = n->data;
  return true;
}

}  // namespace

extern "C" {

// Nothing is freed here, so a list that still owns CSDs has to go through
// tav_converter_delete_csd_list instead.
void tav_init_csd_list(csd_list* list) { *list = csd_list{}; }
void tav_init_csd_other_info_list(csd_other_info_list* list) { *list = csd_other_info_list{}; }

bool tav_add_csd_other_info(tav_cticket* ticket, csd_other_info_list* list, int32_t cs_format, int32_t bits,
                            int32_t chans, int32_t extra_chans, uint8_t alpha) {
  // Tested before the write below: a fourth format is refused and the three stored ones stay as
  // they are. A null ticket is accepted and gives a null error record.
  if (list == nullptr || list->count >= TAV_CSD_LIST_CAPACITY) {
    TAV_ERROR(ticket ? ticket->err : nullptr, 1, 3, CREATE_TRANSFORMS_PATH, "Converter format list is full");
    return false;
  }
  list->nodes[list->count++] = csd_other_info{cs_format, bits, chans, extra_chans, alpha};
  return true;
}

bool tav_converter_create_csd_list(tav_cticket* ticket, uint8_t src_id[16], CsdPointer* src, uint8_t dst_id[16],
                                   CsdPointer* dst, uint8_t rgb2mono, uint8_t ignore_colorimetric, uint8_t compare,
                                   csd_list* list, int32_t src_bits, int32_t dst_bits, uint8_t src_alpha,
                                   uint8_t dst_alpha, uint8_t* identical, CsdPointer* rgb2mono_csd) {
  // From here on a null `rgb` alone means that there is no RGB stage, so the later steps need not
  // look at the flag again.
  CsdPointer* rgb = rgb2mono ? rgb2mono_csd : nullptr;
  if (ignore_colorimetric) {
    // Set before the first replacement, so that the delete also frees the CSDs made before a
    // failure partway through.
    list->ignored_in_use = 1;
    if (!drop_colorimetric(ticket, &list->ignored, {&src, &dst}) ||
        (rgb && !drop_colorimetric(ticket, &list->ignored, {&rgb})))
      return false;
  }
  // Null until the comparison reports an id, so a stage does not carry a buffer that was not
  // filled.
  const uint8_t* src_stage_id = nullptr;
  const uint8_t* dst_stage_id = nullptr;
  if (compare) {
    uint32_t a[4] = {}, b[4] = {};
    uint8_t a_set = 0, b_set = 0;
    // Compares the CSDs as they stand after the replacement above, so with ignore_colorimetric the
    // colorimetric data takes no part in the result.
    if (!tav_csd_is_identical(ticket->instance, src, dst, a, &a_set, b, &b_set, 1, identical)) {
      TAV_ERROR(ticket->err, 1, 4, CREATE_TRANSFORMS_PATH, "CSD comparison failed.");
      return false;
    }
    // The stage is given the caller's own buffer, so that buffer has to outlive the list.
    if (a_set) tav_profile_id_to_bytes(a, src_id), src_stage_id = src_id;
    if (b_set) tav_profile_id_to_bytes(b, dst_id), dst_stage_id = dst_id;
  }
  // Alpha counts as yes or no, so the values 1 and 2 are equal here. Identical CSDs going from 8
  // to 16 bits enter this branch; from 8 to 8 bits with equal alpha they skip it and keep their
  // CSDs.
  if (*identical && (src_bits != dst_bits || (src_alpha != 0) != (dst_alpha != 0))) {
    // The same space at another depth or alpha: only the samples change, without colorimetry.
    list->converted_in_use = 1;
    if (!drop_colorimetric(ticket, &list->converted, {&src, &dst}) ||
        (rgb && !drop_colorimetric(ticket, &list->converted, {&rgb})))
      return false;
  }
  // The order of appending carries the meaning: the creation takes entry 0 as the source and entry
  // 1 as the stage after it. The cast only fits the void pointer of the node; the ids are read
  // back as const.
  if (!tav_add_csd(ticket, &list->stages, src, const_cast<uint8_t*>(src_stage_id))) return false;
  if (rgb && !tav_add_csd(ticket, &list->stages, rgb, nullptr)) return false;
  return tav_add_csd(ticket, &list->stages, dst, const_cast<uint8_t*>(dst_stage_id));
}

bool tav_converter_create_csd_other_info_list(tav_cticket* ticket, const tav_converter* c, uint8_t rgb2mono,
                                              csd_other_info_list* list) {
  // Each entry must describe the same stage as the entry of that index in the CSD list, so both
  // lists have to be built with the same rgb2mono choice.
  if (!tav_add_csd_other_info(ticket, list, c->src_format, c->src_bits, c->src_chans, 0, c->src_alpha)) return false;
  if (rgb2mono && !tav_add_csd_other_info(ticket, list, int32_t(TAV_CS_FORMAT_RGB), c->dst_bits, c->src_alpha + 3,
                                          c->dst_extra_chans, c->dst_alpha))
    return false;
  return tav_add_csd_other_info(ticket, list, c->dst_format, c->dst_bits, c->dst_chans, c->dst_extra_chans,
                                c->dst_alpha);
}

bool tav_converter_create_transforms(tav_cticket* t, tav_converter* c, const tav_converter_transforms_request* r,
                                     const csd_list* list, const csd_other_info_list* formats) {
  // Entries 0 and 1 of both lists are read below without further tests. A third entry, the target
  // behind an RGB stage, is not read here.
  if (list->stages.count < 2 || formats->count < 2) {
    TAV_ERROR(t->err, 1, 3, CREATE_TRANSFORMS_PATH, "Converter stage lists are incomplete");
    return false;
  }
  // The first stage and format describe the source, the second the stage after it (the RGB
  // stage ahead of an RGB-to-gray conversion, else the target).
  CsdPointer* src = list->stages.nodes[0].csd;
  const auto* src_id = static_cast<const uint8_t*>(list->stages.nodes[0].data);
  CsdPointer* next = list->stages.nodes[1].csd;
  const auto* next_id = static_cast<const uint8_t*>(list->stages.nodes[1].data);
  const csd_other_info& sf = formats->nodes[0];
  const csd_other_info& nf = formats->nodes[1];
  int32_t depth = r->src_bits;  // the working source depth: the DeviceN transform unpacks

  if (r->device_n) {
    // Unpacking changes the depth alone: the process pixels keep the source's alpha and
    // premultiply mode, which the base transform after them reads.
    const uint32_t unpacked = unpacked_depth(r->src_bits);
    if (!tav_transform_create_device_n(t, r->device_n_csd, src, uint32_t(r->src_bits), r->src_alpha, r->src_premul,
                                       unpacked, r->src_alpha, r->src_premul, next, uint32_t(nf.bits), nf.alpha,
                                       &c->device_n_transform))
      return false;
    c->src_extra_chans = src->cp_Csd->csd_NumNamedChans;
    // A 4-bit source counts as 8 bits and a 12-bit one as 16 for the base, attribute-mapping,
    // named-colour and separation builders below. The gray and black preserve builders take
    // sf.bits, the depth before unpacking.
    depth = int32_t(unpacked);
  }
  // The base transform ends at `next`. Ahead of an RGB-to-gray step that is the RGB stage, and the
  // transform made last covers the rest of the way.
  if (r->create_base &&
      !tav_transform_create_base(t, src, src_id, uint32_t(sf.cs_format), depth, r->src_alpha, r->src_premul, r->intent,
                                 next, next_id, uint32_t(nf.cs_format), r->dst_bits, r->dst_alpha, r->dst_premul,
                                 r->sim_csd, r->sim_intent, r->pure_black, 0, 1, 1, &c->base_transform))
    return false;
  if (r->attr_map) {
    // This status is reported on failure unless the builder puts its own in place.
    int32_t status = 4;
    if (!tav_transform_attr_mapping_create(t, r->attr_map, r->attr_table, depth, r->src_alpha, r->src_premul, next,
                                           nf.cs_format, r->dst_bits, r->dst_alpha, r->dst_premul, 0, 1, 1,
                                           &c->attr_mapping, &status)) {
      TAV_ERROR(t->err, 1, status, CREATE_TRANSFORMS_PATH, "Could not initialise attribute mapping transforms.");
      return false;
    }
  }
  if (r->named_files) {
    if (!tav_named_transforms_create_filenames(t, src, next, nf.cs_format, r->intent, depth, r->dst_bits, r->dst_alpha,
                                               r->dst_premul, r->sim_csd, r->sim_intent, 0, 0, c->named_channel_map,
                                               &c->named_transforms))
      return false;
    c->src_extra_chans = src->cp_Csd->csd_NumNamedChans;
    // The destroy passes this count along with the array, so the two must change together; it is
    // set only once the array has been created.
    c->named_count = c->src_extra_chans;
  }
  if (r->override_named) {
    if (!tav_named_transform_create_override_csd(t, src, next, nf.cs_format, r->intent, r->dst_bits, r->dst_alpha,
                                                 r->dst_premul, r->sim_csd, r->sim_intent, 0, 0, r->device,
                                                 &c->override_named_transform))
      return false;
    // An override stands for a single named channel, so the count is fixed instead of being read
    // from the CSD.
    c->src_extra_chans = 1;
  }
  if (r->spot && c->spot_defn) {
    // The replacement colours go where the base transform's colours go (the RGB stage ahead of
    // an RGB-to-gray step included), with the source's alpha carried as the base transform
    // carries it.
    spot_color_defn* d = c->spot_defn;
    const tav_spot_target to{next, uint32_t(nf.cs_format), r->dst_bits, r->dst_alpha, r->dst_premul, r->src_alpha};
    if (!tav_transform_create_spot_for(t, &to, d, d->table_space, d->pcs_enable)) {
      // Left in place, the pointer would make the converter's destroy release the definition a
      // second time.
      c->spot_defn = nullptr;  // the failed creation has destroyed the definition
      return false;
    }
    // A failure here leaves the definition in its field, so the converter's destroy still releases
    // it.
    if (!tav_spot::convert_once(t, c)) return false;
  }
  // Uses the same array field and count as the named-colour step above, so a request should ask
  // for only one of the two.
  if (r->separation) {
    if (!tav_transform_create_separation(t, r->separation_record, r->intent, r->sim_csd, r->sim_intent, depth,
                                         r->dst_bits, r->dst_alpha, c, &c->named_transforms))
      return false;
    c->src_extra_chans = 1;
    c->named_count = 1;
  }
  if (r->gray && !tav_transform_create_gray_preserve(t, sf.cs_format, nf.cs_format, sf.bits, nf.bits, nf.chans,
                                                     nf.extra_chans, c->gray_preserve, c->gray_test, c->gray_threshold,
                                                     &c->gray_preserve_transform))
    return false;
  if (r->black_preserve &&
      !tav_transform_create_black_preserve(t, c, 1, r->obj_type, sf.cs_format, nf.cs_format, sf.bits, nf.bits, nf.chans,
                                           nf.extra_chans, nf.alpha, c->gray_test, &c->black_preserve_transform))
    return false;
  if (r->gamma) {
    // Gamma is built from the base and attribute-mapping transforms, so it has to come after both.
    // Without an attribute mapping the builder gets null.
    tav_transform* const* attr = c->attr_mapping ? c->attr_mapping->transforms : nullptr;
    if (!tav_transform_create_gamma(t, c->base_transform, attr, t->srgb_gamma_tables, t->power_gamma_tables,
                                    sf.cs_format, r->obj_type, r->src_premul, &c->gamma_transform))
      return false;
  }
  // Takes no stage or format: the builder gets only the ticket's settings and the object type.
  if (r->rgb2mono &&
      !tav_transform_create_rgb2mono(t, tav_cticket_build_settings(t).rgb_to_mono, r->obj_type, &c->rgb2mono_transform))
    return false;
  return true;
}

// The in-use flags decide what is freed, so the list must have been initialised even when filling
// it failed early.
void tav_converter_delete_csd_list(tav_cticket* ticket, csd_list* list) {
  if (list->ignored_in_use) free_owned(ticket, &list->ignored);
  if (list->converted_in_use) free_owned(ticket, &list->converted);
  // The stage entries are dropped without being freed: replacements were freed through their
  // owning lists above, and the other CSDs do not belong to this list.
  tav_init_csd_list(list);
}

void tav_converter_delete_csd_other_info_list(tav_cticket*, csd_other_info_list* list) {
  tav_init_csd_other_info_list(list);
}

void tav_converter_destroy_transforms(tav_cticket* t, tav_converter* c) {
  // A converter left by a failed creation is accepted as well, provided its fields were null
  // before the creation began.
  release(t, c->base_transform, tav_transform_destroy);
  release(t, c->attr_mapping, tav_transform_attr_mapping_destroy);
  release(t, c->override_named_transform, tav_transform_destroy);
  // Has to run before the two resets below, because it needs both the array and its length.
  tav_named_transforms_destroy(t, c->named_transforms, c->named_count);
  c->named_transforms = nullptr;
  c->named_count = 0;
  release(t, c->spot_defn, tav_spot_color_defn_destroy);
  release(t, c->spot_colours, tav_special::free_record);
  release(t, c->gray_preserve_transform, tav_transform_destroy_gray_preserve);
  release(t, c->black_preserve_transform, tav_transform_destroy_black_preserve);
  // Only cleared, with nothing freed through it, before the gamma transform goes.
  c->gamma_step = nullptr;
  release(t, c->gamma_transform, tav_transform_destroy_gamma);
  release(t, c->rgb2mono_transform, tav_transform_destroy_rgb2mono);
  release(t, c->device_n_transform, tav_transform_destroy_device_n);
}

bool tav_get_csd_first(const tav_csd_list* list, const tav_csd_node** node, CsdPointer** csd, void** data) {
  // A null list and an empty one both count as already past the end.
  return read_node(list && list->count > 0 ? &list->nodes[0] : nullptr, node, csd, data);
}

bool tav_get_csd_next(const tav_csd_node** node, CsdPointer** csd, void** data) {
  // A null *node stays null, so calling again after the end returns false again.
  return read_node(*node ? (*node)->next : nullptr, node, csd, data);
}

}  // extern "C"
