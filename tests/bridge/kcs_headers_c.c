/* The engine headers compile as C (their layout checks run at compile time), and
 * the list yields the same function types there. */
#include "kcs/kcs_api.h"

#define KCS_C_ADDRESS_(N, P, A, L) KCS_C_ADDRESS_##L##_(N)
#define KCS_C_ADDRESS_C_(N) (void (*)(void)) N,
#define KCS_C_ADDRESS_CXX_(N)

/* Every plain-named export, as seen from C; the test compares the count. */
void (*const kcs_c_visible_entries[])(void) = {KCS_FOR_EACH_ENTRY(KCS_C_ADDRESS_)(void (*)(void)) KCSGSetKLVXSModule};
const unsigned kcs_c_visible_entry_count = sizeof kcs_c_visible_entries / sizeof kcs_c_visible_entries[0];
