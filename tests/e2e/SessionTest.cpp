// Filled in next.
#include "E2eFixture.h"
