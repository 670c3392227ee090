/* The platform-services layer: memory contexts, error records, streams and
 * logs, operating-system services, utilities and colour values. */
#ifndef TUVO_TUVO_H
#define TUVO_TUVO_H

#include "tuvo/tbc.h"
#include "tuvo/ter.h"
#include "tuvo/tio.h"
#include "tuvo/tmm.h"
#include "tuvo/tos.h"
#include "tuvo/tut.h"

#endif
