// The five caller tables that start-up fills for the driver.
#include "tav-if/tav_external.h"

// Every word is written except the two that start-up leaves to the driver.  An operation this
// build does not provide stays empty: the driver finds a null word rather than an entry that
// would claim success.
extern "C" void tav_fill_caller_tables(tav_instance* inst, tav_ext_fn_table* ext, tav_cticket_set_fn_table* set,
                                       tav_cticket_get_fn_table* get, tav_converter_fn_table* conv,
                                       tav_data_fn_table* data) {
  if (ext != nullptr) {
    const tav_fn word1 = ext->not_set_1;
    *ext = tav_ext_fn_table{};
    ext->not_set_1 = word1;
    ext->instance = inst;
  }
  if (set != nullptr) {
    *set = tav_cticket_set_fn_table{};
    set->instance = inst;
  }
  if (get != nullptr) {
    const tav_fn word16 = get->not_set_16;
    *get = tav_cticket_get_fn_table{};
    get->not_set_16 = word16;
    get->instance = inst;
  }
  if (conv != nullptr) {
    *conv = tav_converter_fn_table{};
    conv->instance = inst;
  }
  if (data != nullptr) {
    *data = tav_data_fn_table{};
    data->instance = inst;
  }
}
