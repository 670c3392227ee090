// The append of a converter's CSD lists.
#include "tav-converter/tav-converter/tav_converter_create_transforms.h"
#include "tav-cticket/tav_cticket.h"
#include "tav-util/tav_error.h"

// Appends a csd and data pair to a fixed-capacity array whose used nodes are also chained through
// next, and reports an error once count reaches the capacity.
extern "C" bool tav_add_csd(tav_cticket* ticket, tav_csd_list* list, CsdPointer* csd, void* data) {
  if (list == nullptr || list->count >= TAV_CSD_LIST_CAPACITY) {
    TAV_ERROR(ticket ? ticket->err : nullptr, 1, 3,
              "tav-kv/tav-converter/tav-converter/tav-converter-create-transforms", "Converter CSD list is full");
    return false;
  }
  tav_csd_node& n = list->nodes[list->count];
  n = tav_csd_node{csd, data, nullptr};
  // The first node has no predecessor to link.
  if (list->count > 0) list->nodes[list->count - 1].next = &n;
  ++list->count;
  return true;
}
