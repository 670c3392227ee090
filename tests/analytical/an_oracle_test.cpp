#include "an_fixture.h"
